#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "admin/drive_writes.h"
#include "host/bundle_layout.h"
#include "policy/policy_trailer.h"

// An issued copy that travels on a drive: the folder "Carryvault" holding `carryvault` and `cvault` with the
// policy appended to each, every library they need that the computer does not provide ("lib"), the Qt
// platform plugins for X11 and Wayland with their own libraries ("plugins"), the logger and the help pages
// ("help"); beside it the
// launcher "carryvault.sh", which starts them through the system's dynamic loader with the bundle's libraries
// only, and a short text saying what to start. The bundle is assembled under a temporary name on the drive
// and takes its place only when complete.

struct DriveIssue {
    std::string programFolder;  // where the unissued carryvault, cvault and the logger are found
    std::string drive;          // the drive's folder (a mount point or any folder)
    PolicyRecord record;
    bool replace = false;  // a bundle already on the drive is replaced
    admin::DriveFileSystem fileSystem = admin::SystemDriveFileSystem();
    // Told, before anything is written, the bytes the bundle takes on the drive and those the drive has free.
    std::function<void(uint64_t needed, uint64_t available)> onSpace;
};

struct BundledFile {
    std::string path;  // relative to the drive
    uint64_t size = 0;
};

// False with the cause in words; `written` lists the bundle's files on success. A drive with less room than
// the bundle takes is refused before anything is written on it.
[[nodiscard]] bool IssueDrive(const DriveIssue& issue, std::vector<BundledFile>& written, std::string& error);
