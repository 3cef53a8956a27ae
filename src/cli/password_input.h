#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "crypto/secret.h"
#include "ui/key_passphrase_ui.h"

// Where cvault takes a password from: the first line of a file ("-" for standard input), or the terminal with
// echo off. The line is read into locked memory of a fixed size that is wiped when freed, so no copy of it is
// ever left behind; its line end is dropped and it is returned as UTF-16. A line longer than a password may
// be is refused, never cut.
//
// While a prompt waits, every signal that would end the program (SIGHUP, SIGINT, SIGTERM, SIGALRM, ...) and
// SIGTSTP put the terminal back before they take effect: the program then ends as the signal ends it, or
// after a stop the question is asked again. A terminal whose echo cannot be turned off is not asked on.

namespace cli {

// The first line of `path` (standard input for "-"). `what` names the secret in the messages ("password",
// "PIN").
[[nodiscard]] bool ReadPasswordFile(const std::string& path, SecretText& password, std::string& error,
                                    const std::string& what = "password");

// Asks on the terminal after `prompt`; `what` names the secret in the messages.
[[nodiscard]] bool AskSecret(const std::string& prompt, SecretText& answer, std::string& error,
                             const std::string& what = "password");

// The text of a password as the formats and the rules take it.
[[nodiscard]] inline std::u16string_view TextOf(const SecretText& password) {
    return {password.data(), password.size()};
}

// Answers the certificate layer's passphrase questions from a password file (`passwordFile`, read once) or,
// without one, on the terminal.
class PassphraseQuestion : public KeyPassphraseUi {
  public:
    explicit PassphraseQuestion(std::optional<std::string> passwordFile = std::nullopt)
        : passwordFile_(std::move(passwordFile)) {}
    bool AskKeyPassphrase(std::u16string_view keyName, SecretText& passphrase) override;

  private:
    std::optional<std::string> passwordFile_;
    bool fileUsed_ = false;
};

}  // namespace cli
