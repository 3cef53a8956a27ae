/*
 * Looks up a filesystem label through the device manager's records. The mount table gives the
 * block device that holds driveRoot, and its major and minor numbers name a record file under
 * udev_data. The first E:ID_FS_LABEL_ENC= line of that record is unescaped and its control bytes
 * are blanked. Any failure along the way, from the mount table to a missing line, gives an empty
 * string.
 */
#include "host/volume_label.h"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <vector>

#include "host/mount_table.h"
#include "host/text_file.h"

namespace {

// The most a device record may hold; a longer file is not the device manager's.
constexpr size_t kMaxRecord = 64 * 1024;

// Gives 0 to 15 for a hex digit in either case, and -1 for anything else.
int HexValue(char digit) {
    if (digit >= '0' && digit <= '9') return digit - '0';
    const int lower = std::tolower(static_cast<unsigned char>(digit));
    return lower >= 'a' && lower <= 'f' ? lower - 'a' + 10 : -1;
}

// The device manager writes a label's unsafe bytes as "\xHH" (a blank as "\x20").
std::string Unescape(std::string_view text) {
    std::string bytes;
    for (size_t at = 0; at < text.size(); ++at) {
        // The test at + 3 < size keeps all four characters of "\xHH" inside text. A "\x" that is
        // cut short or has bad digits is copied as it is. Example: "MY\x20STICK" gives "MY STICK".
        if (text[at] == '\\' && at + 3 < text.size() && text[at + 1] == 'x') {
            const int high = HexValue(text[at + 2]), low = HexValue(text[at + 3]);
            if (high >= 0 && low >= 0) {
                bytes.push_back(static_cast<char>(high * 16 + low));
                at += 3;
                continue;
            }
        }
        bytes.push_back(text[at]);
    }
    return bytes;
}

}  // namespace

std::string VolumeLabel(const HostPaths& paths, const std::string& driveRoot) {
    std::vector<MountEntry> mounts;
    if (!ReadMountTable(paths, mounts)) return {};
    const MountEntry* drive = MountHolding(mounts, driveRoot);
    // A device with major number 0 gets no record lookup and an empty label.
    if (drive == nullptr || drive->major == 0) return {};
    std::string record;
    int error = 0;
    // The record path is udev_data followed by "/b" and major:minor, for example ".../b8:1" for
    // major 8, minor 1.
    if (!ReadSmallFile(
            paths.udev_data + "/b" + std::to_string(drive->major) + ":" + std::to_string(drive->minor),
            kMaxRecord, record, error))
        return {};
    constexpr std::string_view kEncoded = "E:ID_FS_LABEL_ENC=";
    std::string_view rest = record;
    while (!rest.empty()) {
        // The last line may lack '\n'. Taking min keeps end inside rest, and keeps the prefix
        // removal in range.
        const size_t end = std::min(rest.find('\n'), rest.size());
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(std::min(end + 1, rest.size()));
        if (!line.starts_with(kEncoded)) continue;
        std::string label = Unescape(line.substr(kEncoded.size()));
        // Control characters are never shown.
        for (char& byte : label)
            if (static_cast<unsigned char>(byte) < 0x20 || byte == 0x7f) byte = ' ';
        // Only the first matching line is used; control bytes produced by unescaping, such as \x01
        // or \x7f, have already become blanks above.
        return label;
    }
    return {};
}
