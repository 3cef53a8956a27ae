#include "encoding/encodings.h"

#include <gtest/gtest.h>
#include <iconv.h>
#include <openssl/evp.h>

#include <array>
#include <cstring>
#include <ctime>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> Bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

// UTF-8 from glibc's converter: an oracle independent of the code under test.
std::string IconvUtf16ToUtf8(const std::u16string& text) {
    iconv_t converter = iconv_open("UTF-8", "UTF-16LE");
    EXPECT_NE(converter, reinterpret_cast<iconv_t>(-1));
    std::string in(reinterpret_cast<const char*>(text.data()), text.size() * 2);
    std::string out(text.size() * 4, '\0');
    char* inPointer = in.data();
    char* outPointer = out.data();
    size_t inLeft = in.size();
    size_t outLeft = out.size();
    EXPECT_NE(iconv(converter, &inPointer, &inLeft, &outPointer, &outLeft), static_cast<size_t>(-1));
    iconv_close(converter);
    out.resize(out.size() - outLeft);
    return out;
}

// The CRC one bit at a time, straight from its definition: no table.
uint32_t BitwiseCrc32Zero(const std::vector<uint8_t>& data) {
    uint32_t crc = 0;
    for (uint8_t byte : data) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return crc;
}

std::vector<uint8_t> RandomBytes(std::mt19937& random, size_t length) {
    std::vector<uint8_t> bytes(length);
    for (auto& b : bytes) b = static_cast<uint8_t>(random());
    return bytes;
}

}  // namespace

TEST(Utf16ToUtf8, ConvertsCharactersAndEndsAtALoneSurrogate) {
    struct Case {
        std::u16string text;
        std::string utf8;
    };
    const Case cases[] = {
        {u"", ""},
        {u"\u007F", "\x7F"},                     // largest one-byte character
        {u"\u0080", "\xC2\x80"},                 // smallest two-byte character
        {u"\u00E9", "\xC3\xA9"},                 // é
        {u"\u07FF", "\xDF\xBF"},                 // largest two-byte character
        {u"\u0800", "\xE0\xA0\x80"},             // smallest three-byte character
        {u"\u20AC", "\xE2\x82\xAC"},             // €
        {u"\uFFFF", "\xEF\xBF\xBF"},             // largest three-byte character
        {{0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},  // a surrogate pair: U+1F600
        {{0xDBFF, 0xDFFF}, "\xF4\x8F\xBF\xBF"},  // U+10FFFF
        {{'a', 0xD800, 'b'}, "a"},               // a lone surrogate ends the text
        {{'a', 0xDC00}, "a"},                    // a lone surrogate before the terminator
        {{0xDE00, 0xD83D}, "\xF2\x90\x80\xBD"},  // the pair's order is not checked: U+9003D
        {u"x\u00E9\u20AC\U0001F600y", "x\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80y"},  // mixed sizes in one text
    };
    for (const auto& c : cases) {
        std::string utf8 = "junk";
        EXPECT_EQ(Utf16ToUtf8(c.text.c_str(), utf8), kTkOk);
        EXPECT_EQ(utf8, c.utf8) << testing::PrintToString(Bytes(c.utf8));
    }
}

TEST(Utf8ToUtf16, ConvertsWellFormedText) {
    struct Case {
        std::string utf8;
        std::u16string text;
    };
    const Case cases[] = {
        {"", u""},
        {"plain", u"plain"},
        {"\xC3\xA9", u"\u00E9"},
        {"\xE2\x82\xAC", u"\u20AC"},
        {"\xF0\x9F\x98\x80", {0xD83D, 0xDE00}},
        {"\xF4\x8F\xBF\xBF", {0xDBFF, 0xDFFF}},  // U+10FFFF, the largest code point
        {"\xED\xA0\x80", {0xD800}},              // an encoded surrogate passes through as a unit
    };
    for (const auto& c : cases) {
        std::u16string text = u"junk";
        EXPECT_EQ(Utf8ToUtf16(c.utf8.c_str(), text), kTkOk) << c.utf8;
        EXPECT_EQ(text, c.text) << c.utf8;
    }
}

TEST(Utf8ToUtf16, RejectsMalformedTextWithNoOutput) {
    const char* const cases[] = {
        "\xC0\x80",          // overlong NUL
        "\xE0\x9F\xBF",      // overlong U+07FF
        "\xF0\x8F\xBF\xBF",  // overlong U+FFFF
        "\xF4\x90\x80\x80",  // U+110000, beyond UTF-16
        "\xF0\x9F\x98",      // cut short by the terminator
        "a\xC3",             // cut short after good text
        "\xE2\x82x",         // a continuation replaced by an ASCII byte
        "\x80",              // a continuation byte without a lead
        "ok\xBF",            // a stray continuation byte after good text
    };
    for (const char* utf8 : cases) {
        std::u16string text = u"junk";
        EXPECT_EQ(Utf8ToUtf16(utf8, text), kTkNoInput) << testing::PrintToString(Bytes(utf8));
        EXPECT_TRUE(text.empty());
    }
}

TEST(Utf16Utf8, RandomCodePointsMatchIconvAndRoundTrip) {
    std::mt19937 random(20210101);
    // Mostly characters from every encoded size, weighted towards the boundaries between sizes.
    std::uniform_int_distribution<uint32_t> sizeClass(0, 3);
    const uint32_t limits[][2] = {{1, 0x7F}, {0x80, 0x7FF}, {0x800, 0xFFFF}, {0x10000, 0x10FFFF}};
    for (int round = 0; round < 200; ++round) {
        std::u16string text;
        const int length = static_cast<int>(random() % 40);
        for (int i = 0; i < length; ++i) {
            const auto& range = limits[sizeClass(random)];
            uint32_t c = std::uniform_int_distribution<uint32_t>(range[0], range[1])(random);
            if (c >= 0xD800 && c <= 0xDFFF) c = 0xE000;  // surrogates are not code points of their own
            if (c < 0x10000) {
                text += static_cast<char16_t>(c);
            } else {
                text += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
                text += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
            }
        }
        std::string utf8;
        ASSERT_EQ(Utf16ToUtf8(text.c_str(), utf8), kTkOk);
        ASSERT_EQ(utf8, IconvUtf16ToUtf8(text));
        std::u16string back;
        ASSERT_EQ(Utf8ToUtf16(utf8.c_str(), back), kTkOk);
        ASSERT_EQ(back, text);
    }
}

TEST(Encodings, NullArgumentsAreRejected) {
    std::string text = "junk";
    std::u16string wide = u"junk";
    std::vector<uint8_t> bytes = {1};
    const uint8_t one = 0x61;
    EXPECT_EQ(Utf16ToUtf8(nullptr, text), kTkBadArgument);
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(Utf8ToUtf16(nullptr, wide), kTkBadArgument);
    EXPECT_TRUE(wide.empty());
    text = "junk";
    EXPECT_EQ(Base64Encode(nullptr, 1, text), kTkBadArgument);
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(Base64Encode(&one, 0, text), kTkBadArgument);
    EXPECT_EQ(Base64Decode(nullptr, bytes), kTkBadArgument);
    EXPECT_TRUE(bytes.empty());
}

TEST(Base64Encode, PadsShortFinalGroups) {
    struct Case {
        std::vector<uint8_t> data;
        std::string text;
    };
    const Case cases[] = {
        {Bytes("abc"), "YWJj"},
        {Bytes("ab"), "YWI="},
        {Bytes("a"), "YQ=="},
        {{0x00}, "AA=="},
        {{0xFF, 0xFF, 0xFF}, "////"},
        {{0xFB, 0xEF}, "++8="},
        // 16 bytes end in a one-byte group, 32 bytes in a two-byte group.
        {std::vector<uint8_t>(16, 0), "AAAAAAAAAAAAAAAAAAAAAA=="},
        {std::vector<uint8_t>(32, 0xFF), "//////////////////////////////////////////8="},
    };
    for (const auto& c : cases) {
        std::string text;
        EXPECT_EQ(Base64Encode(c.data.data(), c.data.size(), text), kTkOk);
        EXPECT_EQ(text, c.text);
    }
}

TEST(Base64Decode, SkipsWhiteSpaceAndEndsAtPadding) {
    struct Case {
        const char* text;
        std::string data;
    };
    const Case cases[] = {
        {"YWJj", "abc"},
        {"YW Jj\r\n", "abc"},        // white space between and after characters
        {" \t\n\v\f\rYWJj", "abc"},  // every kind of white space before
        {"YWI=", "ab"},
        {"YQ==", "a"},
        {"YQ=x", "a"},  // "=" third ends the value whatever comes fourth
        {"YWJjYWJj", "abcabc"},
        {"YWI=YWJj", "ab"},  // anything after a padded group is ignored
        {"YQ==*not base64*", "a"},
        {"", ""},
        {" \r\n\t", ""},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> data = {1, 2};
        EXPECT_EQ(Base64Decode(c.text, data), kTkOk) << c.text;
        EXPECT_EQ(data, Bytes(c.data)) << c.text;
    }
}

TEST(Base64Decode, RejectsIncompleteGroupsAndForeignCharacters) {
    const char* const cases[] = {
        "YWJ",       // three characters
        "YWJjYQ",    // a complete group, then two characters
        "YWJjY",     // a complete group, then one character
        "YW\nJ \r",  // three characters among white space
        "=WJj",      // "=" first
        "Y=Jj",      // "=" second
        "YW*j",      // outside the alphabet
        "YW-j",      // the URL-safe alphabet is not this one
        "YWJj\x01",  // a control character that is not white space
        "YW\xC3\xA9",
    };
    for (const char* text : cases) {
        std::vector<uint8_t> data = {1, 2};
        EXPECT_EQ(Base64Decode(text, data), kTkBadData) << testing::PrintToString(Bytes(text));
        EXPECT_TRUE(data.empty());
    }
}

TEST(Base64, MatchesOpenSslOverRandomLengths) {
    std::mt19937 random(64);
    for (size_t length = 1; length <= 300; ++length) {
        const std::vector<uint8_t> data = RandomBytes(random, length);
        std::string expected(4 * ((length + 2) / 3) + 1, '\0');
        expected.resize(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(expected.data()), data.data(),
                                        static_cast<int>(length)));

        std::string text;
        ASSERT_EQ(Base64Encode(data.data(), length, text), kTkOk);
        ASSERT_EQ(text, expected) << length;

        std::vector<uint8_t> decoded;
        ASSERT_EQ(Base64Decode(text.c_str(), decoded), kTkOk);
        ASSERT_EQ(decoded, data) << length;

        // OpenSSL counts the padding as zero bytes; drop them before comparing.
        std::vector<uint8_t> openssl(text.size() / 4 * 3);
        const int decodedLength =
            EVP_DecodeBlock(openssl.data(), reinterpret_cast<const unsigned char*>(text.data()),
                            static_cast<int>(text.size()));
        ASSERT_EQ(decodedLength, static_cast<int>(openssl.size()));
        openssl.resize(openssl.size() - (text.size() - text.find_last_not_of('=') - 1));
        ASSERT_EQ(decoded, openssl) << length;
    }
}

TEST(Crc32Zero, KnownValuesAndEmptyInput) {
    const std::vector<uint8_t> digits = Bytes("123456789");
    EXPECT_EQ(Crc32Zero(digits.data(), digits.size()), 0x2DFD2D88u);
    EXPECT_EQ(Crc32Zero(digits.data(), 0), 0u);
    EXPECT_EQ(Crc32Zero(nullptr, 9), 0u);
}

TEST(Crc32Zero, MatchesBitwiseDefinitionOverRandomData) {
    std::mt19937 random(32);
    for (size_t length = 1; length <= 600; length += 1 + length / 8) {
        const std::vector<uint8_t> data = RandomBytes(random, length);
        ASSERT_EQ(Crc32Zero(data.data(), data.size()), BitwiseCrc32Zero(data)) << length;
    }
}

TEST(HexBytes, TwoUppercaseDigitsPerByte) {
    const uint8_t serial[] = {0x00, 0x0A, 0x7B, 0xC4, 0xFF};
    EXPECT_EQ(HexBytes(serial, sizeof serial), "000A7BC4FF");
    EXPECT_EQ(HexBytes(serial, 0), "");
    EXPECT_EQ(HexBytes(nullptr, 3), "");
}

TEST(FormatGmtDate, NewYear2021) {
    std::array<char, kGmtDateSize> text;
    ASSERT_EQ(FormatGmtDate(text, 1609459200), kTkOk);  // 2021-01-01T00:00:00Z
    EXPECT_STREQ(text.data(), "Fri, 01 Jan 2021 00:00:00 GMT");
}

TEST(FormatGmtDate, MatchesStrftimeOverRandomTimes) {
    // In the C locale strftime's %a and %b are the same English abbreviations.
    std::mt19937_64 random(1970);
    std::uniform_int_distribution<std::time_t> when(0, 253402300799);  // up to the end of the year 9999
    for (int round = 0; round < 500; ++round) {
        const std::time_t t = when(random);
        std::tm fields;
        ASSERT_NE(gmtime_r(&t, &fields), nullptr);
        char expected[kGmtDateSize];
        ASSERT_NE(std::strftime(expected, sizeof expected, "%a, %d %b %Y %H:%M:%S GMT", &fields), 0u);
        std::array<char, kGmtDateSize> text;
        ASSERT_EQ(FormatGmtDate(text, t), kTkOk);
        ASSERT_STREQ(text.data(), expected) << t;
    }
}

TEST(FormatGmtDate, CurrentTime) {
    std::array<char, kGmtDateSize> before, now, after;
    ASSERT_EQ(FormatGmtDate(before, std::time(nullptr)), kTkOk);
    ASSERT_EQ(FormatGmtDate(now), kTkOk);
    ASSERT_EQ(FormatGmtDate(after, std::time(nullptr)), kTkOk);
    EXPECT_TRUE(std::strcmp(now.data(), before.data()) == 0 || std::strcmp(now.data(), after.data()) == 0)
        << now.data();
}

TEST(FormatGmtDate, TimeBeyondTheCalendarFails) {
    std::array<char, kGmtDateSize> text;
    text.fill('x');
    EXPECT_EQ(FormatGmtDate(text, std::numeric_limits<std::time_t>::max()), kTkAddFailed);
    EXPECT_STREQ(text.data(), "");
}
