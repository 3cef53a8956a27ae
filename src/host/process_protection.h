#pragma once

// Keeps the secrets a run holds (passwords, keys, plaintext) out of core files and away from other processes
// of the same user: the process is made non-dumpable (no core file, no ptrace attach, /proc/PID/mem closed)
// and its core-file size limit is set to 0. Called first thing by every program. False when either step was
// refused.
[[nodiscard]] bool ProtectProcessSecrets();
