#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/host_paths.h"
#include "host/mount_table.h"

// The program's own file: the one whose appended policy applies and whose drive the program runs from.

// The file the running code was mapped from: the line of HostPaths' proc/self/maps whose range holds this
// function (the host layer is linked statically into each program, so the function lies in the program's own
// code). Started through the dynamic loader, self/exe names the loader, not the program; the kernel's record
// of what is mapped cannot be changed by the environment or the arguments, so a changed launcher cannot point
// the program at another copy's policy. The name in that line is taken only for a file that has the
// mapping's device and inode (see FindMappedFile), and never when that file is the dynamic loader's. False,
// with the cause in words naming the file, when the file is not found: the program must not run then, as no
// one can tell which policy applies to it.
[[nodiscard]] bool OwnProgramFile(const HostPaths& paths, std::string& file, std::string& error);

// A file mapping of a self/maps line: the pathname as the kernel writes it (a line break as "\012", and
// " (deleted)" appended to a file unlinked since it was mapped) and the file's identity.
struct MappedFile {
    std::string name;
    dev_t device = 0;
    ino_t inode = 0;
};

// The file mapping in `maps` (self/maps text) whose range holds `address`; false when the line holding it
// maps no file (anonymous memory, a pseudo-file such as "[heap]") or no well-formed line holds it. Malformed
// lines are skipped.
[[nodiscard]] bool MappingAt(std::string_view maps, uintptr_t address, MappedFile& out);

// The path of the file `mapping` names: its name with each "\012" read as a line break or as those four
// characters (a name may hold either), whichever has the mapping's inode and device. The device is stat's,
// or the one `mounts` gives for the filesystem holding the path, as the map does where stat reports another
// (btrfs gives each subvolume a device of its own). False when no such file is found, as for a file unlinked
// since it was mapped.
[[nodiscard]] bool FindMappedFile(const MappedFile& mapping, const std::vector<MountEntry>& mounts,
                                  std::string& path);
