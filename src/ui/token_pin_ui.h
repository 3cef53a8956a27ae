#pragma once

#include <string>
#include <string_view>

#include "crypto/secret.h"

// The questions a front end answers when a certificate's private key lives on a smart card or a USB token:
// its PIN, and the report that the token has locked itself. Tests answer with a scripted double.

// What the token tells of the tries its PIN has left before it locks.
enum class PinTriesLeft {
    kUnknown,  // the token does not say, or nothing has gone wrong yet
    kFew,      // a few wrong PINs more lock it
    kLast,     // the next wrong PIN locks it
};

struct TokenPinRequest {
    std::u16string_view tokenLabel;
    bool afterWrongPin = false;  // the PIN given just before was wrong
    PinTriesLeft triesLeft = PinTriesLeft::kUnknown;
};

class TokenPinUi {
  public:
    virtual ~TokenPinUi() = default;

    // Asks for the PIN of the token `request.tokenLabel`; `pin` receives it, without a terminator, in locked
    // memory that wipes itself. False when the user declines.
    virtual bool AskTokenPin(const TokenPinRequest& request, SecretText& pin) = 0;

    // Tells the user that the token refuses every PIN until it is unlocked with its administrator tool.
    virtual void ReportTokenLocked(std::u16string_view tokenLabel) = 0;

    // Tells the user that the token, its PIN given, holds no private key for the certificate
    // `certificateName` it carries: files protected for that certificate do not open with this token.
    virtual void ReportTokenKeyMissing(std::u16string_view certificateName,
                                       std::u16string_view tokenLabel) = 0;
};

// The texts both front ends show: the PIN question (naming the token, and after a wrong PIN saying so with
// what the token tells of its remaining tries, on a line above), and the reports of a locked token and of a
// certificate whose key is not on its token.
[[nodiscard]] std::u16string TokenPinPrompt(const TokenPinRequest& request);
// What the token tells of its remaining tries, as a sentence; empty when it tells nothing.
[[nodiscard]] std::u16string_view TokenTriesText(PinTriesLeft triesLeft);
[[nodiscard]] std::u16string TokenLockedText(std::u16string_view tokenLabel);
[[nodiscard]] std::u16string TokenKeyMissingText(std::u16string_view certificateName,
                                                 std::u16string_view tokenLabel);
