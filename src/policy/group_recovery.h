#pragma once

#include <cstdint>
#include <string>

#include "container/replacing_output.h"
#include "crypto/status.h"

// Recovery of native files by the administrator: the group private key opens a file's group record, which
// gives the key-set key, and the file is decrypted without any password.

enum class RecoveryStep {
    kDone,
    kNotNative,      // the file is not in the native format (status: the header check's)
    kNoGroupRecord,  // its records hold no group record (written without a group key in the policy)
    kWrongGroupKey,  // no group record opens with this private key (status: the last unwrap's)
    kDecrypt,        // the key was recovered but decryption failed (status: the conversion's)
};

struct RecoveryOutcome {
    RecoveryStep step = RecoveryStep::kDone;
    TkStatus status = kTkOk;

    [[nodiscard]] bool ok() const { return step == RecoveryStep::kDone; }
};

// Decrypts the native file `source` into `target` (in place for an empty path; moved into place only when
// complete, and over an existing file only when the target allows it) with the key-set key recovered from its
// group record by `groupPrivateScalar`. Every group record is tried. The source is opened as every conversion
// opens it: no link followed, no device or FIFO opened, locked before it is read.
[[nodiscard]] RecoveryOutcome RecoverNativeFile(const std::string& source,
                                                const uint8_t groupPrivateScalar[32],
                                                const OutputTarget& target);
