/*
 * Holds the password dialog's state and rules apart from its view. The constructor picks one of
 * three forms from the request: certificate, encryption or decryption. Text, Shown and Enabled
 * then tell the view what to display and which controls take input. Setters and Press methods act
 * only while the dialog is open and no lock-out countdown runs. Close records the result and wipes
 * the typed texts unless the result is OK. AskPasswordDialog builds a model, lets the view run it,
 * and takes the answer, whose secrets leave the model by swap.
 */
#include "policy/password_dialog_model.h"

#include <algorithm>

#include "policy/password_rules.h"
#include "ui/string_table.h"

namespace {

// Empties a secret text and returns its memory, wiped.
void Forget(SecretText& text) {
    // Swapping with an empty SecretText hands the old block to the locked allocator, which wipes
    // it when freed. clear() would keep the block and its contents.
    SecretText().swap(text);
}

void Keep(SecretText& text, std::u16string_view typed) {
    // Text longer than kMaxTextLength is cut to that length, not refused.
    typed = typed.substr(0, std::min(typed.size(), PasswordDialog::kMaxTextLength));
    text.assign(typed.begin(), typed.end());
}

std::u16string Str(StringId id) {
    return std::u16string(StringText(id));
}

}  // namespace

// certificateForm takes precedence over encryptionForm. A request with neither flag gives the
// decryption form.
PasswordDialogModel::PasswordDialogModel(CredentialState& state, Ui& ui, PasswordDialogRequest request)
    : state_(state),
      ui_(ui),
      request_(std::move(request)),
      form_(request_.certificateForm  ? Form::kCertificate
            : request_.encryptionForm ? Form::kEncryption
                                      : Form::kDecryption) {
    if (form_ == Form::kCertificate) {
        state_.credentials.ClearSelectedCertificates();
        if (state_.certificates != nullptr)
            state_.certificates->ListUserCerts(certificates_, false, false, false, false, false);
        // There is one row per listed certificate in the same order, so a row index is also an
        // index into certificates_.
        for (const CertDescriptor& certificate : certificates_)
            rows_.push_back({certificate.subjectName, certificate.issuerName, certificate.expiryText,
                             certificate.tokenLabel});
        // With no certificate the dialog closes at once as cancelled. AskPasswordDialog then sees
        // Closed() and does not run the view.
        if (rows_.empty()) {
            ui_.ShowMessage(str::kNoCertificate);
            Close(PasswordDialogResult::kCancel);
        }
        return;
    }
    if (form_ == Form::kDecryption && request_.showAttempts) attemptsLine_ = state_.attempts.RemainingText();
    // While locked, the countdown takes over the attempts line, and Tick refills it with the
    // countdown's label.
    if (request_.locked) {
        lockout_.emplace(state_.attempts.PromptCounter(), state_.attempts.LockSecondsLeft());
        attemptsLine_.clear();
    }
}

std::u16string PasswordDialogModel::Text(DialogText text) const {
    const bool certificate = form_ == Form::kCertificate;
    const bool encryption = form_ == Form::kEncryption;
    switch (text) {
        case DialogText::kTitle:
            return Str(certificate  ? str::kSelectCertificateTitle
                       : encryption ? str::kSetDefaultPasswordTitle
                                    : str::kDecryptFileTitle);
        case DialogText::kPrompt:
            return Str(certificate  ? str::kSelectCertificatePrompt
                       : encryption ? str::kEncryptPrompt
                                    : str::kDecryptPrompt);
        case DialogText::kFileName:
            return DoubleAmpersands(request_.fileName);
        case DialogText::kInformation:
            return certificate  ? Str(str::kCertificateInformation)
                   : encryption ? Str(str::kDefaultPasswordInformation)
                                : std::u16string();
        case DialogText::kPasswordLabel:
            return Str(str::kPasswordLabel);
        case DialogText::kConfirmLabel:
            return Str(str::kConfirmLabel);
        case DialogText::kAttempts:
            return attemptsLine_;
        case DialogText::kSaveAsDefault:
            return Str(str::kSaveAsDefault);
        case DialogText::kRulesTip:
            return Str(str::kRulesTip);
        case DialogText::kRulesHelp:
            return RulesHelpText(state_.policy);
        case DialogText::kOkButton:
            return Str(str::kOk);
        case DialogText::kCancelButton:
            return Str(str::kCancel);
    }
    return {};
}

bool PasswordDialogModel::SaveAsDefaultShown() const {
    // Save-as-default appears only in the decryption form while no default password is set.
    // Enabling it additionally requires a policy that is not certificate-only.
    return form_ == Form::kDecryption && !state_.credentials.HasDefaultPassword();
}

bool PasswordDialogModel::SaveAsDefaultEnabled() const {
    return SaveAsDefaultShown() && state_.policy.protectionMethod != kProtectCertificateOnly;
}

bool PasswordDialogModel::Shown(DialogControl control) const {
    const bool certificate = form_ == Form::kCertificate;
    const bool encryption = form_ == Form::kEncryption;
    switch (control) {
        case DialogControl::kPrompt:
        case DialogControl::kFileName:
            return !encryption;
        case DialogControl::kInformation:
            return certificate || encryption;
        case DialogControl::kPasswordLabel:
        case DialogControl::kPassword:
            return !certificate;
        case DialogControl::kConfirmLabel:
        case DialogControl::kConfirmation:
            return encryption;
        case DialogControl::kAttempts:
            // An empty attempts line hides the control, for example in a decryption dialog not
            // asked to show attempts.
            return !certificate && !attemptsLine_.empty();
        case DialogControl::kCertificateList:
            return certificate;
        case DialogControl::kSaveAsDefault:
            return SaveAsDefaultShown();
        case DialogControl::kRulesButton:
            return encryption;
        case DialogControl::kTitle:
        case DialogControl::kOk:
        case DialogControl::kCancel:
            return true;
    }
    return false;
}

bool PasswordDialogModel::Enabled(DialogControl control) const {
    if (!Shown(control) || Closed()) return false;
    // The lock-out box is modal: nothing of the dialog takes input while it counts down.
    if (LockoutRunning()) return false;
    switch (control) {
        case DialogControl::kOk:
            // In the certificate form OK needs a selected row, and in the encryption form both
            // fields must be non-empty. The decryption form accepts even an empty password.
            if (form_ == Form::kCertificate) return selectedRow_.has_value();
            if (form_ == Form::kEncryption) return !password_.empty() && !confirmation_.empty();
            return true;
        case DialogControl::kSaveAsDefault:
            return SaveAsDefaultEnabled();
        default:
            return true;
    }
}

std::u16string_view PasswordDialogModel::HelpTopic() const {
    switch (form_) {
        case Form::kCertificate:
            return u"Carryvault_Encrypt_Certif";
        case Form::kEncryption:
            return u"Carryvault_Encrypt_Pass";
        case Form::kDecryption:
            break;
    }
    return u"Carryvault_Decrypt_Pass";
}

void PasswordDialogModel::SetPassword(std::u16string_view typed) {
    // Typing is ignored whenever the field is not enabled: in the certificate form, after closing,
    // or during a lock-out.
    if (Enabled(DialogControl::kPassword)) Keep(password_, typed);
}

void PasswordDialogModel::SetConfirmation(std::u16string_view typed) {
    if (Enabled(DialogControl::kConfirmation)) Keep(confirmation_, typed);
}

void PasswordDialogModel::SelectRow(std::optional<size_t> row) {
    if (Closed() || form_ != Form::kCertificate) return;
    // A row out of range clears the selection. With 3 rows, row 3 gives nullopt.
    selectedRow_ = row && *row < rows_.size() ? row : std::nullopt;
}

void PasswordDialogModel::ToggleSaveAsDefault() {
    if (Enabled(DialogControl::kSaveAsDefault)) saveAsDefault_ = !saveAsDefault_;
}

void PasswordDialogModel::PressOk() {
    if (Closed() || LockoutRunning()) return;
    switch (form_) {
        case Form::kEncryption:
            // The rules check shows why a password is refused; the dialog stays open for another.
            if (CheckPassword({password_.data(), password_.size()},
                              {confirmation_.data(), confirmation_.size()}, RulesContext::kEncryptionDialog,
                              state_.policy, ui_) != kTkOk)
                return;
            break;
        case Form::kCertificate:
            OkInCertificateForm();
            break;
        case Form::kDecryption:
            break;
    }
    Close(PasswordDialogResult::kOk);
}

void PasswordDialogModel::OkInCertificateForm() {
    if (!selectedRow_) {
        ui_.ShowMessage(str::kNoCertificateSelected);
        return;
    }
    // The stored descriptor is copied and marked selected. chosen_ is set only when the
    // credentials accept it, so otherwise the answer carries no certificate.
    CertDescriptor chosen = certificates_[*selectedRow_];
    chosen.selected = true;
    if (state_.credentials.AppendSelectedCertificate(chosen) == kTkOk) chosen_ = chosen;
}

void PasswordDialogModel::PressCancel() {
    if (Closed() || LockoutRunning()) return;
    // During a re-encryption, a cancel asks first. Any answer but Yes leaves the dialog open.
    if (request_.reencryption && ui_.Ask(StringText(str::kCancelReencryptionQuestion), MessageTitle::kWarning,
                                         1) != QuestionResult::kYes)
        return;
    Close(PasswordDialogResult::kCancel);
}

bool PasswordDialogModel::LockoutRunning() const {
    // A countdown counts as running only while the dialog is open, so a closed dialog never blocks
    // on it.
    return lockout_ && lockout_->State() == LockoutState::kRunning && !Closed();
}

std::u16string PasswordDialogModel::LockoutHeading() const {
    return std::u16string(LockoutCountdown::BoxHeading());
}

std::u16string PasswordDialogModel::LockoutMessage() const {
    return lockout_ ? lockout_->BoxMessage() : std::u16string();
}

std::u16string PasswordDialogModel::LockoutButton() const {
    return std::u16string(LockoutCountdown::BoxButton());
}

void PasswordDialogModel::Tick() {
    if (!LockoutRunning()) return;
    lockout_->Tick();
    attemptsLine_ = lockout_->DialogLabel();
    // Once the countdown runs out, the lock is cleared. LockoutRunning then turns false, and the
    // controls take input again.
    if (lockout_->State() == LockoutState::kRanOut) state_.attempts.ClearLock();
}

void PasswordDialogModel::PressLockoutButton() {
    if (!LockoutRunning()) return;
    lockout_->PressBoxButton();
    // Cutting the lock-out short closes the dialog with a non-OK result, so the typed texts are
    // wiped.
    Close(PasswordDialogResult::kLockoutCutShort);
}

void PasswordDialogModel::Close(PasswordDialogResult result) {
    result_ = result;
    // An OK result keeps the texts so that TakeAnswer can hand them over.
    if (result != PasswordDialogResult::kOk) {
        Forget(password_);
        Forget(confirmation_);
    }
}

CredentialsAnswer PasswordDialogModel::TakeAnswer() {
    CredentialsAnswer answer;
    answer.result = result_.value_or(PasswordDialogResult::kCancel);
    // Swapping moves the secrets out without a copy and leaves the model's texts empty.
    answer.password.swap(password_);
    answer.confirmation.swap(confirmation_);
    // The toggle is checked against SaveAsDefaultEnabled again, so a value set earlier counts only
    // if the control is still enabled now.
    answer.saveAsDefault = saveAsDefault_ && SaveAsDefaultEnabled();
    // A certificate chosen before a cancel is not reported.
    if (answer.result == PasswordDialogResult::kOk) answer.certificate = chosen_;
    return answer;
}

CredentialsAnswer AskPasswordDialog(CredentialState& state, Ui& ui, const PasswordDialogRequest& request) {
    PasswordDialogModel dialog(state, ui, request);
    // True only when the constructor already closed the dialog, that is, in the certificate form
    // with no certificates.
    const bool nothingToChoose = dialog.Closed();
    if (!nothingToChoose) ui.RunPasswordDialog(dialog);
    // A view that returns without closing the dialog has given up on it: that answers as a cancel.
    CredentialsAnswer answer = dialog.TakeAnswer();
    answer.nothingToChoose = nothingToChoose;
    return answer;
}
