/*
 * Reads an ELF file's own bytes to learn what the loader will do with it, with every read
 * bounds-checked by ElfFile. ElfFile::Open checks the header and loads the program headers.
 * ReadElfInterpreter takes the first PT_INTERP segment. CheckElfRunPaths reads the first
 * PT_DYNAMIC segment and finds the string table through the loaded segment that holds it. It then
 * tests each ':'-separated run path entry with IsAnchored. HasElfMagic compares only the first
 * SELFMAG bytes.
 */
#include "admin/elf_file.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "container/unique_fd.h"

namespace {

constexpr uint64_t kInterpreterLimit = 4096;
// Far above what any program carries; a larger dynamic section or run path is taken for a damaged file.
constexpr uint64_t kDynamicLimit = uint64_t{1} << 20;
constexpr uint64_t kRunPathLimit = uint64_t{1} << 16;

// An ELF file open for reading: its header and program headers checked, every read within the file.
class ElfFile {
  public:
    bool Open(const std::string& path, std::string& error) {
        // O_NONBLOCK keeps a FIFO from blocking the open; fstat then refuses anything but a
        // regular file.
        fd_.reset(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
        struct stat info {};
        if (!fd_ || fstat(fd_.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
            error = "cannot be read";
            return false;
        }
        size_ = static_cast<uint64_t>(info.st_size);
        Elf64_Ehdr header{};
        if (!Read(0, &header, sizeof(header)) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
            header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB ||
            header.e_phentsize != sizeof(Elf64_Phdr)) {
            error = "is not a 64-bit little-endian ELF file";
            return false;
        }
        // e_phnum comes from the file, so the buffer is sized from it, but the read below must
        // still fit within the file or Open fails.
        segments_.resize(header.e_phnum);
        if (!Read(header.e_phoff, segments_.data(), segments_.size() * sizeof(Elf64_Phdr))) {
            error = "is damaged: its program headers lie beyond its end";
            return false;
        }
        return true;
    }

    // Reads `size` bytes at `offset`; false when they do not all lie within the file.
    bool Read(uint64_t offset, void* out, uint64_t size) {
        // Two comparisons keep offset + size from ever being computed, so it cannot wrap. With a
        // 100-byte file, offset 90 and size 20 fail because 20 > 100 - 90.
        if (offset > size_ || size > size_ - offset) return false;
        auto* bytes = static_cast<char*>(out);
        for (uint64_t done = 0; done < size;) {
            // pread may return fewer bytes than asked, and the loop continues from where it
            // stopped. A zero return, as from a file that shrank, ends in false.
            const ssize_t n = pread(fd_.get(), bytes + done, size - done, static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += static_cast<uint64_t>(n);
        }
        return true;
    }

    // The file offset of `size` bytes at the virtual address `address`, which a loaded segment must hold
    // whole from the file.
    bool OffsetOf(uint64_t address, uint64_t size, uint64_t& offset) const {
        // The first PT_LOAD segment whose file bytes hold the whole range wins. For example,
        // p_vaddr 0x1000, p_filesz 0x200 and p_offset 0x800 with address 0x1100 and size 0x80 give
        // into 0x100 and offset 0x900.
        for (const Elf64_Phdr& segment : segments_) {
            if (segment.p_type != PT_LOAD || address < segment.p_vaddr) continue;
            const uint64_t into = address - segment.p_vaddr;
            if (into > segment.p_filesz || size > segment.p_filesz - into) continue;
            offset = segment.p_offset + into;
            return true;
        }
        return false;
    }

    [[nodiscard]] const std::vector<Elf64_Phdr>& segments() const { return segments_; }

  private:
    UniqueFd fd_;
    uint64_t size_ = 0;
    std::vector<Elf64_Phdr> segments_;
};

// The run paths of the file (DT_RPATH and DT_RUNPATH), each as the text the loader splits at ':'.
bool ReadRunPaths(ElfFile& file, std::vector<std::string>& runPaths, std::string& error) {
    // Set first so that every false return below carries this cause; on success it is left in
    // place, and callers read `error` only on false.
    error = "is damaged: its dynamic section does not fit it";
    std::vector<Elf64_Dyn> entries;
    for (const Elf64_Phdr& segment : file.segments()) {
        if (segment.p_type != PT_DYNAMIC) continue;
        if (segment.p_filesz > kDynamicLimit) return false;
        // Only the first PT_DYNAMIC segment is read, and the division drops a trailing partial
        // entry.
        entries.resize(segment.p_filesz / sizeof(Elf64_Dyn));
        if (!file.Read(segment.p_offset, entries.data(), entries.size() * sizeof(Elf64_Dyn))) return false;
        break;
    }
    uint64_t table = 0;
    uint64_t tableSize = 0;
    bool haveTable = false;
    std::vector<uint64_t> offsets;
    for (const Elf64_Dyn& entry : entries) {
        // Entries after DT_NULL are ignored, and a later DT_STRTAB or DT_STRSZ overrides an
        // earlier one.
        if (entry.d_tag == DT_NULL) break;
        if (entry.d_tag == DT_STRTAB) {
            table = entry.d_un.d_ptr;
            haveTable = true;
        } else if (entry.d_tag == DT_STRSZ) {
            tableSize = entry.d_un.d_val;
        } else if (entry.d_tag == DT_RPATH || entry.d_tag == DT_RUNPATH) {
            offsets.push_back(entry.d_un.d_val);
        }
    }
    // With no run path the string table is never needed, so such a file passes even without one.
    if (offsets.empty()) return true;
    uint64_t tableOffset = 0;
    if (!haveTable || !file.OffsetOf(table, tableSize, tableOffset)) return false;
    for (const uint64_t offset : offsets) {
        // Each run path must start inside the table and end with a NUL, and at most kRunPathLimit
        // bytes are read. With tableSize 100 and offset 90, only 10 bytes are read.
        if (offset >= tableSize) return false;
        std::string text(std::min(tableSize - offset, kRunPathLimit), '\0');
        if (!file.Read(tableOffset + offset, text.data(), text.size())) return false;
        const size_t end = text.find('\0');
        if (end == std::string::npos) return false;
        text.resize(end);
        runPaths.push_back(std::move(text));
    }
    return true;
}

// Whether the loader resolves `entry` without the current folder: an absolute folder, or one under the
// object's own folder. Other substitutions ($LIB, $PLATFORM) expand to relative text.
bool IsAnchored(std::string_view entry) {
    // For example, "/opt/lib", "$ORIGIN", "$ORIGIN/../lib" and "${ORIGIN}/x" are anchored;
    // "$ORIGINX", "lib" and the empty entry are not.
    if (!entry.empty() && entry.front() == '/') return true;
    for (const std::string_view origin : {std::string_view("$ORIGIN"), std::string_view("${ORIGIN}")}) {
        if (entry.substr(0, origin.size()) == origin &&
            (entry.size() == origin.size() || entry[origin.size()] == '/'))
            return true;
    }
    return false;
}

}  // namespace

bool ReadElfInterpreter(const std::string& path, std::string& interpreter, std::string& error) {
    interpreter.clear();
    ElfFile file;
    if (!file.Open(path, error)) return false;
    for (const Elf64_Phdr& segment : file.segments()) {
        if (segment.p_type != PT_INTERP) continue;
        // The segment must hold at least one character and its NUL. Every failure from here breaks
        // out to the single "names no dynamic loader" cause.
        if (segment.p_filesz < 2 || segment.p_filesz > kInterpreterLimit) break;
        std::vector<char> text(segment.p_filesz);
        if (!file.Read(segment.p_offset, text.data(), text.size()) || text.back() != '\0') break;
        interpreter.assign(text.data());
        if (!interpreter.empty() && interpreter.front() == '/') return true;
        break;
    }
    error = "names no dynamic loader";
    return false;
}

bool CheckElfRunPaths(const std::string& path, std::string& error) {
    ElfFile file;
    std::vector<std::string> runPaths;
    if (!file.Open(path, error) || !ReadRunPaths(file, runPaths, error)) return false;
    for (const std::string& runPath : runPaths) {
        // Because the loop runs while start <= size, a trailing ':' or an empty run path yields an
        // empty last entry. For example, "/lib::x" splits into "/lib", "" and "x", and "/lib:"
        // into "/lib" and "".
        for (size_t start = 0, end; start <= runPath.size(); start = end + 1) {
            end = std::min(runPath.find(':', start), runPath.size());
            const std::string entry = runPath.substr(start, end - start);
            if (IsAnchored(entry)) continue;
            error = "its library search path (RPATH/RUNPATH \"" + runPath + "\") holds " +
                    (entry.empty() ? std::string("an empty entry") : "the relative entry \"" + entry + "\"") +
                    ", which the loader resolves from the current folder; rebuild it without";
            return false;
        }
    }
    return true;
}

bool HasElfMagic(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    char magic[SELFMAG] = {};
    // One read of SELFMAG bytes; a shorter file or a short read counts as not ELF.
    const bool elf = read(fd, magic, SELFMAG) == SELFMAG && std::memcmp(magic, ELFMAG, SELFMAG) == 0;
    close(fd);
    return elf;
}
