#pragma once

#include <cstdint>
#include <string>

#include "crypto/status.h"
#include "host/host_paths.h"

// The filter driver names a file by the device its filesystem is mounted from, followed by the path inside
// that filesystem: "/dev/sdb1/docs/a.txt" for "/media/u/STICK/docs/a.txt" when /dev/sdb1 is mounted at
// /media/u/STICK.

inline constexpr uint32_t kDriverPathTrailingSlash = 0x0001;  // end the result with '/'
inline constexpr uint32_t kDriverPathFolderSettings =
    0x8000;  // end it with '/' and then the folder settings file

inline constexpr char kFolderSettingsFile[] = "NUVFS.INI";

// The driver-side path of the absolute path `path` (resolved through symbolic links when it exists).
// kTkBadArgument for an empty or relative path, kTkNoSuchItem when the mount table cannot be read or no mount
// holds the path.
[[nodiscard]] TkStatus DriverSidePath(const HostPaths& paths, const std::string& path, uint32_t flags,
                                      std::string& out);
