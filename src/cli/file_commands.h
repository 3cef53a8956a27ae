#pragma once

#include "cli/options.h"
#include "policy/policy.h"

// cvault info, encrypt and decrypt: each returns the command's exit status.

namespace cli {

[[nodiscard]] int Info(const Options& options);
[[nodiscard]] int Encrypt(const Options& options, const Policy& policy);
[[nodiscard]] int Decrypt(const Options& options);

}  // namespace cli
