/*
 * Tests the toolkit's key derivation through TkDeriveKey, both PBKDF2 and an HMAC counter KDF, and
 * its AES key wrap and unwrap. Derive passes the shared context and fills its whole output vector,
 * so each test chooses the output length by sizing that vector. Results are checked against vector
 * files and against OpenSSL's PKCS5_PBKDF2_HMAC, HMAC and AES wrap ciphers on the same random
 * inputs. The remaining tests pin down how the parameter word is read, the size limits, the
 * padding, and what the outputs hold after a failure.
 */
#include "crypto/kdf.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <random>
#include <vector>

#include "common/vector_file.h"
#include "crypto/hash.h"
#include "crypto/shared_context.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes RandomBytes(std::mt19937& generator, size_t length) {
    Bytes bytes(length);
    for (auto& b : bytes) b = static_cast<uint8_t>(generator());
    return bytes;
}

// Only SHA-256 and SHA-384 are used in this file; any other id maps to SHA-384.
const EVP_MD* OpenSslDigest(uint32_t hashId) {
    return hashId == kTkHashSha256 ? EVP_sha256() : EVP_sha384();
}

Bytes OpenSslHmac(uint32_t hashId, const Bytes& key, const Bytes& message) {
    Bytes mac(EVP_MAX_MD_SIZE);
    unsigned length = 0;
    HMAC(OpenSslDigest(hashId), key.data(), static_cast<int>(key.size()), message.data(), message.size(),
         mac.data(), &length);
    mac.resize(length);
    return mac;
}

// The salt argument also carries the counter KDF's fixed input, and parameter is the iteration
// count for PBKDF2 or the counter format for the counter KDF.
TkStatus Derive(uint32_t function, uint32_t hashId, uint32_t parameter, const Bytes& salt,
                const Bytes& secret, Bytes& out) {
    return TkDeriveKey(SharedToolkitContext(), function, hashId, parameter, salt.data(), salt.size(),
                       secret.data(), secret.size(), out.data(), out.size());
}

TEST(Pbkdf2, PublishedVectors) {
    for (const auto& record : ReadVectorFile("pbkdf2_sha256.txt")) {
        // The output is sized to the expected key, so exactly the length the file lists is
        // requested.
        Bytes key(record.Bytes("Key").size());
        ASSERT_EQ(Derive(kTkKdfPbkdf2, kTkHashSha256, static_cast<uint32_t>(record.Number("Iterations")),
                         record.Bytes("Salt"), record.Bytes("Password"), key),
                  kTkOk);
        EXPECT_EQ(key, record.Bytes("Key")) << record.Where();
    }
}

TEST(Pbkdf2, MatchesOpenSsl) {
    std::mt19937 generator(7);
    for (uint32_t hashId : {kTkHashSha256, kTkHashSha384}) {
        for (int round = 0; round < 12; ++round) {
            // Secrets up to past the block size (hashed first), outputs up to several partial blocks.
            const Bytes secret = RandomBytes(generator, generator() % 200);
            // The salt has at least one byte because an empty salt is refused, as ArgumentErrors
            // shows.
            const Bytes salt = RandomBytes(generator, 1 + generator() % 40);
            const uint32_t iterations = 1 + generator() % 50;
            // Outputs span several digest blocks and usually end in a partial one; 100 bytes with
            // SHA-256, for example, take four 32-byte blocks and keep 4 bytes of the last.
            Bytes ours(1 + generator() % 150);
            ASSERT_EQ(Derive(kTkKdfPbkdf2, hashId, iterations, salt, secret, ours), kTkOk);
            Bytes theirs(ours.size());
            ASSERT_EQ(PKCS5_PBKDF2_HMAC(
                          reinterpret_cast<const char*>(secret.data()), static_cast<int>(secret.size()),
                          salt.data(), static_cast<int>(salt.size()), static_cast<int>(iterations),
                          OpenSslDigest(hashId), static_cast<int>(theirs.size()), theirs.data()),
                      1);
            EXPECT_EQ(ours, theirs) << "hash " << hashId << " round " << round;
        }
    }
}

TEST(Pbkdf2, IterationArgument) {
    const Bytes salt = {1, 2, 3, 4};
    const Bytes secret = {'p', 'w'};
    auto derive = [&](uint32_t parameter) {
        Bytes out(32);
        EXPECT_EQ(Derive(kTkKdfPbkdf2, kTkHashSha256, parameter, salt, secret, out), kTkOk) << parameter;
        return out;
    };
    EXPECT_EQ(derive(kTkPbkdf2PowerOfTwo | 3), derive(8));  // 2^3 iterations
    EXPECT_EQ(derive(0), derive(1));                        // a count of 0 runs once
    // Exponent 32 is refused; 2^32 iterations do not fit a 32-bit count.
    Bytes out(32);
    EXPECT_EQ(Derive(kTkKdfPbkdf2, kTkHashSha256, kTkPbkdf2PowerOfTwo | 32, salt, secret, out),
              kTkBadArgument);
}

TEST(Pbkdf2, ArgumentErrors) {
    TkContext* context = SharedToolkitContext();
    const uint8_t salt[4] = {1, 2, 3, 4};
    const uint8_t secret[2] = {'p', 'w'};
    uint8_t out[32];
    struct Case {
        const char* what;
        uint32_t function;
        uint32_t hash;
        const uint8_t* salt;
        size_t saltLength;
        uint8_t* out;
        size_t outLength;
        TkStatus expected;
    };
    // Null salt or output pointers give no-output-buffer, while zero lengths with valid pointers
    // give bad-argument, so the pointer checks and the length checks report different statuses.
    const Case cases[] = {
        {"SHA-1 is not a derivation hash", kTkKdfPbkdf2, kTkHashSha1, salt, 4, out, 32, kTkBadArgument},
        {"Checksum16 is not either", kTkKdfPbkdf2, kTkHashChecksum16, salt, 4, out, 32, kTkBadArgument},
        {"unknown function", 4, kTkHashSha256, salt, 4, out, 32, kTkBadArgument},
        {"no salt", kTkKdfPbkdf2, kTkHashSha256, nullptr, 4, out, 32, kTkNoOutputBuffer},
        {"no output", kTkKdfPbkdf2, kTkHashSha256, salt, 4, nullptr, 32, kTkNoOutputBuffer},
        {"empty salt", kTkKdfPbkdf2, kTkHashSha256, salt, 0, out, 32, kTkBadArgument},
        {"empty output", kTkKdfPbkdf2, kTkHashSha256, salt, 4, out, 0, kTkBadArgument},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(
            TkDeriveKey(context, c.function, c.hash, 1, c.salt, c.saltLength, secret, 2, c.out, c.outLength),
            c.expected)
            << c.what;
    }
    // A copy of the shared context with its disabled flag set is refused, and the shared context
    // itself stays enabled for the other tests.
    TkContext disabled = *context;
    disabled.disabled = 1;
    EXPECT_EQ(TkDeriveKey(&disabled, kTkKdfPbkdf2, kTkHashSha256, 1, salt, 4, secret, 2, out, 32),
              kTkBadArgument);
}

// The counter KDF against its definition computed with OpenSSL's HMAC:
// K(i) = HMAC(secret, fixed[0:p] || [i]_r || fixed[p:]).
TEST(CounterKdf, MatchesDefinition) {
    std::mt19937 generator(11);
    for (uint32_t hashId : {kTkHashSha256, kTkHashSha384}) {
        for (int round = 0; round < 16; ++round) {
            const Bytes secret = RandomBytes(generator, 1 + generator() % 150);
            const Bytes fixed = RandomBytes(generator, generator() % 40);
            const size_t width = 1 + generator() % 4;
            // position runs from 0 to fixed.size() inclusive, so the counter may also follow all
            // of the fixed bytes.
            const size_t position = generator() % (fixed.size() + 1);
            // The format holds the counter width minus one in its low two bits and the counter's
            // byte offset above them; width 2 at position 5 gives (5 << 2) | 1 = 21.
            const uint32_t format = static_cast<uint32_t>((position << 2) | (width - 1));
            Bytes ours(1 + generator() % 200);
            ASSERT_EQ(Derive(kTkKdfCounter, hashId, format, fixed, secret, ours), kTkOk);

            Bytes expected;
            // Blocks are numbered from 1 and appended until they cover the output, and the excess
            // of the last block is then cut off.
            for (uint32_t i = 1; expected.size() < ours.size(); ++i) {
                Bytes message(fixed.begin(), fixed.begin() + static_cast<long>(position));
                // Writes i big-endian in width bytes, most significant first; for i = 258 and
                // width 2 this appends 0x01 0x02.
                for (size_t k = width; k-- > 0;) message.push_back(static_cast<uint8_t>(i >> (8 * k)));
                message.insert(message.end(), fixed.begin() + static_cast<long>(position), fixed.end());
                const Bytes block = OpenSslHmac(hashId, secret, message);
                expected.insert(expected.end(), block.begin(), block.end());
            }
            expected.resize(ours.size());
            EXPECT_EQ(ours, expected) << "width " << width << " position " << position;
        }
    }
}

TEST(CounterKdf, Limits) {
    const Bytes fixed = {'N', 'U', 'V'};
    const Bytes secret = {1, 2, 3};
    // A one-byte counter numbers at most 255 blocks of 32 bytes.
    Bytes most(255 * 32);
    // Format 0 is a one-byte counter at offset 0, so 255 blocks of 32 bytes is the largest
    // request, and one more byte would need a 256th block.
    EXPECT_EQ(Derive(kTkKdfCounter, kTkHashSha256, 0, fixed, secret, most), kTkOk);
    Bytes oneMore(255 * 32 + 1);
    EXPECT_EQ(Derive(kTkKdfCounter, kTkHashSha256, 0, fixed, secret, oneMore), kTkRequestTooLarge);
    // Format 1: a two-byte counter in front of the fixed input; 65536 blocks are too many.
    Bytes tooMany(65536 * 32);
    EXPECT_EQ(Derive(kTkKdfCounter, kTkHashSha256, 1, fixed, secret, tooMany), kTkRequestTooLarge);
    // The counter cannot sit past the end of the fixed input.
    Bytes out(32);
    EXPECT_EQ(Derive(kTkKdfCounter, kTkHashSha256, (4 << 2), fixed, secret, out), kTkBadArgument);
    // Position 3 equals the fixed input's length, so the counter goes right after the fixed bytes
    // and is accepted.
    EXPECT_EQ(Derive(kTkKdfCounter, kTkHashSha256, (3 << 2), fixed, secret, out), kTkOk);
}

Bytes Wrap(const Bytes& kek, const Bytes& data, TkStatus expected = kTkOk) {
    // Sixteen spare bytes cover the 8-byte integrity block plus up to 7 bytes of zero padding, for
    // example 33 bytes in and 48 out; after a failure the result is emptied, so only the status is
    // checked.
    Bytes out(data.size() + 16);
    size_t length = out.size();
    EXPECT_EQ(TkAesKeyWrap(SharedToolkitContext(), kek.data(), kek.size(), data.data(), data.size(),
                           out.data(), &length),
              expected);
    out.resize(expected == kTkOk ? length : 0);
    return out;
}

TEST(AesKeyWrap, PublishedVectors) {
    for (const auto& record : ReadVectorFile("aes_key_wrap.txt")) {
        const Bytes kek = record.Bytes("Kek");
        EXPECT_EQ(Wrap(kek, record.Bytes("Data")), record.Bytes("Wrapped")) << record.Where();
        if (kek.size() != 32) continue;  // unwrap is AES-256 only
        const Bytes wrapped = record.Bytes("Wrapped");
        // Unwrapping yields 8 bytes less than the wrapped input.
        Bytes data(wrapped.size() - 8);
        size_t length = data.size();
        ASSERT_EQ(TkAesKeyUnwrap(SharedToolkitContext(), kek.data(), wrapped.data(), wrapped.size(),
                                 data.data(), &length),
                  kTkOk);
        EXPECT_EQ(data, record.Bytes("Data")) << record.Where();
    }
}

TEST(AesKeyWrap, MatchesOpenSsl) {
    std::mt19937 generator(3);
    for (size_t kekLength : {16, 24, 32}) {
        for (size_t blocks = 2; blocks <= 6; ++blocks) {
            const Bytes kek = RandomBytes(generator, kekLength);
            // The data lengths, 16 to 48 bytes, are whole 8-byte blocks, so padding never comes
            // into these comparisons.
            const Bytes data = RandomBytes(generator, 8 * blocks);
            const EVP_CIPHER* cipher = kekLength == 16   ? EVP_aes_128_wrap()
                                       : kekLength == 24 ? EVP_aes_192_wrap()
                                                         : EVP_aes_256_wrap();
            EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
            // OpenSSL initialises its wrap ciphers only when this flag is set on the context.
            EVP_CIPHER_CTX_set_flags(ctx, EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
            Bytes theirs(data.size() + 8);
            int length = 0;
            ASSERT_EQ(EVP_EncryptInit_ex(ctx, cipher, nullptr, kek.data(), nullptr), 1);
            ASSERT_EQ(
                EVP_EncryptUpdate(ctx, theirs.data(), &length, data.data(), static_cast<int>(data.size())),
                1);
            EVP_CIPHER_CTX_free(ctx);
            EXPECT_EQ(Wrap(kek, data), theirs) << kekLength << " " << blocks;
        }
    }
}

TEST(AesKeyWrap, SizesAndPadding) {
    const Bytes kek(32, 7);
    // 39 is one byte short of the 40 that a 32-byte key wraps to, so the call fails with
    // buffer-short and writes the needed 40 back into length.
    size_t length = 39;
    Bytes out(48);
    const Bytes key32(32, 1);
    EXPECT_EQ(TkAesKeyWrap(SharedToolkitContext(), kek.data(), 32, key32.data(), 32, out.data(), &length),
              kTkBufferShort);
    EXPECT_EQ(length, 40u);
    // 33 bytes are zero-padded to 40 and need 48; unwrapping returns the padded 40.
    Bytes key33(33, 1);
    const Bytes wrapped = Wrap(kek, key33);
    ASSERT_EQ(wrapped.size(), 48u);
    key33.resize(40, 0);
    EXPECT_EQ(wrapped, Wrap(kek, key33));
    Wrap(kek, Bytes(8, 1), kTkBadArgument);     // one block is too short to wrap
    Wrap(Bytes(20, 1), key32, kTkBadArgument);  // no AES key of 20 bytes
}

TEST(AesKeyUnwrap, RefusesDamageAndBadSizes) {
    const Bytes kek(32, 9);
    const Bytes key(32, 5);
    Bytes wrapped = Wrap(kek, key);
    Bytes out(32, 0xEE);
    size_t length = out.size();
    // Flipping one bit of the wrapped data must make the integrity check fail.
    wrapped[17] ^= 1;
    EXPECT_EQ(TkAesKeyUnwrap(SharedToolkitContext(), kek.data(), wrapped.data(), wrapped.size(), out.data(),
                             &length),
              kTkBadData);
    // On bad data the length is set to zero and the 0xEE-filled buffer is overwritten with zeros.
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(out, Bytes(32, 0)) << "a failed unwrap leaves no candidate key behind";

    // 20 is not a multiple of 8, and 16 would unwrap to a single 8-byte block, a size that
    // wrapping refuses as well.
    for (size_t bad : {0, 16, 20}) {
        length = out.size();
        EXPECT_EQ(
            TkAesKeyUnwrap(SharedToolkitContext(), kek.data(), wrapped.data(), bad, out.data(), &length),
            kTkBadArgument)
            << bad;
    }
    length = 31;
    // Flipping the bit back makes the data valid again, so the only fault left is the 31-byte
    // buffer, which is refused with the needed 32 reported through length.
    wrapped[17] ^= 1;
    EXPECT_EQ(TkAesKeyUnwrap(SharedToolkitContext(), kek.data(), wrapped.data(), wrapped.size(), out.data(),
                             &length),
              kTkBufferShort);
    EXPECT_EQ(length, 32u);
}

}  // namespace
