#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "host/host_paths.h"

// The settings file of HostPaths: INI lines "Key = Value" (keys compared without regard to case, sections
// ignored). It is read on every lookup; a missing file or key is an absent setting.

// The installation folder, its logger library is looked for there, and the folder path (slash included)
// must fit in this many characters with its terminator.
inline constexpr size_t kInstallDirLimit = 512;

// The filter driver's socket, used when the setting is absent.
inline constexpr std::string_view kDefaultFilterPortPath = "/run/QRNfsfdPort";

// The value of `key`, or nothing when the file cannot be read or lacks the key. The file is at most 64 KiB.
[[nodiscard]] std::optional<std::string> ReadSetting(const HostPaths& paths, std::string_view key);

// "InstallDir" with blanks trimmed and a slash appended when missing; nothing unless it names an existing
// folder and fits in kInstallDirLimit characters with its terminator.
[[nodiscard]] std::optional<std::string> InstallationFolder(const HostPaths& paths);

// "HelpSite" (a host name, optionally with ":port"), or empty when absent: help is then the pages shipped
// with the program.
[[nodiscard]] std::string HelpSite(const HostPaths& paths);

// "FilterPortPath", else kDefaultFilterPortPath.
[[nodiscard]] std::string FilterPortPath(const HostPaths& paths);
