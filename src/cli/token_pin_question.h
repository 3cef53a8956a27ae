#pragma once

#include <optional>
#include <set>
#include <string>

#include "crypto/secret.h"
#include "ui/token_pin_ui.h"

// cvault's answers to the token PIN question: from a PIN file (`pinFile`, "-" for standard input), or without
// one on the terminal with echo off.
//
// The file holds one PIN, read once when first needed. It answers a token's first question; once the token
// has called it wrong, every later question for that token is declined, so that a wrong PIN in a file ends
// the command instead of using up the token's tries. The terminal is asked every time: the user sees the
// token's warnings and may decline.
namespace cli {

class TokenPinQuestion : public TokenPinUi {
  public:
    explicit TokenPinQuestion(std::optional<std::string> pinFile) : pinFile_(std::move(pinFile)) {}

    bool AskTokenPin(const TokenPinRequest& request, SecretText& pin) override;
    // One error line on standard error.
    void ReportTokenLocked(std::u16string_view tokenLabel) override;
    void ReportTokenKeyMissing(std::u16string_view certificateName, std::u16string_view tokenLabel) override;

  private:
    bool AnswerFromFile(const TokenPinRequest& request, SecretText& pin);

    std::optional<std::string> pinFile_;
    bool fileRead_ = false;               // tried once, whether it held a PIN or not
    std::optional<SecretText> filePin_;   // until it is given to the first token that asks
    std::set<std::u16string> refusedBy_;  // the tokens that called the file's PIN wrong
};

}  // namespace cli
