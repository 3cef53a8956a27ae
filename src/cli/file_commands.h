#pragma once

#include "cli/options.h"
#include "policy/credential_state.h"
#include "ui/ui.h"

// cvault info, encrypt and decrypt: each returns the command's exit status.

namespace cli {

[[nodiscard]] int Info(const Options& options);
// Encrypt and decrypt run the credential flows over `state`, asking through `ui`.
[[nodiscard]] int Encrypt(const Options& options, CredentialState& state, Ui& ui);
[[nodiscard]] int Decrypt(const Options& options, CredentialState& state, Ui& ui);

}  // namespace cli
