#include "ui/token_pin_ui.h"

std::u16string_view TokenTriesText(PinTriesLeft triesLeft) {
    switch (triesLeft) {
        case PinTriesLeft::kFew:
            return u"Only a few tries are left before the token locks.";
        case PinTriesLeft::kLast:
            return u"One more wrong PIN locks the token.";
        case PinTriesLeft::kUnknown:
            break;
    }
    return {};
}

std::u16string TokenPinPrompt(const TokenPinRequest& request) {
    std::u16string text;
    if (request.afterWrongPin) text += u"The PIN was wrong.";
    if (const std::u16string_view tries = TokenTriesText(request.triesLeft); !tries.empty()) {
        if (!text.empty()) text += u' ';
        text += tries;
    }
    // What went wrong on a line of its own, above the question.
    if (!text.empty()) text += u'\n';
    text += u"Enter the PIN of the token \"";
    text += request.tokenLabel;
    text += u"\":";
    return text;
}

std::u16string TokenLockedText(std::u16string_view tokenLabel) {
    std::u16string text = u"The token \"";
    text += tokenLabel;
    text +=
        u"\" is locked: its PIN was entered wrongly too many times. Unlock it with the token's "
        u"administrator tool, then try again.";
    return text;
}

std::u16string TokenKeyMissingText(std::u16string_view certificateName, std::u16string_view tokenLabel) {
    std::u16string text = u"The token \"";
    text += tokenLabel;
    text += u"\" holds no private key for its certificate \"";
    text += certificateName;
    text += u"\": files protected for that certificate cannot be opened with this token.";
    return text;
}
