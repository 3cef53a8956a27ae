/*
 * Tests the password-key and key-wrap functions against OpenSSL, which serves as the independent
 * reference. Records made by DerivePasswordKeyNew are fed back through
 * DerivePasswordKeyFromRecord. Hand-built records, passwords and iteration counts are checked for
 * the status each one gets. WrapKey32 output is compared byte for byte with OpenSSL's AES-256 wrap
 * cipher, then unwrapped, including wrong-key and wrong-length cases.
 */
#include "crypto/password_key.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <vector>

#include "crypto/inner.h"
#include "crypto/shared_context.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The record is 24 bytes: a little-endian method word (4 here), a little-endian iteration count,
// then a 16-byte salt at offset 8. The buffer is 30 bytes so the test can show that size is set to
// the bytes written. The count is expected in 65536 plus 0 to 255.
TEST(PasswordKey, NewRecordLayoutAndKey) {
    uint8_t key[32];
    uint8_t record[30];
    size_t size = sizeof(record);
    ASSERT_EQ(DerivePasswordKeyNew("correct horse", key, record, &size), kTkOk);
    ASSERT_EQ(size, 24u);
    EXPECT_EQ(tk::LoadLe32(record), 4u);
    const uint32_t iterations = tk::LoadLe32(record + 4);
    EXPECT_GE(iterations, 65536u);
    EXPECT_LE(iterations, 65791u);
    // The key is PBKDF2-HMAC-SHA-256 of the password under the record's salt and count.
    uint8_t expected[32];
    // 13 is the length of "correct horse".
    ASSERT_EQ(PKCS5_PBKDF2_HMAC("correct horse", 13, record + 8, 16, static_cast<int>(iterations),
                                EVP_sha256(), 32, expected),
              1);
    EXPECT_EQ(Bytes(key, key + 32), Bytes(expected, expected + 32));

    uint8_t again[32];
    ASSERT_EQ(DerivePasswordKeyFromRecord("correct horse", record, 24, again), kTkOk);
    EXPECT_EQ(Bytes(again, again + 32), Bytes(key, key + 32));
    // One changed letter under the same record must still derive, but to a different key.
    ASSERT_EQ(DerivePasswordKeyFromRecord("correct horsf", record, 24, again), kTkOk);
    EXPECT_NE(Bytes(again, again + 32), Bytes(key, key + 32));
}

// 23 bytes is one short of the 24-byte record. The call must refuse before writing, so both the
// size and every byte stay as given.
TEST(PasswordKey, ShortRecordBufferIsLeftUntouched) {
    uint8_t key[32];
    Bytes record(23, 0xAB);
    size_t size = record.size();
    EXPECT_EQ(DerivePasswordKeyNew("pw", key, record.data(), &size), kTkBufferShort);
    EXPECT_EQ(size, 23u);
    EXPECT_EQ(record, Bytes(23, 0xAB));
}

TEST(PasswordKey, RefusesBadRecordsAndPasswords) {
    uint8_t key[32];
    // Method 4 with a count of 1; the first three checks vary only the record length and the
    // password.
    uint8_t record[24] = {4, 0, 0, 0, 1, 0, 0, 0};
    EXPECT_EQ(DerivePasswordKeyFromRecord("pw", record, 23, key), kTkBadArgument);
    EXPECT_EQ(DerivePasswordKeyFromRecord("", record, 24, key), kTkBadArgument);
    EXPECT_EQ(DerivePasswordKeyFromRecord(nullptr, record, 24, key), kTkBadArgument);
    // 0xFFFFFFFF7F read little-endian is 0x7FFFFFFF.
    const uint8_t greedy[24] = {4, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F};  // 2^31 - 1 iterations, stored
    EXPECT_EQ(DerivePasswordKeyFromRecord("pw", greedy, 24, key), kTkRequestTooLarge);
    struct Case {
        uint32_t method;
        uint32_t iterations;
        TkStatus expected;
    };
    // Counts above the ceiling are refused before any derivation; a missing check would show as a test that
    // runs for minutes.
    for (const Case& c :
         {Case{0, 10, kTkBadArgument}, Case{3, 10, kTkBadArgument}, Case{4, 0, kTkBadArgument},
          Case{4, 10, kTkOk}, Case{4, kMaxPasswordIterations + 1, kTkRequestTooLarge},
          Case{4, 0x7FFFFFFF, kTkRequestTooLarge}, Case{4, 0xFFFFFFFF, kTkRequestTooLarge}}) {
        // The record is built directly from method, count and an empty salt, so the limits are
        // tested without a stored layout.
        EXPECT_EQ(DerivePasswordKey("pw", PasswordKeyRecord{c.method, c.iterations, {}}, key), c.expected)
            << c.method << "/" << c.iterations;
    }
}

// AES key wrap adds one 8-byte integrity block, so 32 key bytes wrap to 40.
TEST(WrapKey32, RoundTripAndOpenSslAgreement) {
    const Bytes kek(32, 0x11);
    Bytes key(32);
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i * 7);
    uint8_t wrapped[40];
    size_t size = sizeof(wrapped);
    ASSERT_EQ(WrapKey32(kek.data(), key.data(), wrapped, &size), kTkOk);
    ASSERT_EQ(size, 40u);

    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // OpenSSL refuses the wrap ciphers unless this flag is set on the context.
    EVP_CIPHER_CTX_set_flags(ctx, EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
    uint8_t theirs[40];
    int length = 0;
    ASSERT_EQ(EVP_EncryptInit_ex(ctx, EVP_aes_256_wrap(), nullptr, kek.data(), nullptr), 1);
    ASSERT_EQ(EVP_EncryptUpdate(ctx, theirs, &length, key.data(), 32), 1);
    EVP_CIPHER_CTX_free(ctx);
    EXPECT_EQ(Bytes(wrapped, wrapped + 40), Bytes(theirs, theirs + 40));

    uint8_t unwrapped[32];
    ASSERT_EQ(UnwrapKey32(kek.data(), wrapped, 40, unwrapped), kTkOk);
    EXPECT_EQ(Bytes(unwrapped, unwrapped + 32), key);
    EXPECT_EQ(UnwrapKey32(kek.data(), wrapped, 40, nullptr), kTkOk) << "integrity check only";
}

// wrapped has 48 bytes so a 48-byte unwrap can be attempted. A length that is a multiple of 8
// fails the integrity check (kTkBadData), while 0 and 39 are refused as arguments.
TEST(UnwrapKey32, Statuses) {
    const Bytes kek(32, 0x11), wrongKek(32, 0x12), key(32, 3);
    uint8_t wrapped[48];
    size_t size = 40;
    ASSERT_EQ(WrapKey32(kek.data(), key.data(), wrapped, &size), kTkOk);
    uint8_t out[32];
    EXPECT_EQ(UnwrapKey32(wrongKek.data(), wrapped, 40, out), kTkBadData);
    EXPECT_EQ(UnwrapKey32(kek.data(), wrapped, 48, out), kTkBadData) << "another unwrapped length";
    EXPECT_EQ(UnwrapKey32(kek.data(), wrapped, 0, out), kTkBadArgument);
    EXPECT_EQ(UnwrapKey32(kek.data(), wrapped, 39, out), kTkBadArgument);
    EXPECT_EQ(UnwrapKey32(nullptr, wrapped, 40, out), kTkBadArgument);
    size = 40;
    EXPECT_EQ(WrapKey32(kek.data(), nullptr, wrapped, &size), kTkBadArgument);
}

}  // namespace
