#pragma once

#include <functional>
#include <string>

#include "app/conversion/file_operations.h"
#include "container/encrypted_container.h"
#include "policy/credential_state.h"
#include "ui/ui.h"

namespace app {

// Ties portable containers to the user's credentials. Decryption recovers a container's file key from a
// certificate of the personal store, else the run's default password, else a password typed earlier in the
// run, else by asking; encryption wraps the file key for the master certificate, the default or a chosen
// certificate and a password, as the policy and the run allow. The handler keeps no state of its own: it
// reads and extends the run's credential state, and logs every decision. With `reencryption` its questions
// are about re-encrypting a changed file: cancelling one reverts the changes, so the user is asked first.
class TAVRSFileHandler {
  public:
    TAVRSFileHandler(CredentialState& state, Ui& ui, bool reencryption = false)
        : state_(state), ui_(ui), reencryption_(reencryption) {}

    // Decrypts the open container `file` (found at `containerPath`) as `placement` says: certificates first;
    // no password is tried once a certificate gave the key. A container with neither a certificate slot nor
    // a first password slot is a credentials failure (kTkNoSuchItem). `opened`, when given, is shown the
    // keyed container once its plaintext is written.
    [[nodiscard]] Outcome DecryptTAVRSEncryptedFile(
        FileObject&& file, const std::string& containerPath, const Placement& placement,
        const PayloadProgress& progress = nullptr,
        const std::function<void(const EncryptedContainer&)>& opened = nullptr);

    // Encrypts `sourcePath` into a container at `container`; with `wipeSource` the plain file is wiped once
    // the container is in place. `prepare`, when given, runs once the source is known to be a plain file that
    // can be encrypted and before any key is asked for (the encrypt workflow's key-set preparation); a
    // failure ends the encryption with its status.
    [[nodiscard]] Outcome EncryptFileinTAVRSFormat(const std::string& sourcePath,
                                                   const OutputTarget& container, bool wipeSource,
                                                   const PayloadProgress& progress = nullptr,
                                                   const std::function<TkStatus()>& prepare = nullptr,
                                                   const Batching* batching = nullptr);
    // The same with the container named destinationBase + ".xml" when destinationBase has more than one
    // character (the source stays), else sourcePath + ".xml" (the source is wiped once it is written). An
    // existing container is not replaced.
    [[nodiscard]] Outcome EncryptFileinTAVRSFormat(const std::string& sourcePath,
                                                   const std::string& destinationBase);

  private:
    [[nodiscard]] TkStatus DecryptfilewithCertificate(EncryptedContainer& container);
    [[nodiscard]] TkStatus DecryptfilewithPassword(EncryptedContainer& container,
                                                   const std::u16string& displayName);
    [[nodiscard]] TkStatus AddCertificateRecipients(EncryptedContainer& container,
                                                    const std::u16string& fileName, bool& certificateUsed);
    [[nodiscard]] TkStatus EncryptfilewithPassword(EncryptedContainer& container, bool certificateUsed,
                                                   const std::u16string& fileName);
    [[nodiscard]] TkStatus AddContainerKeys(EncryptedContainer& container, const std::u16string& fileName);

    // A dialog request about `fileName`, in the handler's mode.
    [[nodiscard]] PasswordDialogRequest RequestAbout(const std::u16string& fileName) const;

    CredentialState& state_;
    Ui& ui_;
    bool reencryption_;
};

}  // namespace app
