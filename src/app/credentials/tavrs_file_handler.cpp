/*
 * Decrypts and encrypts containers with the run's CredentialState and Ui, logging on channel 2.
 * Decryption reads the header and its slot mask, then tries the certificate slot. It then tries
 * password slots with the default password, then each cached password, and then a prompt loop; the
 * first key found writes the plaintext. Encryption goes through EncryptToContainer, whose key
 * callback runs the optional prepare step and then AddContainerKeys. That adds certificate
 * recipients and a password slot as the policy allows. There, kTkUnavailable means "no key of this
 * kind" rather than a failure.
 */
#include "app/credentials/tavrs_file_handler.h"

#include <vector>

#include "app/conversion/container_handle.h"
#include "certs/certificate_keys.h"
#include "container/container_header.h"
#include "host/logging.h"
#include "policy/key_set_preparation.h"
#include "policy/password_dialog_model.h"
#include "policy/password_loop.h"

namespace app {
namespace {

constexpr int kLogChannel = 2;
// The method names given to the log as the source of each message.
constexpr const char16_t* kDecryptFile = u"TAVRSFileHandler::DecryptTAVRSEncryptedFile";
constexpr const char16_t* kDecryptWithPassword = u"TAVRSFileHandler::DecryptfilewithPassword";
constexpr const char16_t* kEncryptFile = u"TAVRSFileHandler::EncryptFileinTAVRSFormat";
constexpr const char16_t* kEncryptWithPassword = u"TAVRSFileHandler::EncryptfilewithPassword";

// A view over the secret's own buffer, valid only while that text lives.
std::u16string_view TextOf(const SecretText& text) {
    return {text.data(), text.size()};
}

// A kept password tried on the container's password slots; the unmasked copy is wiped at once.
TkStatus TryKeptPassword(EncryptedContainer& container, const MaskedPassword& kept) {
    // The view leaves out the unmasked buffer's last unit; EncryptfilewithPassword does the same
    // for the default password.
    const SecretText plain = kept.Unmask();
    return TryPassword(container, {plain.data(), plain.size() - 1}, 0);
}

// The name a dialog shows for a container: its path without ".xml".
std::u16string DisplayNameOf(const std::string& containerPath) {
    // For example, "docs/a.txt.xml" is shown as "docs/a.txt", and a path without ".xml" is shown
    // unchanged.
    return Utf16Argument(PlainNameFor(containerPath));
}

// Which credential gave the key; it changes only the log message.
enum class KeyFrom { kCertificate, kPassword };

// Writes the plaintext of a container whose key `from` gave (with the container's permission bits), and logs
// how it went.
Outcome WritePlaintext(EncryptedContainer& container, const Placement& placement,
                       const PayloadProgress& progress, const std::u16string& path, KeyFrom from) {
    // The outcome is returned unchanged; only the log line depends on it and on `from`.
    const Outcome outcome = WriteContainerPlaintext(container, placement, progress);
    if (from == KeyFrom::kCertificate) {
        if (outcome.ok())
            CV_LOG(kLogInformation, kLogChannel, kDecryptFile,
                   u"File %s was decrypted successfully using Certificates", path.c_str());
        else
            CV_LOG(kLogInformation, kLogChannel, kDecryptFile, u"Could not decrypt file using certificates");
    } else {
        if (outcome.ok())
            CV_LOG(kLogInformation, kLogChannel, kDecryptFile,
                   u"File %s was decrypted successfully with a password", path.c_str());
        else
            CV_LOG(kLogInformation, kLogChannel, kDecryptFile, u"Could not decrypt file with a password");
    }
    return outcome;
}

}  // namespace

Outcome TAVRSFileHandler::DecryptTAVRSEncryptedFile(
    FileObject&& file, const std::string& containerPath, const Placement& placement,
    const PayloadProgress& progress, const std::function<void(const EncryptedContainer&)>& opened) {
    ContainerHandle container;
    // A container that cannot be created is a source failure, reported before the file is taken.
    TkStatus status = container.status();
    if (status != kTkOk) return Failed(status, Step::kSource);
    (*container).file = std::move(file);
    // The header must be read before the slot mask can be known.
    status = ReadOpenContainerHeader(*container);
    if (status != kTkOk) return Failed(status, Step::kSource);
    const std::u16string path = Utf16Argument(containerPath);
    const uint32_t mask = GetKeySlotMask((*container).header);
    // Shared by both key paths, so `opened` sees the container only after its plaintext was
    // written successfully.
    const auto written = [&](KeyFrom from) {
        const Outcome outcome = WritePlaintext(*container, placement, progress, path, from);
        if (outcome.ok() && opened) opened(*container);
        return outcome;
    };
    // This stays the result when neither slot bit is set. It becomes a credentials failure that
    // DescribeFailure words as "no password record, and none of your certificates opens it".
    status = kTkNoSuchItem;
    if ((mask & kSlotCertificate) != 0) {
        CV_LOG(kLogInformation, kLogChannel, kDecryptFile, u"Trying to decrypt file %s using certificates",
               path.c_str());
        status = DecryptfilewithCertificate(*container);
        // A failed certificate try falls through to the password slot, whose status then replaces
        // it.
        if (status == kTkOk) return written(KeyFrom::kCertificate);
    }
    if ((mask & kSlotPassword1) != 0) {
        // Only the first password slot's bit decides whether passwords are tried.
        status = DecryptfilewithPassword(*container, DisplayNameOf(containerPath));
        if (status == kTkOk) {
            CV_LOG(kLogInformation, kLogChannel, kDecryptFile, u"Trying to decrypt file %s using passwords",
                   path.c_str());
            return written(KeyFrom::kPassword);
        }
    }
    // This is the last attempt's status. For example, a certificate-only container with no usable
    // certificate ends kTkBadArgument, which reads "a certificate is needed, and none of your
    // certificates opens it".
    return Failed(status, Step::kCredentials);
}

TkStatus TAVRSFileHandler::DecryptfilewithCertificate(EncryptedContainer& container) {
    // Not locating a certificate is logged by the certificate step itself.
    const TkStatus status = state_.certificates != nullptr
                                ? OpenContainerCertificateSlot(*state_.certificates, container)
                                : kTkBadArgument;
    // The message appears only when no password slot remains to try, so a container with a
    // password slot goes on to the passwords without it.
    if (status == kTkBadArgument && (GetKeySlotMask(container.header) & kSlotPassword1) == 0)
        ui_.ShowMessage(str::kCertificateNeeded);
    return status;
}

TkStatus TAVRSFileHandler::DecryptfilewithPassword(EncryptedContainer& container,
                                                   const std::u16string& displayName) {
    RunCredentials& credentials = state_.credentials;
    // Holds the most recent kept-password failure for the prompt loop to report; it stays empty
    // when no password was kept.
    std::optional<TkStatus> last;
    if (credentials.HasDefaultPassword()) {
        last = TryKeptPassword(container, credentials.DefaultPassword());
        if (*last == kTkOk) {
            CV_LOG(kLogInformation, kLogChannel, kDecryptWithPassword,
                   u"The file was successfully decrypted using default password");
            return kTkOk;
        }
    }
    // The cache may grow while it is walked (it never does here, but its length is read each time).
    for (size_t i = 0; i < credentials.PasswordCache().size(); ++i) {
        last = TryKeptPassword(container, credentials.PasswordCache()[i]);
        if (*last == kTkOk) {
            CV_LOG(kLogInformation, kLogChannel, kDecryptWithPassword,
                   u"File successfully decrypted using a cached password");
            return kTkOk;
        }
    }
    // Attempt tracking for this file starts only when the user is about to be asked, not for kept
    // passwords.
    state_.attempts.StartFile(PasswordFileOf(container.file.descriptor));
    CV_LOG(kLogInformation, kLogChannel, kDecryptWithPassword, u"Prompting user for password");
    PasswordLoop loop;
    loop.fileName = displayName;
    loop.flow = PasswordFlow::kContainer;
    loop.earlierFailure = last;
    // Each typed password is tried on the container; AskPasswordUntilOpened decides when to stop
    // and what to return.
    return AskPasswordUntilOpened(state_, ui_, loop, [&](std::u16string_view password) {
        const TkStatus status = TryPassword(container, password, 0);
        if (status == kTkOk) {
            CV_LOG(kLogInformation, kLogChannel, kDecryptWithPassword,
                   u"Correct password entered by the user");
            CV_LOG(kLogInformation, kLogChannel, kDecryptWithPassword, u"Adding password to the cache");
        }
        return status;
    });
}

Outcome TAVRSFileHandler::EncryptFileinTAVRSFormat(const std::string& sourcePath,
                                                   const OutputTarget& container, bool wipeSource,
                                                   const PayloadProgress& progress,
                                                   const std::function<TkStatus()>& prepare,
                                                   const Batching* batching) {
    const std::u16string fileName = Utf16Argument(sourcePath);
    const Outcome outcome = EncryptToContainer(
        sourcePath, container,
        [&](EncryptedContainer& made) {
            // A failing prepare returns its status from the key callback, so no keys are added and
            // the encryption ends with that status.
            const TkStatus status = prepare ? prepare() : kTkOk;
            return status == kTkOk ? AddContainerKeys(made, fileName) : status;
        },
        wipeSource, progress, batching);
    // Only a plain failure to read the source is logged here; refusals and credential or output
    // failures are returned without a log line.
    if (outcome.problem == Problem::kNone && outcome.step == Step::kSource && outcome.status != kTkOk)
        CV_LOG(kLogFailure, kLogChannel, kEncryptFile, u"Failed to read the source file %s ",
               fileName.c_str());
    return outcome;
}

Outcome TAVRSFileHandler::EncryptFileinTAVRSFormat(const std::string& sourcePath,
                                                   const std::string& destinationBase) {
    // A base of zero or one character means the container goes beside the source. For example, ""
    // gives sourcePath + ".xml" with the source wiped, and "out/b" gives "out/b.xml" with the
    // source kept.
    const bool besideSource = destinationBase.size() <= 1;
    const OutputTarget container(ContainerNameFor(besideSource ? sourcePath : destinationBase), false);
    return EncryptFileinTAVRSFormat(sourcePath, container, besideSource);
}

// The certificate part runs first because whether a certificate was written decides whether a
// password must be asked. kTkUnavailable from the certificate part means none was added. From the
// password part it means none was needed, and it is turned into kTkOk.
TkStatus TAVRSFileHandler::AddContainerKeys(EncryptedContainer& container, const std::u16string& fileName) {
    bool certificateUsed = false;
    TkStatus status = AddCertificateRecipients(container, fileName, certificateUsed);
    if (status != kTkOk && status != kTkUnavailable) return status;
    status = EncryptfilewithPassword(container, certificateUsed, fileName);
    return status == kTkUnavailable ? kTkOk : status;
}

TkStatus TAVRSFileHandler::AddCertificateRecipients(EncryptedContainer& container,
                                                    const std::u16string& fileName, bool& certificateUsed) {
    const Policy& policy = state_.policy;
    // A password-only policy without a master certificate never adds a certificate slot.
    if (policy.protectionMethod == kProtectPasswordOnly && !policy.masterCertEnabled) return kTkUnavailable;
    std::vector<CertDescriptor> recipients;
    if (policy.masterCertEnabled) recipients.push_back(MasterDescriptor(policy));
    bool lastValid = false;
    CAPIHelper* helper = state_.certificates;
    // Every chosen certificate still usable is a recipient (the explorer's dialog chooses one).
    if (state_.credentials.HasDefaultCertificate() && helper != nullptr) {
        for (const CertDescriptor& chosen : state_.credentials.SelectedCertificates()) {
            lastValid = helper->IsCertificateStillValid(chosen);
            if (!lastValid) continue;
            recipients.push_back(chosen);
            certificateUsed = true;
        }
        // After the loop, lastValid says whether any chosen certificate was added, not just
        // whether the last one checked was valid.
        lastValid = certificateUsed;
    }
    // Only a certificate-only policy asks for a certificate when none of the chosen ones could be
    // used.
    if (!certificateUsed && policy.protectionMethod == kProtectCertificateOnly) {
        PasswordDialogRequest request = RequestAbout(fileName);
        request.certificateForm = true;
        request.showAttempts = true;
        const CredentialsAnswer answer = AskPasswordDialog(state_, ui_, request);
        // With nothingToChoose the flow goes on without a certificate, for example when there is
        // none to pick. It then relies on the master certificate or ends with kTkUnavailable.
        if (answer.result != PasswordDialogResult::kOk && !answer.nothingToChoose) return kTkCancelled;
        if (answer.certificate && helper != nullptr) {
            recipients.push_back(*answer.certificate);
            lastValid = helper->IsCertificateStillValid(*answer.certificate);
            certificateUsed = true;
        }
    }
    // Trace with the master enabled and nothing chosen: recipients holds the master, lastValid is
    // false, and the condition is false. The slot is then written for the master alone while
    // certificateUsed stays false, so a password is still asked.
    if (!lastValid && !(policy.masterCertEnabled && !recipients.empty())) {
        certificateUsed = false;
        return kTkUnavailable;
    }
    const TkStatus status =
        helper != nullptr ? AddContainerCertificateSlot(*helper, container, recipients) : kTkBadArgument;
    // The caller's flag reports only certificates that were actually written to the container.
    if (status != kTkOk) certificateUsed = false;
    return status;
}

// A default password is added without asking, even beside a certificate. Without one, a written
// certificate makes the password optional, giving kTkUnavailable with no prompt and no slot.
TkStatus TAVRSFileHandler::EncryptfilewithPassword(EncryptedContainer& container, bool certificateUsed,
                                                   const std::u16string& fileName) {
    if (state_.policy.protectionMethod == kProtectCertificateOnly) return kTkUnavailable;
    if (state_.credentials.HasDefaultPassword()) {
        const SecretText plain = state_.credentials.DefaultPassword().Unmask();
        return AddPasswordSlot(container, {plain.data(), plain.size() - 1});
    }
    CV_LOG(kLogInformation, kLogChannel, kEncryptWithPassword, u"Prompting user for password");
    if (certificateUsed) return kTkUnavailable;
    const PasswordDialogRequest request = RequestAbout(fileName);
    // A container is never protected by an empty password: the dialog is shown again.
    for (;;) {
        const CredentialsAnswer answer = AskPasswordDialog(state_, ui_, request);
        if (answer.result != PasswordDialogResult::kOk) return kTkCancelled;
        // An empty answer shows the dialog again, while a cancel returns kTkCancelled, which
        // AddContainerKeys passes out.
        if (!answer.password.empty()) return AddPasswordSlot(container, TextOf(answer.password));
    }
}

// Only the file name and the mode are filled in; callers set form-specific flags such as
// certificateForm.
PasswordDialogRequest TAVRSFileHandler::RequestAbout(const std::u16string& fileName) const {
    PasswordDialogRequest request;
    request.fileName = fileName;
    request.reencryption = reencryption_;
    return request;
}

}  // namespace app
