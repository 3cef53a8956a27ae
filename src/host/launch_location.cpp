#include "launch_location.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstring>
#include <vector>

#include "host/block_device.h"
#include "host/mount_table.h"
#include "host/own_program.h"

namespace {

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
    location.drive_root = program.substr(0, std::max<size_t>(program.find_last_of('/'), 1));

    std::vector<MountEntry> mounts;
    const MountEntry* mount = ReadMountTable(paths, mounts) ? MountHolding(mounts, program) : nullptr;
    uint32_t flags =
        mount != nullptr ? AcceptedFlags(ClassifyBlockDevice(paths, mount->major, mount->minor)) : 0;
    if (flags != 0) {
        location.accepted = true;
        location.flags = flags;
        location.drive_root = mount->mount_point;
        return location;
    }
    if (command_line_path.empty()) return location;
    location.drive_root = command_line_path;
    if (allow_fixed_drive) {
        char resolved[PATH_MAX];
        struct stat info {};
        if (realpath(command_line_path.c_str(), resolved) != nullptr && stat(resolved, &info) == 0 &&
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
    return value != nullptr && std::strcmp(value, "1") == 0;
}
