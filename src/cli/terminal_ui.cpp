#include "cli/terminal_ui.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "cli/messages.h"
#include "policy/password_rules.h"

namespace cli {
namespace {

// The dialogs double "&" so that it is not taken as a mnemonic marker; a terminal shows it as it is.
std::u16string UndoubleAmpersands(std::u16string text) {
    for (size_t at = text.find(u"&&"); at != std::u16string::npos; at = text.find(u"&&", at + 1))
        text.erase(at, 1);
    return text;
}

void Write(int terminal, const std::string& text) {
    (void)!write(terminal, text.data(), text.size());
}

void WriteLine(int terminal, const std::u16string& text) {
    if (!text.empty()) Write(terminal, Utf8Of(UndoubleAmpersands(text)) + "\n");
}

// A line typed with echo on; false at the end of input.
bool ReadVisibleLine(int terminal, const std::string& prompt, std::string& line) {
    Write(terminal, prompt);
    line.clear();
    char unit = 0;
    for (;;) {
        const ssize_t got = read(terminal, &unit, 1);
        if (got <= 0) return false;
        if (unit == '\n') return true;
        if (line.size() < 64) line += unit;
    }
}

// Waits out the lock-out, showing its countdown on one line. It cannot be cut short from the terminal:
// typing during the countdown must not give up the file (Ctrl-C still ends the program).
void WaitOutLockout(PasswordDialog& dialog, int terminal) {
    Write(terminal, Utf8Of(dialog.LockoutHeading()) + "\n");
    while (dialog.LockoutRunning()) {
        Write(terminal, "\r\033[K" + Utf8Of(dialog.LockoutMessage()));
        std::this_thread::sleep_for(std::chrono::seconds(1));
        dialog.Tick();
    }
    Write(terminal, "\r\033[K");
}

void ChooseCertificate(PasswordDialog& dialog, int terminal) {
    const auto& rows = dialog.CertificateRows();
    for (size_t i = 0; i < rows.size(); ++i) {
        const std::string token =
            rows[i].token.empty() ? "" : ", on the token \"" + Utf8Of(rows[i].token) + "\"";
        Write(terminal, "  " + std::to_string(i + 1) + ". " + Utf8Of(rows[i].commonName) + " (issued by " +
                            Utf8Of(rows[i].issuer) + ", expires " + Utf8Of(rows[i].expiry) + token + ")\n");
    }
    std::string line;
    if (!ReadVisibleLine(terminal, "Certificate (1-" + std::to_string(rows.size()) + "): ", line)) {
        Write(terminal, "\n");
        dialog.PressCancel();
        return;
    }
    char* end = nullptr;
    const unsigned long chosen = std::strtoul(line.c_str(), &end, 10);
    dialog.SelectRow(end != line.c_str() && *end == '\0' && chosen >= 1 && chosen <= rows.size()
                         ? std::optional<size_t>(chosen - 1)
                         : std::nullopt);
    dialog.PressOk();
}

// Asks for the dialog's password boxes; false when the user ended the input.
bool AskPasswords(PasswordDialog& dialog) {
    std::string error;
    SecretText typed;
    if (!AskSecret(Utf8Of(dialog.Text(DialogText::kPasswordLabel)) + " ", typed, error)) return false;
    dialog.SetPassword(TextOf(typed));
    if (dialog.Shown(DialogControl::kConfirmation)) {
        if (!AskSecret(Utf8Of(dialog.Text(DialogText::kConfirmLabel)) + " ", typed, error)) return false;
        dialog.SetConfirmation(TextOf(typed));
    }
    return true;
}

}  // namespace

MessageResult TerminalUi::ShowMessageText(std::u16string_view text, MessageButtons, MessageTitle) {
    PrintError(Utf8Of(UndoubleAmpersands(std::u16string(text))));
    return MessageResult::kOk;
}

MessageResult TerminalUi::ShowPasswordRules(std::u16string_view message) {
    // The terminal words the heading its own way; the rules, marked, follow it line by line.
    const size_t heading = message.find(u'\n');
    const std::u16string_view rules =
        heading == std::u16string_view::npos ? u"" : message.substr(heading + 1);
    std::fprintf(stderr,
                 "cvault: the password does not meet the policy's rules:\n%s\nMaximum password length %zu\n",
                 Utf8Of(std::u16string(rules)).c_str(), kMaxPasswordLength);
    return MessageResult::kOk;
}

QuestionResult TerminalUi::Ask(std::u16string_view text, MessageTitle, size_t) {
    const int terminal = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal < 0) return QuestionResult::kNo;
    std::string line;
    const bool answered = ReadVisibleLine(terminal, Utf8Of(std::u16string(text)) + " [y/N] ", line);
    close(terminal);
    return answered && (line == "y" || line == "Y" || line == "yes") ? QuestionResult::kYes
                                                                     : QuestionResult::kNo;
}

void TerminalUi::RunPasswordDialog(PasswordDialog& dialog) {
    if (passwordFile_) {
        AnswerFromFile(dialog);
        return;
    }
    const int terminal = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal < 0) {
        PrintError("no password given: use --password-file, or run on a terminal");
        dialog.PressCancel();
        return;
    }
    AnswerOnTerminal(dialog, terminal);
    close(terminal);
}

void TerminalUi::AnswerFromFile(PasswordDialog& dialog) {
    const std::u16string& file = dialog.Request().fileName;
    const bool askedAgain = answeredFile_ == file;
    answeredFile_ = file;
    if (askedAgain || dialog.Shown(DialogControl::kCertificateList)) {
        dialog.PressCancel();
        return;
    }
    if (!filePassword_) {
        SecretText password;
        std::string error;
        if (!ReadPasswordFile(*passwordFile_, password, error)) {
            PrintError(error);
            dialog.PressCancel();
            return;
        }
        filePassword_ = std::move(password);
    }
    dialog.SetPassword(TextOf(*filePassword_));
    dialog.SetConfirmation(TextOf(*filePassword_));
    dialog.PressOk();
    // Still open: the rules refused the password, and have said why.
    if (!dialog.Closed()) dialog.PressCancel();
}

void TerminalUi::AnswerOnTerminal(PasswordDialog& dialog, int terminal) {
    // The heading once for a run of dialogs about the same file in the same form.
    const std::u16string heading = dialog.Text(DialogText::kTitle);
    const std::u16string file = dialog.Request().fileName;
    if (shownHeading_ != heading || shownFile_ != file) {
        WriteLine(terminal, heading);
        if (dialog.Shown(DialogControl::kInformation))
            WriteLine(terminal, dialog.Text(DialogText::kInformation));
        if (dialog.Shown(DialogControl::kPrompt)) {
            // The window shows the file's name on a line of its own; here it follows the prompt.
            const std::u16string prompt = dialog.Text(DialogText::kPrompt);
            WriteLine(terminal,
                      prompt + (prompt.ends_with(u' ') ? u"" : u": ") + dialog.Text(DialogText::kFileName));
        }
        shownHeading_ = heading;
        shownFile_ = file;
    }
    while (!dialog.Closed()) {
        if (dialog.LockoutRunning()) WaitOutLockout(dialog, terminal);
        if (dialog.Shown(DialogControl::kAttempts)) WriteLine(terminal, dialog.Text(DialogText::kAttempts));
        if (dialog.Shown(DialogControl::kCertificateList)) {
            ChooseCertificate(dialog, terminal);
        } else if (AskPasswords(dialog)) {
            dialog.PressOk();
        } else {
            dialog.PressCancel();
        }
    }
}

}  // namespace cli
