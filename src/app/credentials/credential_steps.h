#pragma once

#include "app/conversion/file_operations.h"
#include "app/credentials/tavrs_file_handler.h"
#include "policy/credential_state.h"
#include "ui/ui.h"

namespace app {

// The decryption steps of the credential flows: a native file's key through the key recovery, a container
// through the handler; giving up is kTkCancelled, or the last failure after a wrong password.
[[nodiscard]] DecryptionSteps DecryptionWithCredentials(CredentialState& state, Ui& ui,
                                                        TAVRSFileHandler& handler);

}  // namespace app
