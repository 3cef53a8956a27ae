// CBC objects on both AES implementations, and the 32-byte key protection built on AES-256-CBC.

#include <cstring>

#include "cipher_test_support.h"
#include "common/toolkit_environment.h"
#include "common/vector_file.h"

namespace {

// Same per-path parameterisation as the AES block tests: the context flags decide whether CBC
// objects get the table cipher or the AES-NI cipher.
class Cbc : public testing::TestWithParam<AesPath> {
  protected:
    Owned<TkCbc> NewCbc(uint32_t id) {
        TkCbc* cbc = nullptr;
        EXPECT_EQ(TkNewCbc(context_.get(), id, &cbc), kTkOk);
        // The inner cipher's name is checked only when construction succeeded, because a failed
        // TkNewCbc leaves cbc null.
        if (cbc != nullptr) {
            EXPECT_EQ(cbc->cipher->descriptor->name, AesName(GetParam(), id));
        }
        return Owned<TkCbc>(cbc);
    }

    TestContext context_{GetParam()};
};

TEST_P(Cbc, Sp800_38aVectors) {
    for (const auto& record : ReadVectorFile("cbc_sp800_38a.txt")) {
        SCOPED_TRACE(record.Where());
        // Records carry Id, Key, IV, Plaintext and Ciphertext; the key length follows from the id.
        auto cbc = NewCbc(static_cast<uint32_t>(record.Number("Id")));
        const Bytes plaintext = record.Bytes("Plaintext");
        const Bytes ciphertext = record.Bytes("Ciphertext");
        Bytes out(plaintext.size());
        TkCbcInit(cbc.get(), record.Bytes("Key").data(), record.Bytes("IV").data());
        ASSERT_EQ(TkCbcEncrypt(cbc.get(), plaintext.data(), plaintext.size(), out.data()), kTkOk);
        EXPECT_EQ(out, ciphertext);
        // A null key keeps the key already set while the IV restarts the chain, so decryption
        // starts from the same state that encryption did.
        TkCbcInit(cbc.get(), nullptr, record.Bytes("IV").data());  // same key, fresh chain
        ASSERT_EQ(TkCbcDecrypt(cbc.get(), ciphertext.data(), ciphertext.size(), out.data()), kTkOk);
        EXPECT_EQ(out, plaintext);
    }
}

// Random messages of 0 to 40 blocks (past the eight blocks the AES-NI path decrypts together, and every
// remainder), processed in random whole-block pieces, decrypted in place, against OpenSSL in one piece.
TEST_P(Cbc, MatchesOpensslAcrossPiecesAndInPlace) {
    // Fixed seed, so any failing trial repeats exactly.
    std::mt19937_64 random(11);
    for (uint32_t id : {kTkCipherAes128, kTkCipherAes192, kTkCipherAes256}) {
        auto cbc = NewCbc(id);
        const size_t keySize = cbc->cipher->descriptor->keySize;
        for (int trial = 0; trial < 30; ++trial) {
            SCOPED_TRACE(testing::Message() << "id " << id << " trial " << trial);
            const Bytes key = RandomBytes(random, keySize);
            const Bytes iv = RandomBytes(random, 16);
            // 16 * (random() % 41) gives 0 to 40 whole blocks; a zero-length message exercises the
            // empty case.
            const Bytes plaintext = RandomBytes(random, 16 * (random() % 41));
            const Bytes expected = Openssl(EvpAesCbc(keySize), key, iv.data(), plaintext, true);

            Bytes data = plaintext;
            TkCbcInit(cbc.get(), key.data(), iv.data());
            for (size_t done = 0; done < data.size();) {
                // Each piece is 1 to 12 blocks, cut short at the end; a 40-block message might go
                // as 12, 12, 12 and the remaining 4.
                const size_t piece = std::min(data.size() - done, 16 * (1 + random() % 12));
                // Input and output are the same buffer, so encryption runs in place and the chain
                // must carry over from one call to the next.
                ASSERT_EQ(TkCbcEncrypt(cbc.get(), data.data() + done, piece, data.data() + done), kTkOk);
                done += piece;
            }
            ASSERT_EQ(data, expected);

            // Re-arming with the same IV and a null key restarts the chain for decryption without
            // rekeying.
            TkCbcInit(cbc.get(), nullptr, iv.data());
            for (size_t done = 0; done < data.size();) {
                const size_t piece = std::min(data.size() - done, 16 * (1 + random() % 12));
                ASSERT_EQ(TkCbcDecrypt(cbc.get(), data.data() + done, piece, data.data() + done), kTkOk);
                done += piece;
            }
            ASSERT_EQ(data, plaintext);
        }
    }
}

TEST_P(Cbc, ChainCarriesOverAndEmptyRunsLeaveIt) {
    auto cbc = NewCbc(kTkCipherAes256);
    const Bytes key(32, 0x42);
    const Bytes iv(16, 0x24);
    std::mt19937_64 random(3);
    // Three random blocks; `whole` holds their encryption in one call and is the reference for the
    // other runs.
    const Bytes message = RandomBytes(random, 48);
    Bytes whole(48);
    TkCbcInit(cbc.get(), key.data(), iv.data());
    ASSERT_EQ(TkCbcEncrypt(cbc.get(), message.data(), 48, whole.data()), kTkOk);

    // 32 + 0 + 16 bytes give the same as 48 in one call.
    Bytes pieces(48);
    TkCbcInit(cbc.get(), nullptr, iv.data());
    ASSERT_EQ(TkCbcEncrypt(cbc.get(), message.data(), 32, pieces.data()), kTkOk);
    // A zero-length run with null buffers succeeds and must leave the chain where it stood after
    // 32 bytes.
    ASSERT_EQ(TkCbcEncrypt(cbc.get(), nullptr, 0, nullptr), kTkOk);
    ASSERT_EQ(TkCbcEncrypt(cbc.get(), message.data() + 32, 16, pieces.data() + 32), kTkOk);
    EXPECT_EQ(pieces, whole);

    // Decryption into a separate buffer and in place agree.
    Bytes separate(48);
    TkCbcInit(cbc.get(), nullptr, iv.data());
    ASSERT_EQ(TkCbcDecrypt(cbc.get(), whole.data(), 48, separate.data()), kTkOk);
    TkCbcInit(cbc.get(), nullptr, iv.data());
    // In CBC each plaintext block needs the previous ciphertext block, so in-place decryption must
    // keep that block even though it overwrites it.
    ASSERT_EQ(TkCbcDecrypt(cbc.get(), whole.data(), 48, whole.data()), kTkOk);
    EXPECT_EQ(separate, message);
    EXPECT_EQ(whole, message);

    // A clone continues the chain where the original stands.
    TkCbcInit(cbc.get(), nullptr, iv.data());
    // After one block the chain value is the first ciphertext block; the clone must carry it along
    // with the key.
    ASSERT_EQ(TkCbcEncrypt(cbc.get(), message.data(), 16, pieces.data()), kTkOk);
    TkObjectHeader* copy = nullptr;
    ASSERT_EQ(cbc->header.clone(&cbc->header, &copy), kTkOk);
    Owned<TkCbc> clone(reinterpret_cast<TkCbc*>(copy));
    EXPECT_TRUE(clone->header.isValid(&clone->header));
    Bytes fromClone(32);
    // Blocks two and three from the clone must equal what the uninterrupted run wrote at offsets
    // 16 to 47.
    ASSERT_EQ(TkCbcEncrypt(clone.get(), message.data() + 16, 32, fromClone.data()), kTkOk);
    EXPECT_EQ(fromClone, Bytes(pieces.begin() + 16, pieces.end()));
}

TEST_P(Cbc, RefusesBadRunsWithoutTouchingBuffers) {
    auto cbc = NewCbc(kTkCipherAes128);
    const Bytes in(32, 0x01);
    Bytes out(32, 0xEE);
    // The 0xEE fill in `out` is checked at the end: no refused call may write to it.
    EXPECT_EQ(TkCbcEncrypt(cbc.get(), in.data(), 16, out.data()), kTkNotReady);  // not initialised
    // Init with neither key nor IV still leaves the object without a key, so it stays not ready.
    TkCbcInit(cbc.get(), nullptr, nullptr);
    EXPECT_EQ(TkCbcEncrypt(cbc.get(), in.data(), 16, out.data()), kTkNotReady);  // initialised, never keyed
    const Bytes key(16, 0x09);
    TkCbcInit(cbc.get(), key.data(), nullptr);
    // Lengths of 15 and 17 bytes are not whole 16-byte blocks and are bad arguments.
    EXPECT_EQ(TkCbcEncrypt(cbc.get(), in.data(), 15, out.data()), kTkBadArgument);
    EXPECT_EQ(TkCbcDecrypt(cbc.get(), in.data(), 17, out.data()), kTkBadArgument);
    EXPECT_EQ(TkCbcEncrypt(cbc.get(), nullptr, 16, out.data()), kTkBadArgument);
    EXPECT_EQ(TkCbcEncrypt(nullptr, in.data(), 16, out.data()), kTkBadArgument);
    EXPECT_EQ(out, Bytes(32, 0xEE));
    // The non-operational answer comes even for an otherwise valid call; RestoreToolkit follows so
    // that later tests run normally.
    TkSetNotOperational();
    EXPECT_EQ(TkCbcEncrypt(cbc.get(), in.data(), 16, out.data()), kTkNotOperational);
    RestoreToolkit();
    EXPECT_EQ(out, Bytes(32, 0xEE));
}

// Chains of 512 bytes, each from its own IV, against OpenSSL chain by chain: up to 19 whole chains (past the
// eight encrypted together, with every remainder) and a shorter last chain, for both key sizes, in place.
TEST_P(Cbc, IndependentChainsMatchOpensslChainByChain) {
    // Fixed seed; only the 128-bit and 256-bit key sizes are covered here.
    std::mt19937_64 random(17);
    for (uint32_t id : {kTkCipherAes128, kTkCipherAes256}) {
        auto cbc = NewCbc(id);
        const Bytes key = RandomBytes(random, id == kTkCipherAes128 ? 16 : 32);
        // The key is set once with no IV, since each chain brings its own IV.
        TkCbcInit(cbc.get(), key.data(), nullptr);
        for (size_t length :
             {size_t{16}, size_t{512}, size_t{512 * 8 + 48}, size_t{512 * 19}, size_t{512 * 19 + 496}}) {
            SCOPED_TRACE(testing::Message() << "id " << id << " length " << length);
            // Chains are counted by rounding up: 16 bytes make 1, 512*8+48 makes 9 (eight whole
            // and a 48-byte ninth), and 512*19+496 makes 20.
            const size_t chains = (length + 511) / 512;
            const Bytes ivBytes = RandomBytes(random, 16 * chains);
            // Views the random bytes as an array of 16-byte IVs, one per chain, the form the chain
            // functions take.
            const auto* ivs = reinterpret_cast<const uint8_t(*)[16]>(ivBytes.data());
            const Bytes plaintext = RandomBytes(random, length);
            Bytes expected;
            for (size_t i = 0; i < chains; ++i) {
                // Each reference chain is cut from the plaintext and encrypted by OpenSSL under
                // its own IV, so no chain value carries from one chain into the next.
                const Bytes chain(plaintext.begin() + 512 * i,
                                  plaintext.begin() + std::min(length, 512 * (i + 1)));
                const Bytes ciphertext = Openssl(EvpAesCbc(key.size()), key, ivs[i], chain, true);
                expected.insert(expected.end(), ciphertext.begin(), ciphertext.end());
            }
            Bytes data = plaintext;
            // Chain length 512, with the whole run encrypted in place in one call.
            ASSERT_EQ(TkCbcEncryptChains(cbc.get(), ivs, 512, data.data(), length, data.data()), kTkOk);
            ASSERT_EQ(data, expected);
            ASSERT_EQ(TkCbcDecryptChains(cbc.get(), ivs, 512, data.data(), length, data.data()), kTkOk);
            ASSERT_EQ(data, plaintext);
        }
        Bytes data(32);
        const uint8_t iv[1][16] = {};
        // A chain length of 24, a null IV array, and a data length of 24 that is not whole blocks
        // are each refused.
        EXPECT_EQ(TkCbcEncryptChains(cbc.get(), iv, 24, data.data(), 32, data.data()), kTkBadArgument);
        EXPECT_EQ(TkCbcEncryptChains(cbc.get(), nullptr, 512, data.data(), 32, data.data()), kTkBadArgument);
        EXPECT_EQ(TkCbcDecryptChains(cbc.get(), iv, 512, data.data(), 24, data.data()), kTkBadArgument);
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, Cbc, testing::ValuesIn(AvailableAesPaths()), AesPathName);

TEST(CbcCreation, UnknownIdsAreRefused) {
    TkCbc* cbc = nullptr;
    // Ids 5 and 6 are not registered ciphers, so no CBC object is built on them and cbc stays
    // null.
    EXPECT_EQ(TkNewCbc(SharedToolkitContext(), 5, &cbc), kTkBadArgument);
    EXPECT_EQ(TkNewCbc(SharedToolkitContext(), 6, &cbc), kTkBadArgument);
    EXPECT_EQ(cbc, nullptr);
    // A null output pointer is refused even for a valid id.
    EXPECT_EQ(TkNewCbc(SharedToolkitContext(), kTkCipherAes128, nullptr), kTkBadArgument);
}

TEST(Aes256Cbc32, IsCbcWithAZeroIvAndRoundTrips) {
    std::mt19937_64 random(32);
    const Bytes zeroIv(16, 0);
    for (int trial = 0; trial < 10; ++trial) {
        const Bytes key = RandomBytes(random, 32);
        const Bytes plaintext = RandomBytes(random, 32);
        Bytes data = plaintext;
        // false encrypts: the result must equal AES-256-CBC under a zero IV over the 32 bytes, two
        // blocks; true then decrypts in place.
        ASSERT_EQ(Aes256Cbc32(key.data(), data.data(), false), kTkOk);
        EXPECT_EQ(data, Openssl(EVP_aes_256_cbc(), key, zeroIv.data(), plaintext, true));
        ASSERT_EQ(Aes256Cbc32(key.data(), data.data(), true), kTkOk);
        EXPECT_EQ(data, plaintext);
    }
    Bytes data(32);
    // A null key or null data is refused, and so is any call while the toolkit is non-operational.
    EXPECT_EQ(Aes256Cbc32(nullptr, data.data(), false), kTkBadArgument);
    EXPECT_EQ(Aes256Cbc32(data.data(), nullptr, true), kTkBadArgument);
    TkSetNotOperational();
    EXPECT_EQ(Aes256Cbc32(data.data(), data.data(), false), kTkNotOperational);
    RestoreToolkit();
}

}  // namespace
