#pragma once

#include <filesystem>
#include <string>

#include "certs/cert_store.h"
#include "crypto/status.h"
#include "ui/key_passphrase_ui.h"

// Adding the user's own certificates to the personal store "MY" and taking them out again.

// Adds the certificate and private key of `file`, a PKCS#12 file (its password asked through `ui`) or a PEM
// file holding a certificate and its key, with the file's further certificates as its chain. The store keeps
// the key encrypted under the passphrase that protected it, or in the clear when it had none; the store
// folder is private to the user. `serialText` receives the certificate's serial text. kTkCancelled when the
// password was declined; kTkBadData when the file holds no certificate with a matching key or does not open.
[[nodiscard]] TkStatus ImportPersonalCertificate(const CertStoreLocation& location,
                                                 const std::filesystem::path& file, KeyPassphraseUi* ui,
                                                 std::u16string& serialText);

// Removes every file of the personal store whose certificate has the serial text `serialText` (compared
// without regard to case). kTkNoSuchItem when there is none.
[[nodiscard]] TkStatus RemovePersonalCertificate(const CertStoreLocation& location,
                                                 std::u16string_view serialText);
