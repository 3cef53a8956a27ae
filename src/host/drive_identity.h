#pragma once

#include <string>

#include "crypto/status.h"
#include "host/block_device.h"
#include "host/host_paths.h"

// Which filesystem a path lies on, decided by device numbers and never by the text of the path: a bind mount,
// a link or a filesystem mounted inside the drive's tree put a path elsewhere than its text suggests.

struct DeviceNumbers {
    unsigned major = 0;
    unsigned minor = 0;
    bool operator==(const DeviceNumbers&) const = default;
};

// The filesystem `path` lies on: that of the path itself (a link counts where it leads, since what is written
// through it lands there), or of its nearest existing folder above when the path does not exist yet (a
// destination about to be made). The system's status when a component is not a folder or cannot be searched.
[[nodiscard]] TkStatus DeviceOfPath(const std::string& path, DeviceNumbers& device);

// Whether `path` lies on the filesystem of the drive whose root is `drive_root`.
[[nodiscard]] TkStatus IsOnSameDrive(const std::string& drive_root, const std::string& path, bool& same);

// Whether `path` lies on another filesystem than the drive whose root is `drive_root`, as a destination that
// leaves the drive must.
[[nodiscard]] TkStatus IsOnAnotherDevice(const std::string& drive_root, const std::string& path, bool& other);

// The kind of medium (optical, removable, ...) the filesystem of `path` lies on, from HostPaths' sysfs.
[[nodiscard]] TkStatus MediaKindOfPath(const HostPaths& paths, const std::string& path, MediaKind& kind);
