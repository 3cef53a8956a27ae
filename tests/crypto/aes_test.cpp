// The block cipher registry and object on both AES implementations.

#include <cstring>

#include "cipher_test_support.h"
#include "common/toolkit_environment.h"
#include "common/vector_file.h"

namespace {

// Parameterised over the AES paths this processor offers, so every test below runs once on the
// table code and, where the instructions exist, once more on AES-NI.
class AesBlock : public testing::TestWithParam<AesPath> {
  protected:
    // Reports a failed construction through EXPECT_EQ rather than ASSERT, so a refused id gives
    // back an owner holding null and the test carries on.
    Owned<TkCipher> NewCipher(uint32_t id) {
        TkCipher* cipher = nullptr;
        EXPECT_EQ(TkNewCipher(context_.get(), id, &cipher), kTkOk);
        return Owned<TkCipher>(cipher);
    }

    // Built from the test parameter: the table path gets a portable-only context and the AES-NI
    // path an ordinary one, and that choice steers TkNewCipher to one implementation.
    TestContext context_{GetParam()};
};

TEST_P(AesBlock, Fips197KnownAnswers) {
    for (const auto& record : ReadVectorFile("aes_fips197.txt")) {
        SCOPED_TRACE(record.Where());
        // Each record names its cipher by id, and the key length follows from that id, since
        // TkCipherSetKey takes only a pointer and no length.
        const auto id = static_cast<uint32_t>(record.Number("Id"));
        const Bytes plaintext = record.Bytes("Plaintext");
        const Bytes ciphertext = record.Bytes("Ciphertext");
        auto cipher = NewCipher(id);
        // The implementation that runs is the one the path asks for.
        EXPECT_EQ(cipher->descriptor->name, AesName(GetParam(), id));
        TkCipherSetKey(cipher.get(), record.Bytes("Key").data());
        Bytes block(16);
        ASSERT_EQ(TkCipherEncryptBlock(cipher.get(), plaintext.data(), block.data()), kTkOk);
        EXPECT_EQ(block, ciphertext);
        // Decrypting in place, with one buffer as both input and output, must give back the
        // plaintext.
        ASSERT_EQ(TkCipherDecryptBlock(cipher.get(), block.data(), block.data()), kTkOk);
        EXPECT_EQ(block, plaintext);
    }
}

TEST_P(AesBlock, MatchesOpensslOnRandomKeysAndBlocks) {
    // Fixed seed, so a failing trial repeats with the same keys and blocks.
    std::mt19937_64 random(7);
    for (uint32_t id : {kTkCipherAes128, kTkCipherAes192, kTkCipherAes256}) {
        auto cipher = NewCipher(id);
        // The key length comes from the descriptor: 16, 24 or 32 bytes for the three ids.
        const size_t keySize = cipher->descriptor->keySize;
        for (int trial = 0; trial < 20; ++trial) {
            const Bytes key = RandomBytes(random, keySize);
            const Bytes plaintext = RandomBytes(random, 16);
            TkCipherSetKey(cipher.get(), key.data());  // replaces the previous key
            Bytes block = plaintext;
            ASSERT_EQ(TkCipherEncryptBlock(cipher.get(), block.data(), block.data()), kTkOk);
            // OpenSSL's unpadded ECB over a single block is the reference, so no IV is passed.
            ASSERT_EQ(block, Openssl(EvpAesEcb(keySize), key, nullptr, plaintext, true)) << "id " << id;
            ASSERT_EQ(TkCipherDecryptBlock(cipher.get(), block.data(), block.data()), kTkOk);
            ASSERT_EQ(block, plaintext) << "id " << id;
        }
    }
}

TEST_P(AesBlock, CloneCarriesTheKeyAndStaysIndependent) {
    auto cipher = NewCipher(kTkCipherAes256);
    const Bytes first(32, 0x11);
    const Bytes second(32, 0x22);
    // The clone is taken under the 0x11 key and the original is rekeyed with 0x22 afterwards, so
    // each object must still encrypt under its own key.
    TkCipherSetKey(cipher.get(), first.data());
    TkObjectHeader* copy = nullptr;
    ASSERT_EQ(cipher->header.clone(&cipher->header, &copy), kTkOk);
    // clone writes a header pointer; the header is the record's first member, so it converts back
    // to the cipher, and the owner frees it through that header.
    Owned<TkCipher> clone(reinterpret_cast<TkCipher*>(copy));
    EXPECT_TRUE(clone->header.isValid(&clone->header));
    EXPECT_EQ(clone->descriptor, cipher->descriptor);
    TkCipherSetKey(cipher.get(), second.data());

    // An all-zero block under each key is compared with OpenSSL's AES-256-ECB of the same block.
    const Bytes zero(16, 0);
    Bytes out(16);
    ASSERT_EQ(TkCipherEncryptBlock(clone.get(), zero.data(), out.data()), kTkOk);
    EXPECT_EQ(out, Openssl(EVP_aes_256_ecb(), first, nullptr, zero, true));
    ASSERT_EQ(TkCipherEncryptBlock(cipher.get(), zero.data(), out.data()), kTkOk);
    EXPECT_EQ(out, Openssl(EVP_aes_256_ecb(), second, nullptr, zero, true));
}

// AvailableAesPaths always lists the table path and lists AES-NI only when the processor has it;
// AesPathName gives the suffixes Table and AesNi.
INSTANTIATE_TEST_SUITE_P(Paths, AesBlock, testing::ValuesIn(AvailableAesPaths()), AesPathName);

TEST(AesRegistry, HoldsOnlyAes) {
    struct Case {
        uint32_t id;
        const char* name;  // null: not registered
        size_t keySize;
    };
    // Ids 7 to 9 are the three AES sizes with 16, 24 and 32-byte keys; every other id, including
    // ones far from that range, must be unknown to both the lookup and the constructor.
    const Case cases[] = {
        {7, "AES128", 16},
        {8, "AES192", 24},
        {9, "AES256", 32},
        {1, nullptr, 0},  // IDEA, 3DES, CAST5,
                          // Blowfish, Twofish, RC2
                          // and ARC4 are not built
        {2, nullptr, 0},
        {3, nullptr, 0},
        {4, nullptr, 0},
        {5, nullptr, 0},
        {6, nullptr, 0},
        {10, nullptr, 0},
        {100, nullptr, 0},
        {103, nullptr, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const TkCipherDescriptor* descriptor = TkFindCipher(c.id);
        TkCipher* cipher = nullptr;
        const TkStatus status = TkNewCipher(SharedToolkitContext(), c.id, &cipher);
        // For a refused id the owner holds null, and unique_ptr calls no deleter on null, so
        // nothing is freed.
        Owned<TkCipher> owner(cipher);
        if (c.name == nullptr) {
            EXPECT_EQ(descriptor, nullptr);
            // An unknown id is a bad argument, and the constructor leaves its output null.
            EXPECT_EQ(status, kTkBadArgument);
            EXPECT_EQ(cipher, nullptr);
            continue;
        }
        ASSERT_NE(descriptor, nullptr);
        EXPECT_STREQ(descriptor->name, c.name);
        EXPECT_EQ(descriptor->blockSize, 16u);
        EXPECT_EQ(descriptor->keySize, c.keySize);
        EXPECT_EQ(status, kTkOk);
    }
}

TEST(AesRegistry, ProcessorAndContextFlagsChooseTheImplementation) {
    TestContext ordinary;
    // Both contexts use the shared context's memory manager and differ only in flags.
    TestContext portable(kTkContextPortableOnly);
    TkCipher* cipher = nullptr;
    ASSERT_EQ(TkNewCipher(ordinary.get(), kTkCipherAes128, &cipher), kTkOk);
    Owned<TkCipher> fromOrdinary(cipher);
    ASSERT_EQ(TkNewCipher(portable.get(), kTkCipherAes128, &cipher), kTkOk);
    Owned<TkCipher> fromPortable(cipher);
    // Without the portable-only flag the instruction path is chosen whenever the processor
    // supports it.
    EXPECT_STREQ(fromOrdinary->descriptor->name, tk::CpuHasAesNi() ? "AESNI128" : "AES128");
    EXPECT_STREQ(fromPortable->descriptor->name, "AES128");
    // The AES-NI key state is aligned for the instructions inside the object's own block.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(fromOrdinary->keyState) % fromOrdinary->descriptor->keyStateAlign,
              0u);
}

TEST(AesCipher, RefusesBadCallsWithoutTouchingBuffers) {
    TkCipher* cipher = nullptr;
    // Each refusal here must leave `cipher` null: a null output pointer, a null context, and a
    // context whose disabled field is set.
    EXPECT_EQ(TkNewCipher(SharedToolkitContext(), kTkCipherAes256, nullptr), kTkBadArgument);
    EXPECT_EQ(TkNewCipher(nullptr, kTkCipherAes256, &cipher), kTkBadArgument);
    TestContext disabled;
    // disabled is set on a private context, so the shared context stays usable for the other
    // tests.
    disabled.get()->disabled = 1;
    EXPECT_EQ(TkNewCipher(disabled.get(), kTkCipherAes256, &cipher), kTkBadArgument);
    EXPECT_EQ(cipher, nullptr);

    ASSERT_EQ(TkNewCipher(SharedToolkitContext(), kTkCipherAes256, &cipher), kTkOk);
    Owned<TkCipher> owner(cipher);
    const Bytes in(16, 0xAB);
    Bytes out(16, 0x5A);
    // Without a key the object is not ready; the 0x5A fill of `out` is checked afterwards to show
    // that nothing was written.
    EXPECT_EQ(TkCipherEncryptBlock(cipher, in.data(), out.data()), kTkNotReady);
    EXPECT_EQ(TkCipherDecryptBlock(cipher, in.data(), out.data()), kTkNotReady);
    EXPECT_EQ(out, Bytes(16, 0x5A));
    // A null object or a null input is a bad argument, a separate answer from the not-ready state.
    EXPECT_EQ(TkCipherEncryptBlock(nullptr, in.data(), out.data()), kTkBadArgument);
    EXPECT_EQ(TkCipherEncryptBlock(cipher, nullptr, out.data()), kTkBadArgument);
}

TEST(AesCipher, NothingRunsWhileTheToolkitIsNotOperational) {
    TkCipher* cipher = nullptr;
    ASSERT_EQ(TkNewCipher(SharedToolkitContext(), kTkCipherAes256, &cipher), kTkOk);
    const Bytes key(32, 1);
    TkCipherSetKey(cipher, key.data());
    Bytes block(16);
    // Puts the whole toolkit into the non-operational state; RestoreToolkit at the end undoes it
    // for the tests that follow.
    TkSetNotOperational();
    TkCipher* other = nullptr;
    EXPECT_EQ(TkNewCipher(SharedToolkitContext(), kTkCipherAes256, &other), kTkNotOperational);
    EXPECT_EQ(TkCipherEncryptBlock(cipher, block.data(), block.data()), kTkNotOperational);
    // The cipher is freed by hand rather than through an owner, so the free runs while the toolkit
    // is still non-operational.
    EXPECT_EQ(TkFreeObject(&cipher->header), kTkOk);  // destroying still works
    RestoreToolkit();
}

TEST(AesCipher, DestroyRefusesAnotherObjectType) {
    TkCbc* cbc = nullptr;
    // A CBC object on AES-128 holds its own cipher object, reached through cbc->cipher.
    ASSERT_EQ(TkNewCbc(SharedToolkitContext(), kTkCipherAes128, &cbc), kTkOk);
    Owned<TkCbc> owner(cbc);
    // A CBC object handed to the cipher's destroy operation is refused and left intact.
    EXPECT_EQ(cbc->cipher->header.destroy(&cbc->header), kTkBadArgument);
    // The cipher's isValid rejects the CBC header while the CBC's own isValid still accepts it,
    // which shows the refused destroy left the object intact.
    EXPECT_FALSE(cbc->cipher->header.isValid(&cbc->header));
    EXPECT_TRUE(cbc->header.isValid(&cbc->header));
}

}  // namespace
