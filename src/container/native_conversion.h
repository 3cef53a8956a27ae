#pragma once

#include <cstdint>
#include <vector>

#include "container/file_object.h"
#include "container/progress.h"
#include "container/replacing_output.h"
#include "crypto/status.h"

// Whole-file conversions to and from the native format. The result is written to a temporary file beside its
// destination, flushed, checked and moved into place only when complete, so an interrupted or failed
// conversion leaves the original (or an existing destination) untouched. With an empty target path the source
// is converted in place and keeps its name, permission bits, owner and group; a read-only file can be
// converted. `source` is open; for a conversion in place it must hold the exclusive lock (OpenSourceFile).

// Encrypts the plain file `source` under a fresh file key protected by `keySetKey`, with `document` as the
// records document; the result is read back and checked before it replaces anything. kTkDiskFull before
// anything is written when the folder has no room for the result. A finished output goes to `commit` when
// one is given (a batch), else it is committed at once.
[[nodiscard]] TkStatus EncryptNativeFile(const FileObject& source, const uint8_t keySetKey[32],
                                         const std::vector<uint8_t>& document, const OutputTarget& target,
                                         const PayloadProgress& progress = nullptr,
                                         const OutputCommit& commit = nullptr);

// Decrypts the native file `source`; a wrong key-set key is kTkBadData with nothing written.
[[nodiscard]] TkStatus DecryptNativeFile(const FileObject& source, const uint8_t keySetKey[32],
                                         const OutputTarget& target,
                                         const PayloadProgress& progress = nullptr,
                                         const OutputCommit& commit = nullptr);
