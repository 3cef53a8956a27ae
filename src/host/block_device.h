#pragma once

#include "host/host_paths.h"

// What kind of medium a block device is, from HostPaths' sysfs tree.
enum class MediaKind {
    kUnknown,       // no block device (a network or virtual filesystem), or sysfs does not know it
    kOptical,       // a CD/DVD drive ("sr" disks)
    kRemovable,     // removable media: the disk's "removable" attribute is 1
    kHotPluggable,  // a fixed disk on a USB or IEEE 1394 bus, or in a slot the kernel reports as removable
    kFixed,         // any other disk
};

// Classifies the device `major`:`minor` of a mounted filesystem (a partition or a whole disk).
[[nodiscard]] MediaKind ClassifyBlockDevice(const HostPaths& paths, unsigned major, unsigned minor);
