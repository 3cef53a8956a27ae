/*
 * Reads the loader path from an ELF program through a std::ifstream. The header is checked first,
 * then each program header is read at e_phoff plus i entries. The first PT_INTERP segment gives
 * either an absolute path or the "names no dynamic loader" cause.
 */
#include "admin/elf_interpreter.h"

#include <elf.h>

#include <cstring>
#include <fstream>
#include <vector>

namespace {

constexpr size_t kInterpreterLimit = 4096;

// A read past the end fails the stream, and a failed stream fails every later seekg and read,
// which ends the program-header walk below.
template <typename T>
bool ReadAt(std::ifstream& file, uint64_t offset, T& out) {
    file.seekg(static_cast<std::streamoff>(offset));
    return static_cast<bool>(file.read(reinterpret_cast<char*>(&out), sizeof(out)));
}

}  // namespace

bool ReadElfInterpreter(const std::string& path, std::string& interpreter, std::string& error) {
    interpreter.clear();
    std::ifstream file(path, std::ios::binary);
    Elf64_Ehdr header{};
    if (!file || !ReadAt(file, 0, header)) {
        error = "cannot be read";
        return false;
    }
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
        header.e_ident[EI_DATA] != ELFDATA2LSB || header.e_phentsize != sizeof(Elf64_Phdr)) {
        error = "is not a 64-bit little-endian ELF program";
        return false;
    }
    for (uint16_t i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr segment{};
        if (!ReadAt(file, header.e_phoff + uint64_t{i} * sizeof(Elf64_Phdr), segment)) break;
        if (segment.p_type != PT_INTERP) continue;
        if (segment.p_filesz < 2 || segment.p_filesz > kInterpreterLimit) break;
        std::vector<char> text(segment.p_filesz);
        file.seekg(static_cast<std::streamoff>(segment.p_offset));
        if (!file.read(text.data(), static_cast<std::streamsize>(text.size())) || text.back() != '\0') break;
        interpreter.assign(text.data());
        if (!interpreter.empty() && interpreter.front() == '/') return true;
        break;
    }
    error = "names no dynamic loader";
    return false;
}
