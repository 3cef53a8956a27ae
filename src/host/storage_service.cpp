/*
 * Finds the command the storage service's systemd unit runs first. Each unit folder of HostPaths
 * is tried in order, and the first unit file that can be read is parsed with ForEachIniEntry. A
 * missing file or folder moves the search on to the next folder; any other read failure is logged
 * and ends the search with an empty command.
 */
#include "storage_service.h"

#include <cerrno>

#include "host/logging.h"
#include "host/text_file.h"

namespace {

constexpr char kUnitName[] = "strovane.service";
constexpr size_t kUnitFileLimit = 256 * 1024;

}  // namespace

std::string StorageServiceImagePath(const HostPaths& paths) {
    for (const std::string& folder : paths.unit_dirs) {
        std::string unit = folder + "/" + kUnitName;
        std::string text;
        int error = 0;
        if (!ReadSmallFile(unit, kUnitFileLimit, text, error)) {
            // ENOENT and ENOTDIR mean the unit is not in this folder, so the next folder is tried;
            // every other error, EFBIG included, is logged.
            if (error == ENOENT || error == ENOTDIR) continue;
            CV_LOG(kLogFailure, 0, u"StorageService::ImagePath", u"Reading %s failed Error(%u)",
                   Utf16Argument(unit).c_str(), static_cast<unsigned>(error));
            return {};
        }
        // An empty ExecStart= clears the list; the first command after it is the one that runs first.
        std::string command;
        ForEachIniEntry(text, [&](std::string_view section, std::string_view key, std::string_view value) {
            if (section != "Service" || key != "ExecStart") return;
            // Example: "ExecStart=a", "ExecStart=", "ExecStart=b", "ExecStart=c" gives "b": the
            // empty entry clears "a", and "c" is ignored because a command is already set.
            if (value.empty()) {
                command.clear();
            } else if (command.empty()) {
                command = value;
            }
        });
        // The first folder that holds the unit decides the result, even when it has no ExecStart;
        // later folders are not read.
        return command;
    }
    return {};
}
