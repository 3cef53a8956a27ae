#pragma once

#include <cstdint>
#include <string>

#include "host/host_paths.h"

// Where the program was started from: it runs only from removable media, and shows the drive it runs from.

// Launch flags.
inline constexpr uint32_t kLaunchRemovable = 1;       // removable media, or an accepted hot-pluggable disk
inline constexpr uint32_t kLaunchOptical = 2;         // a CD/DVD drive
inline constexpr uint32_t kLaunchStorageService = 8;  // the removable-storage service is installed (start-up)

struct LaunchLocation {
    bool accepted = false;
    uint32_t flags = 0;
    // The folder the explorer shows: the mount point of the judged filesystem when accepted; otherwise the
    // command-line folder (a file's folder) when one was given, else the program's folder (empty when the
    // program's path is unknown).
    std::string drive_root;
    // Accepted only through the developer override: the window title says so.
    bool developer_folder = false;
};

// Classifies the filesystem holding the program file (OwnProgramFile), or the one holding
// `command_line_path` when that is the absolute path of a regular file (a file opened from a file manager):
// accepted when its device is removable, optical, or a disk on a USB or IEEE 1394 bus or in a removable slot.
// When it is not, and `allow_fixed_drive` is set and `command_line_path` names a folder (or a file), that
// folder (the file's folder) is accepted as the drive.
[[nodiscard]] LaunchLocation ClassifyLaunchLocation(const HostPaths& paths,
                                                    const std::string& command_line_path,
                                                    bool allow_fixed_drive);

// The developer override: CARRYVAULT_ALLOW_FIXED_DRIVE=1 in the environment.
[[nodiscard]] bool FixedDriveAllowed();
