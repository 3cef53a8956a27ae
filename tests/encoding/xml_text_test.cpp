/*
 * Checks XmlSafeText, which turns each UTF-16 unit or lone surrogate that XML cannot carry into
 * U+FFFD. Also checks ByteReader, whose reads either take their full size or fail and leave the
 * position unchanged.
 */
#include <gtest/gtest.h>

#include <string>

#include "encoding/byte_reader.h"
#include "encoding/encodings.h"

namespace {

TEST(XmlSafeText, ReplacesWhatXmlCannotCarry) {
    struct Case {
        const char* what;
        std::u16string text;
        std::u16string safe;
    };
    // Tab, line feed and carriage return are the only C0 controls kept. A surrogate is kept only
    // as a high unit followed by a low one.
    const Case cases[] = {
        {"ordinary text", u"Report \u00e9t\u00e9 \u4e2d.txt", u"Report \u00e9t\u00e9 \u4e2d.txt"},
        {"tab, line feed and carriage return stay", u"a\tb\nc\rd", u"a\tb\nc\rd"},
        {"C0 controls", std::u16string(u"a\u0001b\u001fc\u000bd\u000c") + u'\0' + u"e",
         u"a\ufffdb\ufffdc\ufffdd\ufffd\ufffde"},
        {"the two noncharacters", u"x\ufffey\uffff", u"x\ufffdy\ufffd"},
        {"a pair stays", u"\U0001F600", u"\U0001F600"},
        {"lone high surrogate", u"a\xd83d", u"a\ufffd"},
        {"lone low surrogate", u"\xde00z", u"\ufffdz"},
        {"pair in the wrong order", u"\xde00\xd83d", u"\ufffd\ufffd"},
        {"DEL and C1 controls are allowed in XML 1.0", u"\u007f\u0085", u"\u007f\u0085"},
    };
    for (const Case& c : cases) EXPECT_EQ(XmlSafeText(c.text), c.safe) << c.what;
}

TEST(ByteReader, EachReadStatesItsSizeAndFailsWithoutMoving) {
    const uint8_t bytes[] = {0x46, 0x46, 0x45, 0x78, 1, 2, 3};
    ByteReader reader(bytes, sizeof(bytes));
    uint32_t value = 0;
    ASSERT_TRUE(reader.ReadLe32(value));
    // Little-endian: the first byte is the lowest, giving 0x78454646.
    EXPECT_EQ(value, 0x78454646u);
    EXPECT_FALSE(reader.ReadLe32(value)) << "three bytes left";
    EXPECT_EQ(reader.Remaining(), 3u);
    std::span<const uint8_t> rest;
    // Asking for 4 of the 3 bytes fails and moves nothing, so Skip and ReadBytes still see all
    // three.
    EXPECT_FALSE(reader.ReadBytes(4, rest));
    ASSERT_TRUE(reader.Skip(1));
    ASSERT_TRUE(reader.ReadBytes(2, rest));
    EXPECT_EQ(rest[0], 2);
    EXPECT_EQ(reader.Remaining(), 0u);
    // A null buffer offers nothing, whatever length it claims.
    ByteReader none(nullptr, 100);
    EXPECT_FALSE(none.Skip(1));
}

}  // namespace
