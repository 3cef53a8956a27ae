#pragma once

#include <cstdint>
#include <string>

#include "crypto/status.h"

// The bytes an unprivileged user may still write on the filesystem holding `path` (blocks reserved for the
// superuser excluded). kTkOk and the count, or the system's status (kTkNoSuchFile, kTkAccessDenied, ...) and
// 0.
[[nodiscard]] TkStatus FreeBytesForUser(const std::string& path, uint64_t& bytes);
