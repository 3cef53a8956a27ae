#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "crypto/status.h"
#include "policy/attempts.h"
#include "policy/credential_state.h"
#include "ui/ui.h"

// The decryption dialog asked until a typed password opens the file, for every format: each wrong password
// is counted by the format's rule and brings the lock-out when the attempts run out, and the loop ends when
// the user gives up or the program's drive is removed while the dialog is open. The password that opened the
// file is kept for the run (and as the default when the user asked).

// Tries one typed password on the file: kTkOk when it opened; kTkRequestTooLarge ends the loop (no record can
// be opened at a cost any file of ours has); any other status is a wrong password.
using PasswordTry = std::function<TkStatus(std::u16string_view password)>;

struct PasswordLoop {
    std::u16string fileName;  // shown in the dialog
    PasswordFlow flow = PasswordFlow::kNativeFile;
    // The failure that stands when the user gives up before typing a wrong password (a kept password the
    // file refused); none: giving up then is a cancel.
    std::optional<TkStatus> earlierFailure;
    // The wait window comes back once the first password was given (it is hidden behind the dialog).
    bool waitWindowAfterAnswer = false;
};

// kTkOk; kTkCancelled when the user gave up (or the drive went) with nothing failed before; the last failure
// when the user gave up after a wrong password or cut the lock-out short; kTkRequestTooLarge as the try says.
[[nodiscard]] TkStatus AskPasswordUntilOpened(CredentialState& state, Ui& ui, const PasswordLoop& loop,
                                              const PasswordTry& tryPassword);
