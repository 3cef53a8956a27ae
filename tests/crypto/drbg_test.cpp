/*
 * Tests the toolkit's CTR-DRBG against OpenSSL's CTR-DRBG using AES-256 with a derivation
 * function. The toolkit generator draws from a pool filled by TkDrbgAddEntropy: instantiation
 * consumes a 16-byte reference block, then 32 bytes of entropy and 16 of nonce, and a reseed
 * consumes a reference block and 32 bytes of entropy. The reference block feeds a continuous test
 * that refuses repeated 16-byte blocks. OpenSslCtrDrbg receives the same entropy and nonce through
 * OpenSSL's test source, so both generators start from equal inputs and must then produce equal
 * output. Further tests cover request limits, cloning, the non-operational state and the context's
 * random source.
 */
#include "crypto/drbg.h"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <random>
#include <vector>

#include "common/toolkit_environment.h"
#include "crypto/shared_context.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Bytes first, first+1 and so on, wrapping past 0xFF; Sequence(0x20, 16) is 0x20 to 0x2F.
Bytes Sequence(uint8_t first, size_t length) {
    Bytes bytes(length);
    for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(first + i);
    return bytes;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// OpenSSL's CTR-DRBG (AES-256, derivation function) fed with chosen entropy and nonce through its test
// source.
class OpenSslCtrDrbg {
  public:
    OpenSslCtrDrbg(const Bytes& entropy, const Bytes& nonce, const Bytes& personalisation) {
        // The TEST-RAND parent returns exactly the entropy and nonce set below as its seed
        // material.
        EVP_RAND* testRand = EVP_RAND_fetch(nullptr, "TEST-RAND", nullptr);
        parent_ = EVP_RAND_CTX_new(testRand, nullptr);
        EVP_RAND_free(testRand);
        unsigned strength = 256;
        OSSL_PARAM parentParams[] = {
            OSSL_PARAM_construct_uint(OSSL_RAND_PARAM_STRENGTH, &strength),
            OSSL_PARAM_construct_octet_string(OSSL_RAND_PARAM_TEST_ENTROPY,
                                              const_cast<uint8_t*>(entropy.data()), entropy.size()),
            OSSL_PARAM_construct_octet_string(OSSL_RAND_PARAM_TEST_NONCE, const_cast<uint8_t*>(nonce.data()),
                                              nonce.size()),
            OSSL_PARAM_construct_end()};
        EXPECT_EQ(EVP_RAND_CTX_set_params(parent_, parentParams), 1);
        // The parent must be instantiated before the DRBG that draws from it.
        EXPECT_EQ(EVP_RAND_instantiate(parent_, 256, 0, nullptr, 0, nullptr), 1);
        EVP_RAND* ctrDrbg = EVP_RAND_fetch(nullptr, "CTR-DRBG", nullptr);
        // The CTR-DRBG takes parent_ as its parent, so its seed material is the chosen entropy and
        // nonce.
        drbg_ = EVP_RAND_CTX_new(ctrDrbg, parent_);
        EVP_RAND_free(ctrDrbg);
        int useDf = 1;
        // AES-256 in counter mode with the derivation function on, the same construction as the
        // toolkit generator.
        char cipher[] = "AES-256-CTR";
        OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_DRBG_PARAM_CIPHER, cipher, 0),
                               OSSL_PARAM_construct_int(OSSL_DRBG_PARAM_USE_DF, &useDf),
                               OSSL_PARAM_construct_end()};
        EXPECT_EQ(EVP_RAND_CTX_set_params(drbg_, params), 1);
        EXPECT_EQ(
            EVP_RAND_instantiate(drbg_, 256, 0, personalisation.data(), personalisation.size(), nullptr), 1);
    }
    ~OpenSslCtrDrbg() {
        // The child DRBG is freed before the parent it draws from.
        EVP_RAND_CTX_free(drbg_);
        EVP_RAND_CTX_free(parent_);
    }

    Bytes Generate(size_t length, const Bytes& additional) {
        Bytes out(length);
        // The requested strength of 256 matches the instantiation strength.
        EXPECT_EQ(EVP_RAND_generate(drbg_, out.data(), length, 256, 0, additional.data(), additional.size()),
                  1);
        return out;
    }
    // The entropy goes through the test source: entropy handed to EVP_RAND_reseed directly would be followed
    // by a second reseed from the source.
    void Reseed(const Bytes& entropy, const Bytes& additional) {
        OSSL_PARAM params[] = {
            OSSL_PARAM_construct_octet_string(OSSL_RAND_PARAM_TEST_ENTROPY,
                                              const_cast<uint8_t*>(entropy.data()), entropy.size()),
            OSSL_PARAM_construct_end()};
        EXPECT_EQ(EVP_RAND_CTX_set_params(parent_, params), 1);
        // The new entropy is placed in the parent first, and the reseed then pulls it from there
        // together with the additional input.
        EXPECT_EQ(EVP_RAND_reseed(drbg_, 0, nullptr, 0, additional.data(), additional.size()), 1);
    }

  private:
    EVP_RAND_CTX* parent_ = nullptr;
    EVP_RAND_CTX* drbg_ = nullptr;
};

class DrbgTest : public ::testing::Test {
  protected:
    // Each test starts from a new generator on the shared context and frees it at the end.
    void SetUp() override { ASSERT_EQ(TkNewDrbg(SharedToolkitContext(), &drbg_), kTkOk); }
    void TearDown() override { EXPECT_EQ(TkFreeObject(&drbg_->header), kTkOk); }

    void Add(const Bytes& bytes) { ASSERT_EQ(TkDrbgAddEntropy(drbg_, bytes.data(), bytes.size()), kTkOk); }
    // Additional input defaults to empty; a failed generate is reported through EXPECT and the
    // buffer is returned anyway.
    Bytes Generate(size_t length, const Bytes& additional = {}) {
        Bytes out(length);
        EXPECT_EQ(TkDrbgGenerate(drbg_, additional.data(), additional.size(), out.data(), out.size()), kTkOk);
        return out;
    }

    TkDrbg* drbg_ = nullptr;
};

// The creation self-test's stored answers, recomputed by OpenSSL from the same fixed inputs.
TEST(DrbgSelfTest, StoredAnswersMatchOpenSsl) {
    // Entropy runs 0x00 to 0x1F, nonce 0x20 to 0x2F and personalisation 0x40 to 0x5F, and the
    // first generate takes additional input 0x60 to 0x7F; only the fixed outputs are compared.
    OpenSslCtrDrbg oracle(Sequence(0x00, 32), Sequence(0x20, 16), Sequence(0x40, 32));
    EXPECT_EQ(oracle.Generate(16, Sequence(0x60, 32)),
              Bytes({0x23, 0x9e, 0x20, 0x56, 0x6c, 0x1a, 0x27, 0xfd, 0xd4, 0x2e, 0x68, 0x65, 0x48, 0xf9, 0x23,
                     0x07}));
    // Between the two generates comes a reseed with entropy from 0x80 and additional input from
    // 0xA0.
    oracle.Reseed(Sequence(0x80, 32), Sequence(0xA0, 32));
    EXPECT_EQ(oracle.Generate(16, Sequence(0xC0, 32)),
              Bytes({0x1f, 0x37, 0x00, 0xdd, 0xb0, 0x32, 0xf1, 0x44, 0xe3, 0x77, 0x0e, 0xaa, 0x85, 0xb9, 0xd4,
                     0x09}));
}

TEST_F(DrbgTest, CreatedUninstantiatedWithEmptyPool) {
    // A new generator has an empty pool, a reseed counter of 0, stateFlags of 1 and a test block
    // size of 16, and it refuses to generate before instantiation.
    EXPECT_EQ(drbg_->poolFill, 0u);
    EXPECT_EQ(drbg_->reseedCounter, 0u);
    EXPECT_EQ(drbg_->stateFlags, 1u);
    EXPECT_EQ(drbg_->testBlockSize, 16u);
    uint8_t out[16];
    EXPECT_EQ(TkDrbgGenerate(drbg_, nullptr, 0, out, sizeof(out)), kTkNotReady);
}

// Generate sequences with and without additional input, a forced reseed, and partial blocks, against OpenSSL.
TEST_F(DrbgTest, MatchesOpenSslThroughGenerateAndReseed) {
    // A seeded generator shared by all the inputs, so the sequence of values is fixed.
    std::mt19937 generator(5);
    auto random = [&](size_t length) {
        Bytes bytes(length);
        for (auto& b : bytes) b = static_cast<uint8_t>(generator());
        return bytes;
    };
    const Bytes reference = random(16), entropy = random(32), nonce = random(16),
                personalisation = random(45);
    // Pool order for instantiation is the reference block, then entropy, then nonce; OpenSSL gets
    // only the entropy and nonce, since the reference block serves the continuous test.
    Add(Concat({reference, entropy, nonce}));
    ASSERT_EQ(TkDrbgInstantiate(drbg_, personalisation.data(), personalisation.size()), kTkOk);
    EXPECT_EQ(drbg_->poolFill, 0u);
    OpenSslCtrDrbg oracle(entropy, nonce, personalisation);

    for (size_t length : {16, 1, 33, 64, 1000}) {
        // Only even lengths carry additional input, length % 70 bytes of it: 16 gets 16, 64 gets
        // 64 and 1000 gets 20, while 1 and 33 get none.
        const Bytes additional = length % 2 == 0 ? random(length % 70) : Bytes{};
        EXPECT_EQ(Generate(length, additional), oracle.Generate(length, additional)) << length;
    }
    // Past the reseed interval the next generate reseeds from the pool, consuming its additional input.
    const Bytes reseedEntropy = random(32), additional = random(20);
    // A reseed needs a reference block plus 32 bytes of entropy, 48 bytes in all.
    Add(Concat({random(16), reseedEntropy}));
    // Pushing the counter past the interval forces the next generate to reseed first.
    drbg_->reseedCounter = drbg_->reseedInterval + 1;
    const Bytes ours = Generate(48, additional);
    // The toolkit used `additional` during its reseed, so OpenSSL reseeds with it and then
    // generates with no additional input.
    oracle.Reseed(reseedEntropy, additional);
    EXPECT_EQ(ours, oracle.Generate(48, {}));
    // The counter reads 2 after the reseed and the one generate that followed it.
    EXPECT_EQ(drbg_->reseedCounter, 2u);
}

TEST_F(DrbgTest, InstantiateNeedsAReferenceBlockAndFortyEightBytes) {
    // 63 bytes fall one short of the 64 needed; the next byte completes them.
    Add(Sequence(1, 63));
    EXPECT_EQ(TkDrbgInstantiate(drbg_, nullptr, 0), kTkNoEntropy);
    Add(Sequence(100, 1));
    EXPECT_EQ(TkDrbgInstantiate(drbg_, nullptr, 0), kTkOk);
    EXPECT_EQ(drbg_->poolFill, 0u);
    // A second instantiation of a generator that is already instantiated is refused.
    EXPECT_EQ(TkDrbgInstantiate(drbg_, nullptr, 0), kTkAlreadySet);
}

TEST_F(DrbgTest, ContinuousTestRefusesRepeatedBlocks) {
    Bytes pool = Sequence(1, 64);
    std::copy(pool.begin(), pool.begin() + 16,
              pool.begin() + 16);  // the first input block repeats the reference
    Add(pool);
    // This request fails with kTkNotOperational, yet the toolkit as a whole stays operational.
    EXPECT_EQ(TkDrbgInstantiate(drbg_, nullptr, 0), kTkNotOperational);
    EXPECT_TRUE(TkIsOperational()) << "a failed take affects only that request";
    EXPECT_EQ(drbg_->poolFill, 0u) << "the refused bytes are discarded";

    pool = Sequence(1, 64);
    // Here the reference passes, but the input blocks at offsets 32 and 48 are equal, which the
    // continuous test also refuses.
    std::copy(pool.begin() + 32, pool.begin() + 48, pool.begin() + 48);  // two neighbouring input blocks
    Add(pool);
    EXPECT_EQ(TkDrbgInstantiate(drbg_, nullptr, 0), kTkNotOperational);
}

TEST_F(DrbgTest, RequestLimits) {
    Add(Sequence(1, 64));
    ASSERT_EQ(TkDrbgInstantiate(drbg_, nullptr, 0), kTkOk);
    // One byte above the 65536-byte request limit.
    Bytes out(65537);
    EXPECT_EQ(TkDrbgGenerate(drbg_, nullptr, 0, out.data(), out.size()), kTkRequestTooLarge);
    EXPECT_EQ(TkDrbgGenerate(drbg_, nullptr, 0, out.data(), 65536), kTkOk);
    // A reseed that finds the pool empty reports it and leaves the generator usable once refilled.
    drbg_->reseedCounter = drbg_->reseedInterval + 1;
    // A forced reseed with an empty pool reports kTkNoEntropy; after 48 more bytes the same
    // request succeeds.
    EXPECT_EQ(TkDrbgGenerate(drbg_, nullptr, 0, out.data(), 16), kTkNoEntropy);
    Add(Sequence(7, 48));
    EXPECT_EQ(TkDrbgGenerate(drbg_, nullptr, 0, out.data(), 16), kTkOk);
}

TEST_F(DrbgTest, CannotBeCloned) {
    // The pointer is preset to a non-null value, so the test shows that a refused clone writes
    // null.
    TkObjectHeader* copy = reinterpret_cast<TkObjectHeader*>(1);
    EXPECT_EQ(drbg_->header.clone(&drbg_->header, &copy), kTkUnavailable);
    EXPECT_EQ(copy, nullptr);
}

TEST(ContextRandom, UsesGeneratorThenCallbackElseNoEntropy) {
    TkMemoryMgr* manager = nullptr;
    // A fresh manager and context rather than the shared one, so it starts with neither a
    // generator nor a callback.
    ASSERT_EQ(TkNewDefaultMemoryMgr(0, &manager), kTkOk);
    TkContext* context = nullptr;
    ASSERT_EQ(TkNewContext(manager, &context), kTkOk);
    uint8_t out[8];
    // With nothing to draw from, the request fails with kTkNoEntropy.
    EXPECT_EQ(TkContextRandom(context, out, sizeof(out)), kTkNoEntropy);

    // The callback fills the output with the byte at userData, 0x5A here.
    context->randomCallback = [](void* userData, const uint8_t*, size_t, uint8_t* bytes, size_t length) {
        std::fill(bytes, bytes + length, *static_cast<uint8_t*>(userData));
        return kTkOk;
    };
    uint8_t fill = 0x5A;
    context->randomUserData = &fill;
    ASSERT_EQ(TkContextRandom(context, out, sizeof(out)), kTkOk);
    EXPECT_EQ(out[7], 0x5A);
    // A null output is refused even when a callback is set.
    EXPECT_EQ(TkContextRandom(context, nullptr, 8), kTkBadArgument);
    TkFreeContext(context);
    // The context is freed before the memory manager it was built on.
    TkFreeMemoryMgr(manager);
}

TEST(DrbgOperational, EveryOperationRefusedOnceNotOperational) {
    TkDrbg* drbg = nullptr;
    ASSERT_EQ(TkNewDrbg(SharedToolkitContext(), &drbg), kTkOk);
    // From here, creation, instantiation and context random draws are refused; RestoreToolkit at
    // the end re-enables the toolkit for later tests.
    TkSetNotOperational();
    TkDrbg* another = nullptr;
    EXPECT_EQ(TkNewDrbg(SharedToolkitContext(), &another), kTkNotOperational);
    EXPECT_EQ(TkDrbgInstantiate(drbg, nullptr, 0), kTkNotOperational);
    uint8_t out[4];
    EXPECT_EQ(TkContextRandom(SharedToolkitContext(), out, sizeof(out)), kTkNotOperational);
    EXPECT_EQ(TkFreeObject(&drbg->header), kTkOk) << "destroy still works";
    RestoreToolkit();
}

}  // namespace
