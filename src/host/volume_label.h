#pragma once

#include <string>

#include "host/host_paths.h"

// The label of the filesystem that holds `driveRoot` ("MY STICK"), as the device manager recorded it for the
// filesystem's block device (HostPaths' udev_data, by device numbers); empty when it has none or it cannot be
// read. The label is the filesystem's own bytes: outside input, shown but never used as a path.
[[nodiscard]] std::string VolumeLabel(const HostPaths& paths, const std::string& driveRoot);
