#pragma once

#include <optional>
#include <string>

#include "cli/password_input.h"
#include "cli/token_pin_question.h"
#include "crypto/secret.h"
#include "ui/ui.h"

// cvault's user interface: the password dialog on the terminal, messages as lines on standard error.
//
// The dialog shows its own texts (title, prompt and file name, the remaining attempts, the lock-out counting
// down) and reads passwords with echo off; the encryption form asks twice, the certificate form lists the
// personal store's certificates to choose one by number. End of input cancels the dialog; Ctrl-C ends the
// program. With a password file, a dialog is answered with the file's password once, and the dialog that
// asks again for the same file (after a wrong password or one the rules refuse) is cancelled, so a wrong
// password ends the command instead of looping. A smart card's PIN is asked for as TokenPinQuestion says.
namespace cli {

class TerminalUi final : public Ui {
  public:
    TerminalUi(std::optional<std::string> passwordFile, std::optional<std::string> pinFile)
        : passwordFile_(std::move(passwordFile)), pins_(std::move(pinFile)) {}

    MessageResult ShowMessageText(std::u16string_view text, MessageButtons buttons,
                                  MessageTitle title) override;
    // The rules a refused password breaks, with the longest password allowed.
    MessageResult ShowPasswordRules(std::u16string_view rules) override;
    QuestionResult Ask(std::u16string_view text, MessageTitle title, size_t count) override;
    void RunPasswordDialog(PasswordDialog& dialog) override;
    // The terminal's progress line stands for the wait window.
    void ShowWaitDialog(WaitMode) override {}
    void ShowWaitProgress(std::u16string_view, std::u16string_view, int) override {}
    void CloseWaitDialog() override {}
    bool AskKeyPassphrase(std::u16string_view keyName, SecretText& passphrase) override {
        return passphrases_.AskKeyPassphrase(keyName, passphrase);
    }
    bool AskTokenPin(const TokenPinRequest& request, SecretText& pin) override {
        return pins_.AskTokenPin(request, pin);
    }
    void ReportTokenLocked(std::u16string_view tokenLabel) override { pins_.ReportTokenLocked(tokenLabel); }
    void ReportTokenKeyMissing(std::u16string_view certificateName, std::u16string_view tokenLabel) override {
        pins_.ReportTokenKeyMissing(certificateName, tokenLabel);
    }

  private:
    void AnswerFromFile(PasswordDialog& dialog);
    void AnswerOnTerminal(PasswordDialog& dialog, int terminal);

    std::optional<std::string> passwordFile_;
    std::optional<SecretText> filePassword_;  // read once, when first needed
    std::optional<std::u16string> answeredFile_;
    std::u16string shownHeading_;
    std::u16string shownFile_;
    PassphraseQuestion passphrases_;
    TokenPinQuestion pins_;
};

}  // namespace cli
