#pragma once

#include <string>

#include "host/host_paths.h"

// The removable-storage service of the full encryption product, installed as the systemd unit
// "strovane.service". Its presence forbids running.

// The first command of the unit's ExecStart list, from the first unit folder of HostPaths that holds the
// unit; empty when there is no unit or no ExecStart. A unit that exists but cannot be read is logged and
// counts as absent.
[[nodiscard]] std::string StorageServiceImagePath(const HostPaths& paths);

// The service counts as installed when its command is longer than one character.
[[nodiscard]] inline bool StorageServicePresent(const std::string& image_path) {
    return image_path.size() > 1;
}
