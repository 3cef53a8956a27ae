#include "crypto/group_key.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <string>
#include <vector>

#include "crypto/inner.h"
#include "crypto/random.h"
#include "crypto/shared_context.h"
#include "p256_oracle.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::u16string Utf16(const std::string& ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

TEST(KeyText, DecodesLeastSignificantBitFirst) {
    struct Case {
        const char* text;
        Bytes expected;  // empty: invalid
    };
    const Case cases[] = {
        {"CA", {0x01}},   // C = 1 at bit 0
        {"AC", {0x20}},   // C = 1 at bit 5
        {"AG", {0xA0}},   // G = 5 at bit 5
        {"AQ", {}},       // Q = 13 >= 8: a bit beyond the one output byte
        {"8O", Bytes{}},  // 8 = 28, O = 29 >= 8
        {"8A", {28}},     // "8" is "B"
        {"0A", {29}},     // "O" and "0" alike
        {"OA", {29}},
        {"IA", {30}},  // "I" is "1"
        {"SA", {31}},  // "S" is "5"
        {"bA", {}},    // lower case is not in the alphabet
        {"A", {}},     // 5 bits make no byte
        {"AAA", {}},   // 3, 6, 11 and 14 characters: the last would reach into the one before
        {"AAAAAA", {}},
        {"AAAAAAAAAAA", {}},
        {"AAAAAAAAAAAAAA", {}},
        {"AAAAAAAA", Bytes(5, 0)},  // 40 bits exactly
        {"AAAAAAAAA5", {}},         // 50 bits: the last character's top two bits are beyond the six bytes
    };
    for (const Case& c : cases) EXPECT_EQ(DecodeKeyText(c.text), c.expected) << c.text;
    // Nine characters: the last lies wholly beyond the five bytes and only has to be a valid character.
    EXPECT_EQ(DecodeKeyText("AAAAAAAA5"), Bytes(5, 0));
    EXPECT_TRUE(DecodeKeyText("AAAAAAAAb").empty());
}

TEST(KeyText, FiftyTwoCharactersCarryThirtyTwoBytes) {
    P256Oracle oracle;
    const Bytes x = oracle.RandomScalar();
    std::string text = EncodeKeyText(x.data(), x.size());
    ASSERT_EQ(text.size(), kGroupKeyTextLength);
    EXPECT_EQ(DecodeKeyText(text), x);
    // The last character holds the 256th bit only: values 0 and 1 pass, 2 and more are refused.
    text.back() = 'C';
    EXPECT_EQ(DecodeKeyText(text).size(), 32u);
    text.back() = 'D';
    EXPECT_TRUE(DecodeKeyText(text).empty());
}

// The group's side computed with OpenSSL alone: E from its X by the smaller root, Z = X(d * E),
// KEK = HMAC-SHA-384(Z, 00 01 || "NUVceWrapper")[0:32], RFC 3394 unwrap.
Bytes OpenSslUnwrap(const P256Oracle& oracle, const Bytes& privateScalar, const Bytes& blob) {
    const Bytes ephemeral = oracle.FromXSmallerRoot(Bytes(blob.begin() + 4, blob.begin() + 36));
    const Bytes shared = oracle.Multiply(privateScalar, ephemeral);
    const std::string label = std::string("\x00\x01", 2) + "NUVceWrapper";
    uint8_t mac[48];
    unsigned macLength = 0;
    HMAC(EVP_sha384(), shared.data() + 1, 32, reinterpret_cast<const uint8_t*>(label.data()), label.size(),
         mac, &macLength);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_CIPHER_CTX_set_flags(ctx, EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
    Bytes key(40);
    int length = 0;
    EVP_DecryptInit_ex(ctx, EVP_aes_256_wrap(), nullptr, mac, nullptr);
    const bool ok = EVP_DecryptUpdate(ctx, key.data(), &length, blob.data() + 40, 40) == 1;
    EVP_CIPHER_CTX_free(ctx);
    key.resize(ok ? static_cast<size_t>(length) : 0);
    return key;
}

class GroupWrap : public ::testing::Test {
  protected:
    void SetUp() override {
        privateScalar_ = oracle_.RandomScalar();
        const Bytes point = oracle_.Multiply(privateScalar_);
        text_ = EncodeKeyText(point.data() + 1, 32);
        for (size_t i = 0; i < key_.size(); ++i) key_[i] = static_cast<uint8_t>(3 * i + 1);
    }

    Bytes Wrap() {
        Bytes blob;
        EXPECT_EQ(WrapKeyForGroup(Utf16(text_), key_.data(), blob), kTkOk);
        return blob;
    }

    P256Oracle oracle_;
    Bytes privateScalar_;
    std::string text_;
    Bytes key_ = Bytes(32);
};

TEST_F(GroupWrap, BlobLayoutAndBothSidesUnwrap) {
    const Bytes first = Wrap();
    const Bytes second = Wrap();
    ASSERT_EQ(first.size(), 80u);
    EXPECT_EQ(Bytes(first.begin(), first.begin() + 4), Bytes({0x20, 0, 0, 0}));
    EXPECT_EQ(Bytes(first.begin() + 36, first.begin() + 40), Bytes({0x28, 0, 0, 0}));
    EXPECT_NE(first, second) << "a fresh ephemeral key every time";
    for (const Bytes& blob : {first, second}) {
        EXPECT_EQ(OpenSslUnwrap(oracle_, privateScalar_, blob), key_);
        Bytes key(32);
        ASSERT_EQ(UnwrapKeyForGroup(privateScalar_.data(), blob.data(), blob.size(), key.data()), kTkOk);
        EXPECT_EQ(key, key_);
    }
}

TEST_F(GroupWrap, OurKeyPairsWork) {
    uint8_t privateScalar[32];
    std::string text;
    ASSERT_EQ(NewGroupKey(privateScalar, text), kTkOk);
    ASSERT_EQ(text.size(), kGroupKeyTextLength);
    // The text is the X of d * G.
    const Bytes point = oracle_.Multiply(Bytes(privateScalar, privateScalar + 32));
    EXPECT_EQ(DecodeKeyText(text), Bytes(point.begin() + 1, point.begin() + 33));
    Bytes blob;
    ASSERT_EQ(WrapKeyForGroup(Utf16(text), key_.data(), blob), kTkOk);
    Bytes key(32);
    ASSERT_EQ(UnwrapKeyForGroup(privateScalar, blob.data(), blob.size(), key.data()), kTkOk);
    EXPECT_EQ(key, key_);
}

TEST_F(GroupWrap, TextsThatDoNotImport) {
    const Bytes x = oracle_.XWithoutPoint();
    Bytes blob(5, 0xAA);
    EXPECT_EQ(WrapKeyForGroup(Utf16(EncodeKeyText(x.data(), 32)), key_.data(), blob), kTkKeyImportFailed);
    EXPECT_TRUE(blob.empty());
    std::string lower = text_;
    lower[0] = 'a';
    EXPECT_EQ(WrapKeyForGroup(Utf16(lower), key_.data(), blob), kTkKeyImportFailed);
    EXPECT_EQ(WrapKeyForGroup(u"ACDE", key_.data(), blob), kTkKeyImportFailed) << "not 32 bytes";
    std::u16string accented = Utf16(text_);
    accented[3] = u'É';
    EXPECT_EQ(WrapKeyForGroup(accented, key_.data(), blob), kTkKeyImportFailed);
    EXPECT_EQ(WrapKeyForGroup(Utf16(text_), nullptr, blob), kTkBadArgument);
}

TEST_F(GroupWrap, MalformedBlobsAreRefused) {
    const Bytes blob = Wrap();
    Bytes key(32, 0);
    auto unwrap = [&](Bytes damaged, const Bytes& scalar) {
        return UnwrapKeyForGroup(scalar.data(), damaged.data(), damaged.size(), key.data());
    };
    Bytes shortBlob(blob.begin(), blob.end() - 1);
    Bytes wrongLength = blob;
    wrongLength[0] = 0x21;
    Bytes wrongWrapLength = blob;
    wrongWrapLength[36] = 0x20;
    Bytes tampered = blob;
    tampered[60] ^= 1;
    Bytes noPoint = blob;
    std::fill(noPoint.begin() + 4, noPoint.begin() + 36, 0xFF);  // X above p
    const Bytes zero(32, 0);
    const Bytes order = oracle_.Order();
    EXPECT_EQ(unwrap(shortBlob, privateScalar_), kTkBadData);
    EXPECT_EQ(unwrap(wrongLength, privateScalar_), kTkBadData);
    EXPECT_EQ(unwrap(wrongWrapLength, privateScalar_), kTkBadData);
    EXPECT_EQ(unwrap(tampered, privateScalar_), kTkBadData);
    EXPECT_EQ(unwrap(noPoint, privateScalar_), kTkKeyCheckFailed);
    EXPECT_EQ(unwrap(blob, oracle_.RandomScalar()), kTkBadData) << "another group's key";
    EXPECT_EQ(unwrap(blob, zero), kTkBadArgument);
    EXPECT_EQ(unwrap(blob, order), kTkBadArgument);
    EXPECT_EQ(key, Bytes(32, 0)) << "no key on any failure";
}

}  // namespace
