#pragma once

#include <optional>
#include <string>
#include <vector>

#include "certs/cert_descriptor.h"
#include "crypto/secret.h"
#include "policy/attempts.h"
#include "policy/credential_state.h"
#include "ui/password_dialog_ui.h"
#include "ui/ui.h"

// What the flow gets back once the dialog has closed, with the certificate chosen in the certificate form.
struct CredentialsAnswer : PasswordDialogAnswer {
    std::optional<CertDescriptor> certificate;
    // The certificate form closed as it opened, with no certificate to offer: the user cancelled nothing.
    bool nothingToChoose = false;
};

// The password dialog's behaviour without a window: its three forms (a new password typed twice for
// encryption, the password of one file for decryption, a certificate of the personal store), their texts,
// which controls are shown and enabled, the checks behind OK and Cancel, and the lock-out countdown driven by
// one tick per second. A front end draws it and forwards the user's actions.
class PasswordDialogModel final : public PasswordDialog {
  public:
    // Opens the dialog for `request`. The certificate form empties the run's selected certificates and fills
    // its list from the personal store; with no certificate there it shows message 383 and closes at once
    // with kCancel.
    PasswordDialogModel(CredentialState& state, Ui& ui, PasswordDialogRequest request);

    [[nodiscard]] const PasswordDialogRequest& Request() const override { return request_; }
    [[nodiscard]] std::u16string Text(DialogText text) const override;
    [[nodiscard]] bool Shown(DialogControl control) const override;
    [[nodiscard]] bool Enabled(DialogControl control) const override;
    [[nodiscard]] const std::vector<CertificateRow>& CertificateRows() const override { return rows_; }
    [[nodiscard]] bool SaveAsDefault() const override { return saveAsDefault_; }
    [[nodiscard]] std::u16string_view HelpTopic() const override;

    void SetPassword(std::u16string_view typed) override;
    void SetConfirmation(std::u16string_view typed) override;
    void SelectRow(std::optional<size_t> row) override;
    void ToggleSaveAsDefault() override;
    void PressOk() override;
    void PressCancel() override;

    [[nodiscard]] bool LockoutRunning() const override;
    [[nodiscard]] std::u16string LockoutHeading() const override;
    [[nodiscard]] std::u16string LockoutMessage() const override;
    [[nodiscard]] std::u16string LockoutButton() const override;
    void Tick() override;
    void PressLockoutButton() override;

    [[nodiscard]] bool Closed() const override { return result_.has_value(); }

    // The answer of a closed dialog; the typed texts move into it (they are wiped when it is not kOk).
    [[nodiscard]] CredentialsAnswer TakeAnswer();

  private:
    enum class Form { kEncryption, kDecryption, kCertificate };

    void Close(PasswordDialogResult result);
    void OkInCertificateForm();
    // The save-as-default toggle: hidden while a default password exists, disabled also under a
    // certificate-only policy.
    [[nodiscard]] bool SaveAsDefaultShown() const;
    [[nodiscard]] bool SaveAsDefaultEnabled() const;

    CredentialState& state_;
    Ui& ui_;
    PasswordDialogRequest request_;
    Form form_;
    SecretText password_;
    SecretText confirmation_;
    bool saveAsDefault_ = false;
    std::vector<CertDescriptor> certificates_;
    std::vector<CertificateRow> rows_;
    std::optional<size_t> selectedRow_;
    std::optional<CertDescriptor> chosen_;
    std::optional<LockoutCountdown> lockout_;
    std::u16string attemptsLine_;
    std::optional<PasswordDialogResult> result_;
};

// Shows the password dialog for `request` through `ui` and returns how it ended.
[[nodiscard]] CredentialsAnswer AskPasswordDialog(CredentialState& state, Ui& ui,
                                                  const PasswordDialogRequest& request);
