#include "encoding/display_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(DisplayText, EachByteOutsideValidUtf8BecomesOneReplacementCharacter) {
    const struct {
        std::string bytes;
        std::u16string shown;
    } cases[] = {
        {"report.doc", u"report.doc"},
        {"", u""},
        {"caf\xC3\xA9.txt", u"caf\u00E9.txt"},
        {"\xE2\x82\xAC", u"\u20AC"},
        {"\xF0\x9F\x94\x92 lock", u"\U0001F512 lock"},      // above U+FFFF: a surrogate pair
        {"caf\xE9.txt", u"caf\uFFFD.txt"},                  // Latin-1
        {"\x80x", u"\uFFFDx"},                              // a stray continuation byte
        {"\xC0\xAF", u"\uFFFD\uFFFD"},                      // an overlong "/"
        {"\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},            // an overlong "/" in three bytes
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},            // a surrogate written as UTF-8
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
        {"a\xE2\x82", u"a\uFFFD\uFFFD"},                    // cut short at the end
        {"\xE2\x82z", u"\uFFFD\uFFFDz"},                    // cut short by another character
        {"\xFF\xFE", u"\uFFFD\uFFFD"},
        {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
    };
    for (const auto& c : cases) EXPECT_EQ(DisplayText(c.bytes), c.shown) << c.bytes;
}

}  // namespace
