#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

// Small text files of the host (settings, unit files, /proc and sysfs attributes), read whole.

// Reads at most `limit` bytes of `path` into `out`. False with `error` set to the errno value when the file
// cannot be opened or read, or to EFBIG when it is longer than `limit`.
[[nodiscard]] bool ReadSmallFile(const std::string& path, size_t limit, std::string& out, int& error);

// `text` without leading and trailing blanks, tabs and line ends.
[[nodiscard]] std::string_view TrimBlanks(std::string_view text);

// Walks "key = value" lines of INI-style text: "[section]" lines set the section passed along, lines starting
// with '#' or ';' and lines without '=' are skipped; key and value are trimmed.
void ForEachIniEntry(
    std::string_view text,
    const std::function<void(std::string_view section, std::string_view key, std::string_view value)>& visit);
