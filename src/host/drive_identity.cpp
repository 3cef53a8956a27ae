/*
 * Finds the device numbers of the filesystem under a path and compares or classifies them.
 * DeviceOfPath stats the path, climbing to parent folders while components are missing.
 * IsOnSameDrive and IsOnAnotherDevice compare the result with the device of the drive root, and
 * MediaKindOfPath hands it to ClassifyBlockDevice.
 */
#include "drive_identity.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <filesystem>

namespace {

// 0, or the errno of the failed stat.
int DeviceOfExisting(const std::string& path, DeviceNumbers& device) {
    struct stat info {};
    // stat follows links, so a link counts where it points.
    if (stat(path.c_str(), &info) != 0) return errno;
    device = {major(info.st_dev), minor(info.st_dev)};
    return 0;
}

}  // namespace

TkStatus DeviceOfPath(const std::string& path, DeviceNumbers& device) {
    device = {};
    if (path.empty()) return kTkBadArgument;
    std::filesystem::path candidate = path;
    for (;;) {
        int error = DeviceOfExisting(candidate, device);
        // Any result but ENOENT, success included, ends the walk.
        if (error != ENOENT) return TkStatusFromErrno(error);
        std::filesystem::path parent = candidate.parent_path();
        if (parent.empty() && candidate != ".") parent = ".";  // a relative path starts in the working folder
        // An absolute path stops at "/", whose parent is itself; "." has an empty parent, so "a/b"
        // tries "a/b", "a", then "." and stops.
        if (parent.empty() || parent == candidate) return kTkNoSuchFile;
        candidate = parent;
    }
}

TkStatus IsOnSameDrive(const std::string& drive_root, const std::string& path, bool& same) {
    same = false;
    DeviceNumbers drive;
    DeviceNumbers target;
    // The drive root itself must exist: no folder above it stands in for the drive.
    TkStatus status =
        drive_root.empty() ? kTkBadArgument : TkStatusFromErrno(DeviceOfExisting(drive_root, drive));
    if (status == kTkOk) status = DeviceOfPath(path, target);
    // same is set only when both devices were found.
    if (status == kTkOk) same = drive == target;
    return status;
}

TkStatus IsOnAnotherDevice(const std::string& drive_root, const std::string& path, bool& other) {
    bool same = false;
    TkStatus status = IsOnSameDrive(drive_root, path, same);
    // other stays false whenever the status is not ok.
    other = status == kTkOk && !same;
    return status;
}

TkStatus MediaKindOfPath(const HostPaths& paths, const std::string& path, MediaKind& kind) {
    kind = MediaKind::kUnknown;
    DeviceNumbers device;
    TkStatus status = DeviceOfPath(path, device);
    if (status == kTkOk) kind = ClassifyBlockDevice(paths, device.major, device.minor);
    return status;
}
