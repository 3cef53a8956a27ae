/*
 * Checks the container key routines against OpenSSL's SHA-1, SHA-256 and AES-256-ECB.
 * ContainerDigest turns input bytes into up to 32 or 40 bytes, depending on its mode; WrapFileKey
 * encrypts a file key under the digest of a password's UTF-16LE bytes; and UnwrapFileKey reverses
 * that and accepts the result only when a digest of the recovered key matches a check value. The
 * helpers below rebuild each expected result from its definition, so each test compares the
 * routines to an independent computation.
 */
#include "crypto/container_key.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Sha256(const Bytes& data) {
    Bytes digest(32);
    SHA256(data.data(), data.size(), digest.data());
    return digest;
}

Bytes Sha1(const Bytes& data) {
    Bytes digest(20);
    SHA1(data.data(), data.size(), digest.data());
    return digest;
}

// Returns whatever ContainerDigest wrote, after checking that it succeeded for the requested
// length.
Bytes Digest(uint32_t mode, const Bytes& data, size_t length) {
    Bytes out(length);
    EXPECT_EQ(ContainerDigest(mode, data.data(), data.size(), out.data(), out.size()), kTkOk);
    return out;
}

// Writes the low byte first for each 16-bit unit; characters outside the BMP are already surrogate
// pairs in a u16string.
Bytes Utf16LeBytes(const std::u16string& text) {
    Bytes bytes;
    for (char16_t unit : text) {
        bytes.push_back(static_cast<uint8_t>(unit));
        bytes.push_back(static_cast<uint8_t>(unit >> 8));
    }
    return bytes;
}

// A single unpadded pass; the keys used here are 16 or 32 bytes, whole AES blocks, so the update
// call produces all of the output.
Bytes AesEcb(const EVP_CIPHER* cipher, const Bytes& key, const Bytes& data) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    Bytes out(data.size());
    int length = 0;
    EVP_EncryptInit_ex(ctx, cipher, nullptr, key.data(), nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, out.data(), &length, data.data(), static_cast<int>(data.size()));
    EVP_CIPHER_CTX_free(ctx);
    return out;
}

TEST(ContainerDigest, Sha256ModeIsATruncatedSha256) {
    const Bytes data = {'k', 'e', 'y', 0, 1, 2};
    EXPECT_EQ(Digest(kContainerDigestSha256, data, 32), Sha256(data));
    const Bytes full = Sha256(data);
    // A shorter output is a prefix of the full digest: 16 bytes are the first 16 of SHA-256.
    EXPECT_EQ(Digest(kContainerDigestSha256, data, 16), Bytes(full.begin(), full.begin() + 16));
}

TEST(ContainerDigest, SplitSha1ModeInsertsTheBlockNumberBetweenTheHalves) {
    const Bytes data = {'a', 'b', 'c', 'd', 'e', 'f', 'g'};  // halves "abc" and "defg"
    Bytes expected;
    for (uint8_t block : {0, 1}) {
        // Each output block is SHA-1 over the first half, the block number as four little-endian
        // bytes, and the second half; blocks 0 and 1 together give 40 bytes.
        const Bytes message = {'a', 'b', 'c', block, 0, 0, 0, 'd', 'e', 'f', 'g'};
        const Bytes digest = Sha1(message);
        expected.insert(expected.end(), digest.begin(), digest.end());
    }
    EXPECT_EQ(Digest(kContainerDigestSha1Split, data, 40), expected);
    EXPECT_EQ(Digest(kContainerDigestSha1Split, data, 16), Bytes(expected.begin(), expected.begin() + 16));
    // An unrecognised mode value, 7, yields the same bytes as the split SHA-1 mode.
    EXPECT_EQ(Digest(7, data, 32), Bytes(expected.begin(), expected.begin() + 32))
        << "any mode but 2 is mode 1";
    // A one-byte input has an empty first half: SHA-1(counter || byte).
    const Bytes single = {'z'};
    EXPECT_EQ(Digest(kContainerDigestSha1Split, single, 20), Sha1({0, 0, 0, 0, 'z'}));
}

TEST(ContainerDigest, RefusesLengthsOutsideTheMode) {
    uint8_t out[41];
    const uint8_t data[1] = {1};
    // Beyond 32 bytes in SHA-256 mode or 40 in split SHA-1 mode, a zero length, or a null output,
    // the call is refused.
    EXPECT_EQ(ContainerDigest(kContainerDigestSha256, data, 1, out, 33), kTkBadArgument);
    EXPECT_EQ(ContainerDigest(kContainerDigestSha1Split, data, 1, out, 41), kTkBadArgument);
    EXPECT_EQ(ContainerDigest(kContainerDigestSha256, data, 1, out, 0), kTkBadArgument);
    EXPECT_EQ(ContainerDigest(kContainerDigestSha256, data, 1, nullptr, 16), kTkBadArgument);
}

// A 32-byte file key is AES-256-ECB encrypted under the container digest of the password's UTF-16LE bytes.
TEST(FileKey, WrapMatchesItsDefinition) {
    const std::u16string password = u"pässwörd€";
    Bytes fileKey(32);
    // The key bytes run 0xF0, 0xEF, 0xEE and so on, so no two are equal.
    for (size_t i = 0; i < fileKey.size(); ++i) fileKey[i] = static_cast<uint8_t>(0xF0 - i);
    for (uint32_t mode : {kContainerDigestSha1Split, kContainerDigestSha256}) {
        Bytes wrapped(32);
        ASSERT_EQ(WrapFileKey(mode, password, fileKey.data(), 32, wrapped.data()), kTkOk);
        // The wrapping key is the 32-byte digest of the password's UTF-16LE bytes in the same
        // mode.
        const Bytes wrappingKey = Digest(mode, Utf16LeBytes(password), 32);
        EXPECT_EQ(wrapped, AesEcb(EVP_aes_256_ecb(), wrappingKey, fileKey)) << mode;
    }
}

TEST(FileKey, UnwrapChecksTheKeyCheckValue) {
    const std::u16string password = u"secret";
    struct Case {
        uint32_t mode;
        size_t keyLength;
        size_t checkLength;
    };
    for (const Case& c : {Case{kContainerDigestSha256, 32, 32}, Case{kContainerDigestSha256, 32, 16},
                          Case{kContainerDigestSha1Split, 32, 32}, Case{kContainerDigestSha256, 16, 32},
                          Case{kContainerDigestSha1Split, 16, 16}}) {
        const Bytes fileKey(c.keyLength, 0x3C);
        // The check value is the digest of the plain file key, 16 or 32 bytes long, in the mode
        // under test.
        const Bytes check = Digest(c.mode, fileKey, c.checkLength);
        Bytes wrapped(c.keyLength);
        ASSERT_EQ(WrapFileKey(c.mode, password, fileKey.data(), c.keyLength, wrapped.data()), kTkOk);

        Bytes recovered(c.keyLength);
        ASSERT_EQ(UnwrapFileKey(c.mode, password, wrapped.data(), c.keyLength, check.data(), check.size(),
                                recovered.data()),
                  kTkOk)
            << c.mode << "/" << c.keyLength;
        EXPECT_EQ(recovered, fileKey);

        Bytes untouched(c.keyLength, 0);
        // A password that differs only in case gives a different wrapping key, so the check fails
        // with kTkBadData and the output keeps its zeros.
        EXPECT_EQ(UnwrapFileKey(c.mode, u"Secret", wrapped.data(), c.keyLength, check.data(), check.size(),
                                untouched.data()),
                  kTkBadData);
        EXPECT_EQ(untouched, Bytes(c.keyLength, 0)) << "a wrong password yields no key";
    }
}

TEST(FileKey, RefusesOtherKeyLengths) {
    uint8_t key[24] = {}, out[24];
    // Only 16-byte and 32-byte keys are accepted; 24 is refused by both wrap and unwrap.
    EXPECT_EQ(WrapFileKey(kContainerDigestSha256, u"pw", key, 24, out), kTkBadArgument);
    EXPECT_EQ(UnwrapFileKey(kContainerDigestSha256, u"pw", key, 24, key, 16, out), kTkBadArgument);
}

}  // namespace
