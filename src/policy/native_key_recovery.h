#pragma once

#include <cstdint>
#include <string_view>

#include "container/file_object.h"
#include "crypto/status.h"
#include "policy/credential_state.h"
#include "ui/ui.h"

// Recovering the key-set key of a native file from the key records its header carries: its certificate
// records through the user's personal store, then the run's cached passwords on its password records, then
// the password dialog in a loop with attempt counting and the lock-out. A password record whose key the run
// already recovered, or a records document it already opened, opens at once.

// The key-set key of the open native file `file` into `key`; `displayName` names the file in the dialog.
// kTkOk; kTkCancelled when the user gave up (or the drive was removed) before a wrong password, the last
// failure after one or when the lock-out was cut short; kTkBadArgument when the header or its records cannot
// be read or hold no record; the selection's status, after message 246, when no certificate record opened and
// there is no password record; kTkNoMemory for a failed allocation or a certificate record without a blob;
// kTkRequestTooLarge when every password record asks for more key-derivation rounds than any file of ours
// has.
[[nodiscard]] TkStatus RecoverNativeKey(CredentialState& state, Ui& ui, const FileObject& file,
                                        std::u16string_view displayName, uint8_t key[32]);
