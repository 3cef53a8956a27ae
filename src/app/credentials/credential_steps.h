#pragma once

#include "app/conversion/file_operations.h"
#include "app/credentials/tavrs_file_handler.h"
#include "policy/credential_state.h"
#include "ui/ui.h"

namespace app {

// The decryption steps of the credential flows: a native file's key through the key recovery (giving up is
// kTkBadData after a wrong password, else kTkCancelled), a container through the handler.
[[nodiscard]] DecryptionSteps DecryptionWithCredentials(CredentialState& state, Ui& ui,
                                                        TAVRSFileHandler& handler);

}  // namespace app
