/*
 * Builds the PIN question and the token reports from the string table. TokenPinPrompt puts the
 * wrong-PIN sentence and the tries sentence from TokenTriesText (empty for kUnknown) on one line
 * above the question naming the token. When neither sentence applies, the question stands alone
 * with no blank line above it.
 */
#include "ui/token_pin_ui.h"

#include "ui/string_table.h"

std::u16string_view TokenTriesText(PinTriesLeft triesLeft) {
    switch (triesLeft) {
        case PinTriesLeft::kFew:
            return StringText(str::kTokenFewTries);
        case PinTriesLeft::kLast:
            return StringText(str::kTokenLastTry);
        case PinTriesLeft::kUnknown:
            break;
    }
    return {};
}

std::u16string TokenPinPrompt(const TokenPinRequest& request) {
    std::u16string text;
    if (request.afterWrongPin) text += StringText(str::kTokenPinWrong);
    if (const std::u16string_view tries = TokenTriesText(request.triesLeft); !tries.empty()) {
        // A space joins the two sentences only when both are present, so neither sentence alone
        // gets a leading space.
        if (!text.empty()) text += u' ';
        text += tries;
    }
    // What went wrong on a line of its own, above the question.
    if (!text.empty()) text += u'\n';
    return text + FormatString(str::kTokenPinPrompt, {request.tokenLabel});
}

std::u16string TokenLockedText(std::u16string_view tokenLabel) {
    return FormatString(str::kTokenLocked, {tokenLabel});
}

std::u16string TokenKeyMissingText(std::u16string_view certificateName, std::u16string_view tokenLabel) {
    // The format takes the token label first and the certificate name second, the reverse of this
    // function's parameter order.
    return FormatString(str::kTokenKeyMissing, {tokenLabel, certificateName});
}
