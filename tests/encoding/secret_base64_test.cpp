#include "encoding/secret_base64.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Decoded(const std::string& text, TkStatus expected = kTkOk) {
    SecretBytes out;
    EXPECT_EQ(Base64DecodeSecret(text.data(), text.size(), out), expected) << text;
    return Bytes(out.begin(), out.end());
}

// Texts made by OpenSSL's encoder decode to what OpenSSL's decoder gives, less the zero bytes it counts for
// the padding: every length mod 3 and every character of the alphabet comes through.
TEST(Base64DecodeSecret, AgreesWithOpenSslOverRandomData) {
    std::mt19937 random(2024);
    for (size_t length = 1; length <= 200; ++length) {
        Bytes data(length);
        for (auto& b : data) b = static_cast<uint8_t>(random());
        std::string text(4 * ((length + 2) / 3) + 1, '\0');
        text.resize(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), data.data(),
                                    static_cast<int>(length)));
        Bytes openssl(text.size() / 4 * 3);
        ASSERT_EQ(EVP_DecodeBlock(openssl.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size())),
                  static_cast<int>(openssl.size()));
        openssl.resize(openssl.size() - (text.size() - text.find_last_not_of('=') - 1));
        ASSERT_EQ(Decoded(text), openssl) << text;
        ASSERT_EQ(Decoded(text), data);
    }
}

// A character outside the alphabet anywhere is refused, as OpenSSL refuses it.
TEST(Base64DecodeSecret, RefusesForeignCharactersAsOpenSslDoes) {
    const std::string good = "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZWY=";  // a key-sized text
    for (const char foreign : {'-', '_', '*', '.', ' ', '\n', '\x80', '\xff', '\0', '@', '[', '`', '{'}) {
        for (const size_t position : {size_t{0}, size_t{17}, good.size() - 2}) {
            std::string text = good;
            text[position] = foreign;
            unsigned char sink[64];
            // OpenSSL trims white space at the ends; inside a text it refuses it as we do.
            if (position != 0 && position != good.size() - 2) {
                EXPECT_EQ(EVP_DecodeBlock(sink, reinterpret_cast<const unsigned char*>(text.data()),
                                          static_cast<int>(text.size())),
                          -1)
                    << int(foreign);
            }
            Decoded(text, kTkBadData);
        }
    }
}

TEST(Base64DecodeSecret, PaddingOnlyAtTheEnd) {
    struct Case {
        const char* text;
        TkStatus status;
        Bytes bytes;
    };
    const Case cases[] = {
        {"TWFu", kTkOk, {'M', 'a', 'n'}},
        {"TWE=", kTkOk, {'M', 'a'}},
        {"TQ==", kTkOk, {'M'}},
        {"TWFuTQ==", kTkOk, {'M', 'a', 'n', 'M'}},
        {"T=E=", kTkBadData, {}},      // "=" before the last two characters
        {"TW=u", kTkBadData, {}},      // "=" third without "=" fourth
        {"TQ==TWFu", kTkBadData, {}},  // padding in a group that is not the last
        {"====", kTkBadData, {}},
        {"TWF", kTkBadData, {}},  // not whole groups
        {"", kTkBadData, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(Decoded(c.text, c.status), c.bytes) << c.text;
    SecretBytes out;
    EXPECT_EQ(Base64DecodeSecret(nullptr, 4, out), kTkBadArgument);
}

}  // namespace
