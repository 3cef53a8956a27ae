/*
 * Decides whether the program may run from where it was started. It judges the program's own file,
 * or a regular file named on the command line, and looks up the mount holding it and that mount's
 * block device. Removable, hot-pluggable and optical devices are accepted with a flag. Otherwise,
 * only the developer override can accept a command-line folder.
 */
#include "launch_location.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "host/block_device.h"
#include "host/mount_table.h"
#include "host/own_program.h"

namespace {

// Any other media kind maps to 0, which the caller treats as not accepted.
uint32_t AcceptedFlags(MediaKind kind) {
    switch (kind) {
        case MediaKind::kOptical:
            return kLaunchOptical;
        case MediaKind::kRemovable:
        case MediaKind::kHotPluggable:
            return kLaunchRemovable;
        default:
            return 0;
    }
}

}  // namespace

LaunchLocation ClassifyLaunchLocation(const HostPaths& paths, const std::string& command_line_path,
                                      bool allow_fixed_drive) {
    LaunchLocation location;
    std::string program;
    std::string unknown;
    if (!OwnProgramFile(paths, program, unknown)) return location;
    // A file to open (from a file manager) is shown on its own drive; otherwise the program's drive is shown.
    struct stat named {};
    // Only an absolute path to an existing regular file counts. A folder, a relative path or a
    // missing path leaves the program file as the one judged.
    const bool file = !command_line_path.empty() && command_line_path.front() == '/' &&
                      stat(command_line_path.c_str(), &named) == 0 && S_ISREG(named.st_mode);
    const std::string& judged = file ? command_line_path : program;
    // The max keeps "/" for a file directly under the root: for "/prog", find_last_of gives 0, and
    // the max raises it to 1, so the result is "/".
    location.drive_root = judged.substr(0, std::max<size_t>(judged.find_last_of('/'), 1));

    std::vector<MountEntry> mounts;
    // An unreadable mount table, or no mount holding the path, yields flags 0.
    const MountEntry* mount = ReadMountTable(paths, mounts) ? MountHolding(mounts, judged) : nullptr;
    uint32_t flags =
        mount != nullptr ? AcceptedFlags(ClassifyBlockDevice(paths, mount->major, mount->minor)) : 0;
    if (flags != 0) {
        location.accepted = true;
        location.flags = flags;
        location.drive_root = mount->mount_point;
        return location;
    }
    // With no command-line path the result stays unaccepted, and drive_root keeps the program's
    // folder.
    if (command_line_path.empty()) return location;
    // The folder given, or the file's folder, is the drive.
    const std::string folder = file ? location.drive_root : command_line_path;
    location.drive_root = folder;
    if (allow_fixed_drive) {
        char resolved[PATH_MAX];
        struct stat info {};
        // realpath resolves symbolic links and relative parts, and the result must be a directory
        // to be accepted.
        if (realpath(folder.c_str(), resolved) != nullptr && stat(resolved, &info) == 0 &&
            S_ISDIR(info.st_mode)) {
            location.accepted = true;
            location.developer_folder = true;
            location.drive_root = resolved;
        }
    }
    return location;
}

bool FixedDriveAllowed() {
    const char* value = std::getenv("CARRYVAULT_ALLOW_FIXED_DRIVE");
    // Only the exact value "1" enables the override; "true" or "yes" do not.
    return value != nullptr && std::strcmp(value, "1") == 0;
}
