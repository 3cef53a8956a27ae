#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ui/key_passphrase_ui.h"

// Where cvault takes a password from: the first line of a file ("-" for standard input), or the terminal with
// echo off. The text is UTF-8 with its line end dropped.

namespace cli {

// The first line of `path` (standard input for "-"); nothing when it cannot be read.
[[nodiscard]] std::optional<std::string> ReadPasswordFile(const std::string& path, std::string& error);

// Asks on the terminal with echo off; with `confirm` asks twice and requires the same answer. Nothing when
// there is no terminal or the answers differ.
[[nodiscard]] std::optional<std::string> AskPassword(bool confirm, std::string& error);

// Asks on the terminal with echo off after `prompt`; nothing when there is no terminal.
[[nodiscard]] std::optional<std::string> AskSecret(const std::string& prompt, std::string& error);

// Answers the certificate layer's passphrase questions from a password file (`passwordFile`, read once) or,
// without one, on the terminal.
class PassphraseQuestion : public KeyPassphraseUi {
  public:
    explicit PassphraseQuestion(std::optional<std::string> passwordFile = std::nullopt)
        : passwordFile_(std::move(passwordFile)) {}
    bool AskKeyPassphrase(std::u16string_view keyName, std::u16string& passphrase) override;

  private:
    std::optional<std::string> passwordFile_;
    bool fileUsed_ = false;
};

// Overwrites the text before it is dropped.
void WipeText(std::string& text);

}  // namespace cli
