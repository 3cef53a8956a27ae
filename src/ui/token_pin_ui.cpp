#include "ui/token_pin_ui.h"

std::u16string TokenPinPrompt(const TokenPinRequest& request) {
    std::u16string text;
    if (request.afterWrongPin) text += u"The PIN was wrong. ";
    switch (request.triesLeft) {
        case PinTriesLeft::kFew:
            text += u"Only a few tries are left before the token locks. ";
            break;
        case PinTriesLeft::kLast:
            text += u"One more wrong PIN locks the token. ";
            break;
        case PinTriesLeft::kUnknown:
            break;
    }
    text += u"Enter the PIN of the token \"";
    text += request.tokenLabel;
    text += u"\":";
    return text;
}

std::u16string TokenLockedText(std::u16string_view tokenLabel) {
    std::u16string text = u"The token \"";
    text += tokenLabel;
    text += u"\" is locked: its PIN was entered wrongly too many times. Unlock it with the token's "
            u"administrator tool, then try again.";
    return text;
}
