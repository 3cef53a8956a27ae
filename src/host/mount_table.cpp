/*
 * Reads the process's mount table from the mountinfo file under HostPaths' proc root. It parses
 * each line into a MountEntry with device numbers, root, mount point and source, with octal
 * escapes undone. MountHolding then picks the mount whose point is the longest path prefix of a
 * given path, and PathInsideMount strips that prefix.
 */
#include "mount_table.h"

#include <cstdio>

#include "host/text_file.h"

namespace {

// Upper bound on the bytes read from mountinfo.
constexpr size_t kMountInfoLimit = 4 * 1024 * 1024;

// Mount fields escape blanks, line ends and backslashes as three octal digits ("\040").
bool IsOctal(char c) {
    return c >= '0' && c <= '7';
}

std::string Unescaped(std::string_view field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        // Requiring a first digit of at most '3' keeps the value within one byte. For example,
        // "\040" gives 4*8+0 = 32, a space.
        if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] <= '3' && IsOctal(field[i + 1]) &&
            IsOctal(field[i + 2]) && IsOctal(field[i + 3])) {
            out.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                            (field[i + 3] - '0')));
            i += 3;
        } else {
            out.push_back(field[i]);
        }
    }
    return out;
}

std::vector<std::string_view> Fields(std::string_view line) {
    std::vector<std::string_view> fields;
    size_t start = 0;
    while (start < line.size()) {
        size_t end = line.find(' ', start);
        if (end == std::string_view::npos) end = line.size();
        // Runs of spaces yield no empty fields.
        if (end > start) fields.push_back(line.substr(start, end - start));
        start = end + 1;
    }
    return fields;
}

// "36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root rw,errors=continue": six fields, optional
// fields up to "-", then the filesystem type, the source and the super options.
bool ParseLine(std::string_view line, MountEntry& entry) {
    std::vector<std::string_view> fields = Fields(line);
    size_t separator = 6;
    while (separator < fields.size() && fields[separator] != "-") ++separator;
    // A line needs the six fixed fields, a "-" separator and two fields after it, or it is
    // rejected.
    if (fields.size() < 6 || separator + 2 >= fields.size()) return false;
    std::string numbers(fields[2]);
    char end = 0;
    // A count of exactly 2 means nothing trails the numbers, so "8:1x" fails because %c also
    // matches.
    if (std::sscanf(numbers.c_str(), "%u:%u%c", &entry.major, &entry.minor, &end) != 2) return false;
    entry.root = Unescaped(fields[3]);
    entry.mount_point = Unescaped(fields[4]);
    entry.source = Unescaped(fields[separator + 2]);
    // Only absolute mount points are kept; any other value fails the line.
    return !entry.mount_point.empty() && entry.mount_point.front() == '/';
}

// The mount point as a prefix of the paths below it: "" for the root, so that "/a" follows it.
std::string_view MountPrefix(const MountEntry& mount) {
    // Giving the root mount an empty prefix lets it hold every absolute path, while deeper mounts
    // keep their full point.
    return mount.mount_point == "/" ? std::string_view{} : std::string_view(mount.mount_point);
}

}  // namespace

bool ReadMountTable(const HostPaths& paths, std::vector<MountEntry>& out) {
    out.clear();
    std::string text;
    int error = 0;
    // A read failure reports false with `out` left empty.
    if (!ReadSmallFile(paths.proc + "/self/mountinfo", kMountInfoLimit, text, error)) return false;
    std::string_view rest = text;
    while (!rest.empty()) {
        size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        // Blank lines, such as after the final newline, are skipped.
        if (line.empty()) continue;
        MountEntry entry;
        if (!ParseLine(line, entry)) {
            // A single malformed line discards the whole table, so callers never see a partial
            // list.
            out.clear();
            return false;
        }
        out.push_back(std::move(entry));
    }
    return true;
}

std::string_view PathInsideMount(const MountEntry& mount, std::string_view path) {
    // For the mount "/media/usb", the path "/media/usb/a" gives "/a". For the root mount the path
    // is returned whole.
    return path.substr(MountPrefix(mount).size());
}

const MountEntry* MountHolding(const std::vector<MountEntry>& mounts, std::string_view path) {
    const MountEntry* best = nullptr;
    for (const MountEntry& mount : mounts) {
        std::string_view point = MountPrefix(mount);
        // The check after the prefix stops "/media/usb" from holding "/media/usbstick".
        bool holds = path.starts_with(point) && (path.size() == point.size() || path[point.size()] == '/');
        // The longest prefix wins; with ">=", a later entry with the same mount point replaces an
        // earlier one.
        if (holds && (best == nullptr || point.size() >= MountPrefix(*best).size())) {
            best = &mount;
        }
    }
    return best;
}
