#pragma once

#include <elf.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using RunPaths = std::vector<std::pair<int64_t, std::string>>;  // (DT_RPATH or DT_RUNPATH, its text)

// A minimal 64-bit ELF shared object written out byte by byte: the header, one loaded segment holding the
// whole file, and a dynamic section whose string table carries `runPaths`. Without `dynamic` the file has no
// dynamic section at all; `stringTableSize` gives DT_STRSZ a value other than the table's real size.
inline std::vector<uint8_t> MinimalElf(const RunPaths& runPaths, bool dynamic = true,
                                       std::optional<uint64_t> stringTableSize = std::nullopt) {
    constexpr uint64_t kBase = 0x400000;
    const uint64_t segments = dynamic ? 2 : 1;
    const uint64_t dynamicAt = sizeof(Elf64_Ehdr) + segments * sizeof(Elf64_Phdr);
    std::string strings(1, '\0');
    std::vector<Elf64_Dyn> entries;
    for (const auto& [tag, text] : runPaths) {
        entries.push_back({tag, {strings.size()}});
        strings += text + '\0';
    }
    const uint64_t stringsAt = dynamicAt + (entries.size() + 3) * sizeof(Elf64_Dyn);
    entries.push_back({DT_STRTAB, {kBase + stringsAt}});
    entries.push_back({DT_STRSZ, {stringTableSize.value_or(strings.size())}});
    entries.push_back({DT_NULL, {0}});
    const uint64_t size = dynamic ? stringsAt + strings.size() : dynamicAt;

    std::vector<uint8_t> bytes(size);
    Elf64_Ehdr header{};
    std::memcpy(header.e_ident, ELFMAG, SELFMAG);
    header.e_ident[EI_CLASS] = ELFCLASS64;
    header.e_ident[EI_DATA] = ELFDATA2LSB;
    header.e_ident[EI_VERSION] = EV_CURRENT;
    header.e_type = ET_DYN;
    header.e_machine = EM_X86_64;
    header.e_version = EV_CURRENT;
    header.e_phoff = sizeof(Elf64_Ehdr);
    header.e_ehsize = sizeof(Elf64_Ehdr);
    header.e_phentsize = sizeof(Elf64_Phdr);
    header.e_phnum = static_cast<uint16_t>(segments);
    std::memcpy(bytes.data(), &header, sizeof(header));
    const Elf64_Phdr load{PT_LOAD, PF_R, 0, kBase, kBase, size, size, 0x1000};
    std::memcpy(bytes.data() + sizeof(Elf64_Ehdr), &load, sizeof(load));
    if (dynamic) {
        const uint64_t dynamicSize = entries.size() * sizeof(Elf64_Dyn);
        const Elf64_Phdr section{PT_DYNAMIC,        PF_R,        dynamicAt,   kBase + dynamicAt,
                                 kBase + dynamicAt, dynamicSize, dynamicSize, 8};
        std::memcpy(bytes.data() + sizeof(Elf64_Ehdr) + sizeof(Elf64_Phdr), &section, sizeof(section));
        std::memcpy(bytes.data() + dynamicAt, entries.data(), dynamicSize);
        std::memcpy(bytes.data() + stringsAt, strings.data(), strings.size());
    }
    return bytes;
}
