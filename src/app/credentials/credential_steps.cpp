/*
 * Binds the two DecryptionSteps callbacks to the run's credentials: a native file's key through
 * RecoverNativeKey, with the path converted to UTF-16, and a container through the handler. The
 * lambdas capture state, ui and handler by reference, so these must outlive the returned steps.
 */
#include "app/credentials/credential_steps.h"

#include "host/logging.h"
#include "policy/native_key_recovery.h"

namespace app {

DecryptionSteps DecryptionWithCredentials(CredentialState& state, Ui& ui, TAVRSFileHandler& handler) {
    DecryptionSteps steps;
    steps.nativeKey = [&state, &ui](const FileObject& file, const std::string& path, uint8_t key[32]) {
        return RecoverNativeKey(state, ui, file, Utf16Argument(path), key);
    };
    steps.container = [&handler](FileObject&& file, const std::string& path, const Placement& placement,
                                 const PayloadProgress& progress) {
        return handler.DecryptTAVRSEncryptedFile(std::move(file), path, placement, progress);
    };
    return steps;
}

}  // namespace app
