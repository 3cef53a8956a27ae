#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "container/progress.h"
#include "crypto/status.h"

// Whole-file conversions to and from the native format. The result is written to a temporary file beside its
// destination, flushed and renamed over it only when complete, so an interrupted or failed conversion leaves
// the original (or the previous destination) untouched. With an empty destination the source is converted in
// place and keeps its name and permission bits; a read-only file can be converted.

// Encrypts the plain file `source` under a fresh file key protected by `keySetKey`, with `document` as the
// records document. kTkDiskFull before anything is written when the folder has no room for the result.
[[nodiscard]] TkStatus EncryptNativeFile(const std::string& source, const uint8_t keySetKey[32],
                                         const std::vector<uint8_t>& document, const std::string& destination,
                                         const PayloadProgress& progress = nullptr);

// Decrypts the native file `source`; a wrong key-set key is kTkBadData with nothing written.
[[nodiscard]] TkStatus DecryptNativeFile(const std::string& source, const uint8_t keySetKey[32],
                                         const std::string& destination,
                                         const PayloadProgress& progress = nullptr);
