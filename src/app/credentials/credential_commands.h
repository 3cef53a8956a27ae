#pragma once

#include <string_view>

#include "crypto/status.h"
#include "policy/credential_state.h"
#include "ui/ui.h"

// The commands that set the run's credentials: the Options menu's two commands, the key-set preparation an
// encryption runs first, and choosing a certificate of the personal store by its serial.

namespace app {

// Options > Set default password: always asks, then prepares a new key set. kTkUnavailable (the command is
// greyed) under a certificate-only policy; otherwise the preparation's status.
[[nodiscard]] TkStatus SetDefaultPassword(CredentialState& state, Ui& ui);

// Options > Set default certificate: always asks in the certificate form. kTkUnavailable under a
// password-only policy.
[[nodiscard]] TkStatus SetDefaultCertificate(CredentialState& state, Ui& ui);

// Before a plain file is encrypted: prepares the key set when the run needs a new one (asking only when the
// run's defaults do not answer); kTkOk when it is ready. With `reencryption` cancelling the question asks
// first.
[[nodiscard]] TkStatus PrepareForEncryption(CredentialState& state, Ui& ui, std::u16string_view fileName,
                                            bool reencryption = false);

enum class CertificateChoice {
    kChosen,
    kNotFound,        // no certificate with this serial in the personal store
    kNotUsable,       // expired, not yet valid, revoked, or its chain is not trusted
    kNoKeyTransport,  // its key usage does not allow an envelope to be made for it
    kTooMany,  // the chosen certificates and the master certificate would be more than an envelope holds
};

// Adds the personal store's certificate with `serial` to the run's chosen certificates, which then protect
// what is encrypted (it becomes the default certificate).
[[nodiscard]] CertificateChoice ChooseCertificate(CredentialState& state, std::u16string_view serial);

}  // namespace app
