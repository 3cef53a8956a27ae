#pragma once

// The exit statuses of the command-line tools, part of their contract with scripts.
namespace app {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitCredentials = 3;  // wrong or missing credentials

}  // namespace app
