#include "host/own_program.h"

#include "host/text_file.h"

namespace {

// Far above any real process's map (a few hundred kilobytes); a longer file is not trusted to be one.
constexpr size_t kMapsLimit = 16 * 1024 * 1024;
// What the kernel appends to the pathname of a file unlinked since it was mapped.
constexpr std::string_view kDeletedSuffix = " (deleted)";
// The kernel writes a line break in a pathname as this escape, which a name may also hold literally.
constexpr std::string_view kEscapedLineBreak = "\\012";

struct Mapping {
    uint64_t start = 0;
    uint64_t end = 0;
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
        !ParseNumber(device.substr(0, colon), 16, ignored) ||
        !ParseNumber(device.substr(colon + 1), 16, ignored) || !ParseNumber(inode, 10, ignored)) {
        return false;
    }
    const size_t path = rest.find_first_not_of(' ');
    out.path = path == std::string_view::npos ? std::string_view{} : rest.substr(path);
    return true;
}

}  // namespace

std::string MappedFileAt(std::string_view maps, uintptr_t address) {
    while (!maps.empty()) {
        const size_t end = maps.find('\n');
        const std::string_view line = maps.substr(0, end);
        maps = end == std::string_view::npos ? std::string_view{} : maps.substr(end + 1);
        Mapping mapping;
        if (!ParseLine(line, mapping) || address < mapping.start || address >= mapping.end) continue;
        // Mappings do not overlap: this line alone decides.
        const std::string_view path = mapping.path;
        if (!path.starts_with('/') || path.ends_with(kDeletedSuffix) ||
            path.find(kEscapedLineBreak) != std::string_view::npos) {
            return {};
        }
        return std::string(path);
    }
    return {};
}

std::string OwnProgramFile(const HostPaths& paths) {
    std::string maps;
    int error = 0;
    std::string file;
    if (ReadSmallFile(paths.proc + "/self/maps", kMapsLimit, maps, error)) {
        file = MappedFileAt(maps, reinterpret_cast<uintptr_t>(&OwnProgramFile));
    }
    return file.empty() ? paths.proc + "/self/exe" : file;
}
