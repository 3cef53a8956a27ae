#include "policy/key_set_preparation.h"

#include <memory>
#include <new>

#include "certs/certificate_keys.h"
#include "encoding/encodings.h"
#include "policy/group_record.h"
#include "policy/password_dialog_model.h"
#include "policy/password_key_set.h"
#include "policy/record_replace.h"
#include "policy/user_name.h"

namespace {

// Whether this preparation asks the user at all.
bool Asks(const CredentialState& state, PreparationMode mode) {
    switch (mode) {
        case PreparationMode::kSetDefaultCertificate:
        case PreparationMode::kSetDefaultPassword:
            return true;
        case PreparationMode::kEncryptFile:
            return EncryptionAsksUser(state.policy, state.credentials);
    }
    return false;
}

// Shows the encryption dialog (in the certificate form in certificate mode) until it gives a password or,
// in certificate mode, a certificate. A password obtained becomes the run's default password.
TkStatus AskCredentials(CredentialState& state, Ui& ui, std::u16string_view fileName, bool certificateMode,
                        bool reencryption) {
    PasswordDialogRequest request;
    request.fileName = std::u16string(fileName);
    request.reencryption = reencryption;
    request.encryptionForm = true;
    request.certificateForm = certificateMode;
    for (;;) {
        const CredentialsAnswer answer = AskPasswordDialog(state, ui, request);
        if (!state.DriveAttached()) {
            ui.ShowMessage(str::kDriveDisconnected);
            return kTkCancelled;
        }
        if (answer.result != PasswordDialogResult::kOk) return kTkCancelled;
        if (!answer.password.empty()) {
            state.credentials.SetDefaultPassword({answer.password.data(), answer.password.size()});
            return kTkOk;
        }
        if (certificateMode && answer.certificate) {
            state.credentials.UpdateDefaultCertificate();
            return kTkOk;
        }
    }
}

// The password record for `password`, added to the list and the password cache. A record that cannot be
// made leaves the password out of this key set; a list that refuses it ends the preparation.
TkStatus AddPasswordRecord(CredentialState& state, KeySet& keySet, std::u16string_view password) {
    KeyRecordRef record;
    SecretUtf8 utf8;
    TkStatus status = Utf16ToUtf8(password, utf8);
    if (status == kTkOk) status = MakePasswordRecord(utf8.data(), keySet.Key(), CurrentUserName(), record);
    if (status != kTkOk) return kTkOk;
    status = AddOrReplaceRecord(*keySet.GetList(), record);
    if (status == kTkOk) state.credentials.AddToCache(password);
    return status;
}

// A certificate record named `identifier` enveloping the key-set key for `recipients`.
TkStatus AddCertificateRecord(CredentialState& state, KeySet& keySet, std::u16string_view identifier,
                              const std::vector<CertDescriptor>& recipients) {
    if (state.certificates == nullptr) return kTkBadArgument;
    KeyRecordRef record;
    const TkStatus status = MakeCertificateRecord(*state.certificates, identifier, keySet.Key(), recipients,
                                                  CurrentUserName(), record);
    // An envelope too large for any file is said as such; every other envelope failure is a bad argument.
    if (status != kTkOk) return status == kTkRequestTooLarge ? status : kTkBadArgument;
    return AddOrReplaceRecord(*keySet.GetList(), record);
}

// Builds the records of a new key set for the run's credentials.
TkStatus BuildKeySet(CredentialState& state, KeySet& keySet, std::u16string_view password) {
    const Policy& policy = state.policy;
    const int32_t method = policy.protectionMethod;
    TkStatus status = keySet.NewKeySetKey();
    if (status != kTkOk) return status;
    if ((method == kProtectPasswordOnly || method == kProtectPasswordOrCertificate) && !password.empty())
        status = AddPasswordRecord(state, keySet, password);
    if (status == kTkOk && policy.masterCertEnabled)
        status = AddCertificateRecord(state, keySet, kMasterCertificateRecordIdentifier,
                                      {MasterDescriptor(policy)});
    const std::vector<CertDescriptor>& selected = state.credentials.SelectedCertificates();
    if (status == kTkOk && (method == kProtectCertificateOnly || method == kProtectPasswordOrCertificate) &&
        !selected.empty())
        status = AddCertificateRecord(state, keySet, kCertificateRecordIdentifier, selected);
    // A group key that does not import ends the preparation: no file is written without its recovery record.
    if (status == kTkOk) status = AddGroupRecord(policy, keySet, state.keys.GroupRecord());
    if (status != kTkOk) return status;
    if (keySet.GetList()->CountOfType(0xF0) == 0) return kTkBadArgument;
    return SerializeKeySet(keySet);
}

}  // namespace

CertDescriptor MasterDescriptor(const Policy& policy) {
    CertDescriptor master;
    master.serialText = policy.masterCertSerial;
    master.issuerName = policy.masterCertName;
    master.storeName = policy.masterCertStore;
    master.currentUser = true;
    return master;
}

TkStatus PrepareKeySet(CredentialState& state, Ui& ui, std::u16string_view fileName, PreparationMode mode,
                       bool reencryption) {
    if (!state.keys.Loaded() || state.keys.GroupRecord() == nullptr) return kKeyObjectsMissing;
    const bool certificateMode = state.policy.protectionMethod == kProtectCertificateOnly ||
                                 mode == PreparationMode::kSetDefaultCertificate;
    if (Asks(state, mode)) {
        const TkStatus status = AskCredentials(state, ui, fileName, certificateMode, reencryption);
        if (status != kTkOk) return status;
    }
    try {
        // The default password, possibly empty; the unmasked copy ends with a NUL.
        const SecretText unmasked = state.credentials.DefaultPassword().Unmask();
        const std::u16string_view password(unmasked.data(), unmasked.size() - 1);
        // The key set is built afresh, so no record of an earlier preparation stays behind enveloping an
        // earlier key; the holder keeps its key set until the new one is complete.
        auto keySet = std::make_unique<KeySet>();
        const TkStatus status = BuildKeySet(state, *keySet, password);
        if (status != kTkOk) return status;
        state.keys.ReplaceHolder(std::move(keySet));
        state.credentials.SetKeyPreparationNeeded(false);
        return kTkOk;
    } catch (const std::bad_alloc&) {
        return kTkNoMemory;
    }
}
