#pragma once

#include <cstdint>
#include <string>

// The group's private key as the administrator keeps it: a PEM "PRIVATE KEY" (PKCS #8) file for a P-256 key,
// readable by the owner only. Reading also accepts the "EC PRIVATE KEY" form.

namespace admin {

// Writes the key with private scalar `scalar` to a new file at `path` (mode 0600). An existing file is never
// overwritten: losing a group key loses every file only it can recover. False with a reason in `error`.
[[nodiscard]] bool WriteGroupKeyFile(const std::string& path, const uint8_t scalar[32], std::string& error);

// Reads the private scalar of the P-256 key in `path`. False with a reason in `error`.
[[nodiscard]] bool ReadGroupKeyFile(const std::string& path, uint8_t scalar[32], std::string& error);

}  // namespace admin
