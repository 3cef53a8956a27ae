#pragma once

#include <cstdint>

#include "container/file_object.h"
#include "crypto/status.h"

// Recovery of native files by the administrator: the group private key opens a file's group record, which
// gives the key-set key under which the file is then decrypted, without any password.

enum class RecoveryStep {
    kDone,
    kNotNative,      // the file is not in the native format (status: the header check's)
    kNoGroupRecord,  // its records hold no group record (written without a group key in the policy)
    kWrongGroupKey,  // no group record opens with this private key (status: the last unwrap's)
};

struct RecoveryOutcome {
    RecoveryStep step = RecoveryStep::kDone;
    TkStatus status = kTkOk;

    [[nodiscard]] bool ok() const { return step == RecoveryStep::kDone; }
};

// The key-set key of the open native file `file` into `key`, from the first of its group records that
// `groupPrivateScalar` opens (every one is tried).
[[nodiscard]] RecoveryOutcome RecoverGroupKey(const FileObject& file, const uint8_t groupPrivateScalar[32],
                                              uint8_t key[32]);
