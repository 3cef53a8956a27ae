#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/secret.h"

// The one dialog through which the user gives credentials, as the front ends see it. Its behaviour (texts,
// which controls are shown and enabled, the checks behind OK and Cancel, the lock-out countdown) is a model
// below the front ends; a front end draws the model and forwards the user's actions to it, so a window and a
// terminal show the same dialog.

// How the dialog ended.
enum class PasswordDialogResult : int {
    kOk = 1,
    kCancel = 2,
    kLockoutCutShort = -1,  // the lock-out box's button was pressed while it counted down
};

// What the flow asks for. The certificate form takes precedence over the encryption form; neither gives the
// decryption form.
struct PasswordDialogRequest {
    std::u16string fileName;
    bool encryptionForm = false;
    bool certificateForm = false;
    bool showAttempts = false;  // the remaining-attempts line
    bool locked = false;        // opens with the 20-second lock-out
    bool reencryption = false;  // cancelling reverts a re-encryption's changes: the user is asked first
};

// What the flow gets back once the dialog has closed.
struct PasswordDialogAnswer {
    PasswordDialogResult result = PasswordDialogResult::kCancel;
    SecretText password;
    SecretText confirmation;
    bool saveAsDefault = false;
};

// One row of the certificate list.
struct CertificateRow {
    std::u16string commonName;
    std::u16string issuer;
    std::u16string expiry;
    std::u16string token;  // the label of the smart card or token that holds it; empty for a certificate file
};

enum class DialogText {
    kTitle,
    kPrompt,
    kFileName,  // with every "&" doubled; a view shortens it with an ellipsis to fit
    kInformation,
    kPasswordLabel,
    kConfirmLabel,
    kAttempts,  // the remaining attempts or the lock-out countdown; may be empty
    kSaveAsDefault,
    kRulesTip,   // the rules button's plain tip
    kRulesHelp,  // the password rules, shown while the rules button is down
    kOkButton,
    kCancelButton,
};

enum class DialogControl {
    kTitle,
    kPrompt,
    kFileName,
    kInformation,
    kPasswordLabel,
    kPassword,
    kConfirmLabel,
    kConfirmation,
    kAttempts,
    kCertificateList,
    kSaveAsDefault,
    kRulesButton,
    kOk,
    kCancel,
};

// The dialog's model as a view sees it.
class PasswordDialog {
  public:
    virtual ~PasswordDialog() = default;

    [[nodiscard]] virtual const PasswordDialogRequest& Request() const = 0;
    [[nodiscard]] virtual std::u16string Text(DialogText text) const = 0;
    [[nodiscard]] virtual bool Shown(DialogControl control) const = 0;
    [[nodiscard]] virtual bool Enabled(DialogControl control) const = 0;
    [[nodiscard]] virtual const std::vector<CertificateRow>& CertificateRows() const = 0;
    [[nodiscard]] virtual bool SaveAsDefault() const = 0;
    // The help topic of the current form.
    [[nodiscard]] virtual std::u16string_view HelpTopic() const = 0;
    // The most code units each password box takes.
    static constexpr size_t kMaxTextLength = 127;

    // What the user does. Texts longer than kMaxTextLength are cut there, as the boxes do.
    virtual void SetPassword(std::u16string_view typed) = 0;
    virtual void SetConfirmation(std::u16string_view typed) = 0;
    virtual void SelectRow(std::optional<size_t> row) = 0;
    virtual void ToggleSaveAsDefault() = 0;
    // OK, or Enter anywhere in the dialog: runs the form's check even while the button is disabled.
    virtual void PressOk() = 0;
    virtual void PressCancel() = 0;

    // The lock-out box (modal over the dialog) while it counts down.
    [[nodiscard]] virtual bool LockoutRunning() const = 0;
    [[nodiscard]] virtual std::u16string LockoutHeading() const = 0;
    [[nodiscard]] virtual std::u16string LockoutMessage() const = 0;
    [[nodiscard]] virtual std::u16string LockoutButton() const = 0;
    // One second of the lock-out's timers.
    virtual void Tick() = 0;
    // The lock-out box's only button: cuts the countdown short and closes the dialog with kLockoutCutShort.
    virtual void PressLockoutButton() = 0;

    [[nodiscard]] virtual bool Closed() const = 0;
};

class PasswordDialogUi {
  public:
    virtual ~PasswordDialogUi() = default;

    // Shows `dialog` modally and forwards the user's actions until it is closed. A dialog that closed while
    // opening (no certificate to offer) is not shown.
    virtual void RunPasswordDialog(PasswordDialog& dialog) = 0;
};
