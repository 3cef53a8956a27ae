#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// What the console says about files: every failure in words that name the cause, and the small input files
// it reads (the policy, certificates, group keys) read whole through one checked path.

namespace admin {

// The cause of a failed file operation in words ("no such file", "permission denied", "is a folder", ...).
[[nodiscard]] std::string ErrnoWords(int error);

// Reads the regular file `path` whole. Folders, devices and files over `limit` bytes are refused. False with
// the cause in words in `error`.
[[nodiscard]] bool ReadWholeFile(const std::string& path, size_t limit, std::vector<uint8_t>& bytes,
                                 std::string& error);

// The largest policy, certificate or key file the console reads.
inline constexpr size_t kInputFileLimit = size_t{1} << 20;

}  // namespace admin
