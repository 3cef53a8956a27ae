#include "app/credentials/credential_steps.h"

#include "host/logging.h"
#include "policy/native_key_recovery.h"

namespace app {

DecryptionSteps DecryptionWithCredentials(CredentialState& state, Ui& ui, TAVRSFileHandler& handler) {
    DecryptionSteps steps;
    steps.nativeKey = [&state, &ui](const FileObject& file, const std::string& path, uint8_t key[32]) {
        const TkStatus status = RecoverNativeKey(state, ui, file, Utf16Argument(path), key);
        // Giving up after a wrong password is a wrong password, as a container reports it.
        if (status != kRecoveryCancelled) return status;
        return state.attempts.WrongPasswords() > 0 ? kTkBadData : kTkCancelled;
    };
    steps.container = [&handler](FileObject&& file, const std::string& path, const Placement& placement,
                                 const PayloadProgress& progress) {
        return handler.DecryptTAVRSEncryptedFile(std::move(file), path, placement, progress);
    };
    return steps;
}

}  // namespace app
