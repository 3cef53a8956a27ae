#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/host_paths.h"

// The process's mounts, from HostPaths' proc/self/mountinfo.
struct MountEntry {
    unsigned major = 0;  // device numbers of the filesystem (0 for filesystems without a block device)
    unsigned minor = 0;
    std::string root;         // the folder of the filesystem that is mounted ("/" unless a bind mount)
    std::string mount_point;  // where it is mounted
    std::string source;       // the mount source: "/dev/sdb1", "server:/export", ...
};

// Reads the table; false when the file cannot be read or a line is malformed.
[[nodiscard]] bool ReadMountTable(const HostPaths& paths, std::vector<MountEntry>& out);

// The mount that holds the absolute path `path`: the longest mount point equal to it or a folder above it,
// the later one among stacked mounts. Null when none does.
[[nodiscard]] const MountEntry* MountHolding(const std::vector<MountEntry>& mounts, std::string_view path);

// `path` relative to the mount point of `mount` that holds it, "" for the mount point itself, else starting
// with '/'.
[[nodiscard]] std::string_view PathInsideMount(const MountEntry& mount, std::string_view path);
