#include "host/own_program.h"

#include <sys/auxv.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstring>

#include "host/text_file.h"

namespace {

// Far above any real process's map (a few hundred kilobytes); a longer file is not trusted to be one.
constexpr size_t kMapsLimit = 16 * 1024 * 1024;
// The kernel writes a line break in a pathname as this escape, which a name may also hold literally.
constexpr std::string_view kEscapedLineBreak = "\\012";
// Each escape doubles the names to try; more than this many in one name are not taken apart.
constexpr size_t kMaxEscapes = 8;

struct Mapping {
    uint64_t start = 0;
    uint64_t end = 0;
    uint64_t major = 0;
    uint64_t minor = 0;
    uint64_t inode = 0;
    std::string_view path;  // empty for an anonymous mapping
};

// Cuts the text up to the next blank (or the end) off `rest`.
std::string_view NextField(std::string_view& rest) {
    const size_t blank = rest.find(' ');
    const std::string_view field = rest.substr(0, blank);
    rest = blank == std::string_view::npos ? std::string_view{} : rest.substr(blank + 1);
    return field;
}

// One to sixteen digits in `base` (16: lower-case, as the kernel writes them).
bool ParseNumber(std::string_view text, unsigned base, uint64_t& out) {
    if (text.empty() || text.size() > (base == 16 ? 16u : 19u)) return false;
    out = 0;
    for (char c : text) {
        unsigned digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (base == 16 && c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else {
            return false;
        }
        if (digit >= base) return false;
        out = out * base + digit;
    }
    return true;
}

bool IsPermissions(std::string_view text) {
    return text.size() == 4 && (text[0] == 'r' || text[0] == '-') && (text[1] == 'w' || text[1] == '-') &&
           (text[2] == 'x' || text[2] == '-') && (text[3] == 'p' || text[3] == 's');
}

// "START-END PERMS OFFSET MAJ:MIN INODE   PATH": five fields with single blanks, then padding and the
// pathname (which may hold blanks) or nothing.
bool ParseLine(std::string_view line, Mapping& out) {
    std::string_view rest = line;
    const std::string_view range = NextField(rest);
    const std::string_view permissions = NextField(rest);
    const std::string_view offset = NextField(rest);
    const std::string_view device = NextField(rest);
    const std::string_view inode = NextField(rest);
    const size_t dash = range.find('-');
    const size_t colon = device.find(':');
    uint64_t ignored = 0;
    if (dash == std::string_view::npos || colon == std::string_view::npos ||
        !ParseNumber(range.substr(0, dash), 16, out.start) ||
        !ParseNumber(range.substr(dash + 1), 16, out.end) || out.start >= out.end ||
        !IsPermissions(permissions) || !ParseNumber(offset, 16, ignored) ||
        !ParseNumber(device.substr(0, colon), 16, out.major) ||
        !ParseNumber(device.substr(colon + 1), 16, out.minor) || !ParseNumber(inode, 10, out.inode) ||
        out.major > UINT32_MAX || out.minor > UINT32_MAX) {
        return false;
    }
    const size_t path = rest.find_first_not_of(' ');
    out.path = path == std::string_view::npos ? std::string_view{} : rest.substr(path);
    return true;
}

// Whether the file at `path` is the one `mapping` was made from (see FindMappedFile).
bool IsMappedFile(const std::string& path, const MappedFile& mapping, const std::vector<MountEntry>& mounts) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_ino != mapping.inode)
        return false;
    if (info.st_dev == mapping.device) return true;
    const MountEntry* mount = MountHolding(mounts, path);
    return mount != nullptr && makedev(mount->major, mount->minor) == mapping.device;
}

// Whether the program's code, mapped as `code` from the file at `path`, lies in the dynamic loader's file:
// the one mapped at the loader's base address or, when the loader was started as the program itself (it then
// has no base address of its own), the one self/exe names.
bool IsLoaderFile(const HostPaths& paths, std::string_view maps, const MappedFile& code,
                  const std::string& path) {
    if (const uintptr_t base = getauxval(AT_BASE); base != 0) {
        MappedFile loader;
        return MappingAt(maps, base, loader) && loader.device == code.device && loader.inode == code.inode;
    }
    struct stat loader {};
    struct stat program {};
    return stat((paths.proc + "/self/exe").c_str(), &loader) == 0 && stat(path.c_str(), &program) == 0 &&
           loader.st_dev == program.st_dev && loader.st_ino == program.st_ino;
}

}  // namespace

bool MappingAt(std::string_view maps, uintptr_t address, MappedFile& out) {
    while (!maps.empty()) {
        const size_t end = maps.find('\n');
        const std::string_view line = maps.substr(0, end);
        maps = end == std::string_view::npos ? std::string_view{} : maps.substr(end + 1);
        Mapping mapping;
        if (!ParseLine(line, mapping) || address < mapping.start || address >= mapping.end) continue;
        // Mappings do not overlap: this line alone decides.
        if (!mapping.path.starts_with('/')) return false;
        out.name = std::string(mapping.path);
        out.device = makedev(static_cast<unsigned>(mapping.major), static_cast<unsigned>(mapping.minor));
        out.inode = static_cast<ino_t>(mapping.inode);
        return true;
    }
    return false;
}

bool FindMappedFile(const MappedFile& mapping, const std::vector<MountEntry>& mounts, std::string& path) {
    std::vector<size_t> escapes;
    for (size_t at = mapping.name.find(kEscapedLineBreak); at != std::string::npos;
         at = mapping.name.find(kEscapedLineBreak, at + kEscapedLineBreak.size())) {
        escapes.push_back(at);
    }
    if (escapes.size() > kMaxEscapes) return false;
    // Bit i of `lineBreaks` set: the i-th escape stands for a line break.
    for (size_t lineBreaks = 0; lineBreaks < (size_t{1} << escapes.size()); ++lineBreaks) {
        std::string candidate;
        size_t copied = 0;
        for (size_t i = 0; i < escapes.size(); ++i) {
            if (((lineBreaks >> i) & 1u) == 0) continue;
            candidate.append(mapping.name, copied, escapes[i] - copied).push_back('\n');
            copied = escapes[i] + kEscapedLineBreak.size();
        }
        candidate.append(mapping.name, copied);
        if (IsMappedFile(candidate, mapping, mounts)) {
            path = std::move(candidate);
            return true;
        }
    }
    return false;
}

bool OwnProgramFile(const HostPaths& paths, std::string& file, std::string& error) {
    const std::string mapsPath = paths.proc + "/self/maps";
    std::string maps;
    int readError = 0;
    MappedFile code;
    if (!ReadSmallFile(mapsPath, kMapsLimit, maps, readError)) {
        error = mapsPath + ": cannot be read (" + std::strerror(readError) +
                "), so the program's own file is unknown";
        return false;
    }
    if (!MappingAt(maps, reinterpret_cast<uintptr_t>(&OwnProgramFile), code)) {
        error = mapsPath + ": names no file holding the program's code";
        return false;
    }
    std::vector<MountEntry> mounts;
    (void)ReadMountTable(paths, mounts);  // needed only where stat's device is not the map's
    std::string found;
    if (!FindMappedFile(code, mounts, found)) {
        error = code.name +
                ": the program's own file cannot be found (moved, replaced or deleted since it started)";
        return false;
    }
    if (IsLoaderFile(paths, maps, code, found)) {
        error = found + ": is the dynamic loader, not the program's own file";
        return false;
    }
    file = std::move(found);
    return true;
}
