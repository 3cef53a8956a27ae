#include <gtest/gtest.h>

#include <string>

#include "ui/token_pin_ui.h"

namespace {

// The PIN line names the token, and after a wrong PIN says so with what the token tells of its tries.
TEST(TokenPinText, NamesTheTokenAndTellsAWrongPinWithTheTriesLeft) {
    struct Case {
        bool afterWrongPin;
        PinTriesLeft triesLeft;
        std::u16string_view
            told;  // what the line must hold beside the token's name (empty: nothing of wrong)
    };
    const Case cases[] = {
        {false, PinTriesLeft::kUnknown, u""},
        {true, PinTriesLeft::kUnknown, u"wrong"},
        {true, PinTriesLeft::kFew, u"few tries"},
        {true, PinTriesLeft::kLast, u"One more wrong PIN locks"},
    };
    for (const Case& c : cases) {
        const std::u16string line = TokenPinPrompt({u"Work card", c.afterWrongPin, c.triesLeft});
        SCOPED_TRACE(static_cast<int>(c.triesLeft));
        EXPECT_NE(line.find(u"\"Work card\""), std::u16string::npos);
        EXPECT_EQ(line.find(u"wrong") != std::u16string::npos, c.afterWrongPin);
        EXPECT_NE(line.find(c.told), std::u16string::npos);
    }
    const std::u16string locked = TokenLockedText(u"Work card");
    EXPECT_NE(locked.find(u"\"Work card\" is locked"), std::u16string::npos);
}

}  // namespace
