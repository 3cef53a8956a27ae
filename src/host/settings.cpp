/*
 * Answers setting lookups by reading the file anew, up to 64 KiB, on every call. ReadSetting
 * visits every INI entry regardless of section and keeps the last value whose key matches without
 * regard to case. The other functions build on it, treating an empty value like a missing one.
 */
#include "settings.h"

#include <strings.h>
#include <sys/stat.h>

#include "host/text_file.h"

namespace {

constexpr size_t kSettingsFileLimit = 64 * 1024;

// The lengths are compared first, so strncasecmp never reads past the shorter key.
bool SameKey(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::string SettingOr(const HostPaths& paths, std::string_view key, std::string_view fallback) {
    std::optional<std::string> value = ReadSetting(paths, key);
    return value && !value->empty() ? *value : std::string(fallback);
}

}  // namespace

std::optional<std::string> ReadSetting(const HostPaths& paths, std::string_view key) {
    std::string text;
    int error = 0;
    if (!ReadSmallFile(paths.settings_file, kSettingsFileLimit, text, error)) return std::nullopt;
    std::optional<std::string> found;
    ForEachIniEntry(text, [&](std::string_view, std::string_view entry_key, std::string_view value) {
        // A key repeated later in the file overrides the earlier value.
        if (SameKey(entry_key, key)) found = std::string(value);
    });
    return found;
}

std::optional<std::string> InstallationFolder(const HostPaths& paths) {
    std::optional<std::string> folder = ReadSetting(paths, "InstallDir");
    if (!folder || folder->empty()) return std::nullopt;
    struct stat info {};
    if (stat(folder->c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
    if (folder->back() != '/') folder->push_back('/');
    // This check comes after the slash is appended, so the slash counts, and ">=" leaves room for
    // the terminator: 511 characters fit, 512 do not.
    if (folder->size() >= kInstallDirLimit) return std::nullopt;
    return folder;
}

std::string HelpSite(const HostPaths& paths) {
    return SettingOr(paths, "HelpSite", "");
}

std::string FilterPortPath(const HostPaths& paths) {
    return SettingOr(paths, "FilterPortPath", kDefaultFilterPortPath);
}
