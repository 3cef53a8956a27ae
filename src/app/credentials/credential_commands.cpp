/*
 * Runs the credential commands against the shared CredentialState. Each command that changes
 * credentials sets the preparation flag, so the next PrepareForEncryption runs PrepareKeySet again
 * instead of returning kTkOk at once. ChooseCertificate looks up a personal-store certificate by
 * serial and checks its validity, key usage and the recipient limit before adding it.
 */
#include "app/credentials/credential_commands.h"

#include "policy/key_set_preparation.h"

namespace app {

TkStatus SetDefaultPassword(CredentialState& state, Ui& ui) {
    // Refused before the flag is set, so an unavailable command leaves the state untouched.
    if (state.policy.protectionMethod == kProtectCertificateOnly) return kTkUnavailable;
    state.credentials.SetKeyPreparationNeeded(true);
    return PrepareKeySet(state, ui, u"", PreparationMode::kSetDefaultPassword);
}

TkStatus SetDefaultCertificate(CredentialState& state, Ui& ui) {
    if (state.policy.protectionMethod == kProtectPasswordOnly) return kTkUnavailable;
    state.credentials.SetKeyPreparationNeeded(true);
    return PrepareKeySet(state, ui, u"", PreparationMode::kSetDefaultCertificate);
}

TkStatus PrepareForEncryption(CredentialState& state, Ui& ui, std::u16string_view fileName,
                              bool reencryption) {
    // With nothing pending there is no question and no preparation.
    if (!state.credentials.KeyPreparationNeeded()) return kTkOk;
    return PrepareKeySet(state, ui, fileName, PreparationMode::kEncryptFile, reencryption);
}

CertificateChoice ChooseCertificate(CredentialState& state, std::u16string_view serial) {
    CertDescriptor descriptor;
    descriptor.serialText = std::u16string(serial);
    descriptor.storeName = kPersonalStore;
    descriptor.selected = true;
    CertificateRef certificate;
    // A missing certificate store counts the same as a serial that is not found; any non-zero
    // lookup result is not found.
    if (state.certificates == nullptr ||
        state.certificates->FindCertificateBySerial(descriptor, certificate) != 0)
        return CertificateChoice::kNotFound;
    if (!state.certificates->IsEncryptionCertValid(certificate.get())) return CertificateChoice::kNotUsable;
    if (!AllowsKeyTransport(certificate.get())) return CertificateChoice::kNoKeyTransport;
    // An enabled master certificate takes one of the kMaxSelectedCertificates places. For example,
    // if the limit were 4, three chosen certificates plus the master give 3 + 1 >= 4, so the
    // result is kTooMany.
    const size_t master = state.policy.masterCertEnabled ? 1 : 0;
    if (state.credentials.SelectedCertificates().size() + master >= kMaxSelectedCertificates ||
        state.credentials.AppendSelectedCertificate(descriptor) != kTkOk)
        return CertificateChoice::kTooMany;
    state.credentials.UpdateDefaultCertificate();
    state.credentials.SetKeyPreparationNeeded(true);
    return CertificateChoice::kChosen;
}

}  // namespace app
