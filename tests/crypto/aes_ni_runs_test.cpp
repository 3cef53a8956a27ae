// The AES-NI run sets, each called directly so that the 128-bit one is covered on processors where the
// objects pick VAES: CBC and sector mode 3 against OpenSSL, over lengths that leave every kind of remainder.

#include "cipher_test_support.h"
#include "common/toolkit_environment.h"
#include "crypto/aes_inner.h"

namespace {

std::vector<const tk::AesNiRuns*> AvailableRuns() {
    std::vector<const tk::AesNiRuns*> runs;
    if (tk::CpuHasAesNi()) runs.push_back(&tk::kAesNiRuns);
    if (tk::CpuHasVaes()) runs.push_back(&tk::kVaesRuns);
    return runs;
}

class AesNiRuns : public testing::TestWithParam<const tk::AesNiRuns*> {
  protected:
    const tk::AesNiRuns& Runs() const { return *GetParam(); }
    std::mt19937_64 random_{99};
};

TEST(AesNiRunSelection, ObjectsUseTheWidestSetTheProcessorHas) {
    if (!tk::CpuHasAesNi()) GTEST_SKIP() << "no AES-NI on this processor";
    EXPECT_STREQ(tk::AesNiRunsForCpu().name, tk::CpuHasVaes() ? "VAES" : "AES-NI");
}

// 0 to 40 blocks: past the 8 and 16 blocks the sets decrypt together, with every remainder, in place.
TEST_P(AesNiRuns, CbcMatchesOpenssl) {
    for (size_t keySize : {16, 24, 32}) {
        for (size_t blocks = 0; blocks <= 40; ++blocks) {
            SCOPED_TRACE(testing::Message() << "key " << keySize << " blocks " << blocks);
            const Bytes key = RandomBytes(random_, keySize);
            const Bytes iv = RandomBytes(random_, 16);
            const Bytes plaintext = RandomBytes(random_, 16 * blocks);
            const Bytes expected = Openssl(EvpAesCbc(keySize), key, iv.data(), plaintext, true);
            tk::AesNiKey state;
            tk::AesNiSetKey(&state, key.data(), keySize);
            Bytes chain = iv;
            Bytes data = plaintext;
            Runs().cbcEncrypt(&state, chain.data(), data.data(), blocks, data.data());
            ASSERT_EQ(data, expected);
            ASSERT_EQ(chain, blocks == 0 ? iv : Bytes(expected.end() - 16, expected.end()));
            chain = iv;
            Runs().cbcDecrypt(&state, chain.data(), data.data(), blocks, data.data());
            ASSERT_EQ(data, plaintext);
            ASSERT_EQ(chain, blocks == 0 ? iv : Bytes(expected.end() - 16, expected.end()));
        }
    }
}

// 1 to 20 sectors (past the eight chains encrypted together, with every remainder), numbered across the carry
// into the high word of the sector number.
TEST_P(AesNiRuns, SectorMode3MatchesOpensslCbc) {
    const Bytes key = RandomBytes(random_, 32);
    const Bytes ivBase = RandomBytes(random_, 16);
    tk::AesNiKey state;
    tk::AesNiSetKey(&state, key.data(), 32);
    const uint64_t firstSector = 0xFFFFFFFF - 9;
    for (size_t sectors = 1; sectors <= 20; ++sectors) {
        SCOPED_TRACE(testing::Message() << sectors << " sectors");
        const Bytes plaintext = RandomBytes(random_, 512 * sectors);
        Bytes expected;
        for (size_t i = 0; i < sectors; ++i) {
            Bytes ivBlock = ivBase;
            for (int b = 0; b < 8; ++b)
                ivBlock[8 + b] ^= static_cast<uint8_t>((firstSector + i) >> (56 - 8 * b));
            const Bytes iv = Openssl(EVP_aes_256_ecb(), key, nullptr, ivBlock, true);
            const Bytes sector(plaintext.begin() + 512 * i, plaintext.begin() + 512 * (i + 1));
            const Bytes ciphertext = Openssl(EVP_aes_256_cbc(), key, iv.data(), sector, true);
            expected.insert(expected.end(), ciphertext.begin(), ciphertext.end());
        }
        Bytes data = plaintext;
        Runs().sectorEncrypt(&state, ivBase.data(), firstSector, data.data(), sectors, data.data());
        ASSERT_EQ(data, expected);
        Runs().sectorDecrypt(&state, ivBase.data(), firstSector, data.data(), sectors, data.data());
        ASSERT_EQ(data, plaintext);
    }
}

INSTANTIATE_TEST_SUITE_P(Sets, AesNiRuns, testing::ValuesIn(AvailableRuns()), [](const auto& info) {
    return std::string(info.param == &tk::kVaesRuns ? "Vaes" : "AesNi");
});
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(AesNiRuns);

}  // namespace
