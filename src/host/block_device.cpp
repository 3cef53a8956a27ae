#include "block_device.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "host/text_file.h"

namespace {

constexpr size_t kAttributeLimit = 4096;

std::string Canonical(const std::string& path) {
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) != nullptr ? resolved : "";
}

std::string Attribute(const std::string& device, const char* name) {
    std::string text;
    int error = 0;
    if (!ReadSmallFile(device + "/" + name, kAttributeLimit, text, error)) return {};
    return std::string(TrimBlanks(text));
}

// The last component of the device's "subsystem" link ("usb", "firewire", "pci", ...).
std::string Subsystem(const std::string& device) {
    char target[PATH_MAX];
    ssize_t length = readlink((device + "/subsystem").c_str(), target, sizeof target - 1);
    if (length <= 0) return {};
    std::string link(target, static_cast<size_t>(length));
    return link.substr(link.find_last_of('/') + 1);
}

// Walks from the disk up to the device tree's root: a USB or FireWire device on the way, or a parent whose
// port or slot the kernel marks "removable", makes the disk hot-pluggable.
bool OnHotPluggableBus(const std::string& disk, const std::string& devices_root) {
    for (std::string device = disk; device.size() > devices_root.size() && device.starts_with(devices_root);
         device.resize(device.find_last_of('/'))) {
        std::string subsystem = Subsystem(device);
        if (subsystem == "usb" || subsystem == "firewire") return true;
        if (device != disk && Attribute(device, "removable") == "removable") return true;
    }
    return false;
}

}  // namespace

MediaKind ClassifyBlockDevice(const HostPaths& paths, unsigned major, unsigned minor) {
    if (major == 0) return MediaKind::kUnknown;
    std::string device =
        Canonical(paths.sys + "/dev/block/" + std::to_string(major) + ":" + std::to_string(minor));
    std::string devices_root = Canonical(paths.sys + "/devices");
    if (device.empty() || devices_root.empty()) return MediaKind::kUnknown;
    // A partition's attributes of interest live on its disk, the folder above it.
    std::string disk = access((device + "/partition").c_str(), F_OK) == 0
                           ? device.substr(0, device.find_last_of('/'))
                           : device;
    std::string name = disk.substr(disk.find_last_of('/') + 1);
    if (name.starts_with("sr")) return MediaKind::kOptical;
    if (Attribute(disk, "removable") == "1") return MediaKind::kRemovable;
    if (OnHotPluggableBus(disk, devices_root)) return MediaKind::kHotPluggable;
    return MediaKind::kFixed;
}
