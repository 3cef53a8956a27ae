#pragma once

#include <string_view>

#include "certs/cert_descriptor.h"
#include "crypto/status.h"
#include "policy/credential_state.h"
#include "ui/ui.h"

// Preparing the key set of native-format files: asking the user for credentials when the run's defaults do
// not answer, then a new key-set key and the records that open it (the password, the chosen certificates,
// the policy's master certificate and group key), handed to the key holder for the encryptions that follow.

enum class PreparationMode : int {
    kSetDefaultCertificate = 1,  // Options > Set default certificate: always asks, in the certificate form
    kSetDefaultPassword = 2,     // Options > Set default password: always asks
    kEncryptFile = 3,            // before an encryption: asks only when the defaults do not answer
};

// The key objects were not loaded at start-up.
inline constexpr TkStatus kKeyObjectsMissing = -1;

// The policy's master certificate, as its store names it.
[[nodiscard]] CertDescriptor MasterDescriptor(const Policy& policy);

// Prepares a new key set; `fileName` is shown in the dialog only, and with `reencryption` cancelling the
// dialog asks first (it reverts a re-encryption's changes). kTkOk; kKeyObjectsMissing; kTkCancelled
// when the user cancelled or the drive was removed (nothing changes then); kTkBadArgument when a certificate
// envelope could not be made or no record was produced; kTkRequestTooLarge when the records do not fit a
// native header; a list, group-key or toolkit status otherwise. Only a successful preparation replaces the
// holder's key set and clears the key-preparation flag.
[[nodiscard]] TkStatus PrepareKeySet(CredentialState& state, Ui& ui, std::u16string_view fileName,
                                     PreparationMode mode, bool reencryption = false);
