// The 512-byte sector cipher: mode 3 against OpenSSL CBC, mode 1 against a reference written here from the
// mode's step list with OpenSSL's AES-256 as the block cipher, and the statuses of bad calls.

#include <cstring>

#include "cipher_test_support.h"
#include "common/toolkit_environment.h"

namespace {

// Lengths and byte offsets must be multiples of this; each sector is 32 AES blocks.
constexpr size_t kSector = 512;

// The index-th 16-byte block; the caller keeps 16 × (index + 1) within data.
Bytes Block(const Bytes& data, size_t index) {
    return Bytes(data.begin() + 16 * index, data.begin() + 16 * (index + 1));
}

// XORs b into a over a's length, so b must be at least as long as a.
void XorInto(Bytes& a, const Bytes& b) {
    for (size_t i = 0; i < a.size(); ++i) a[i] ^= b[i];
}

// Mode 3: each sector n is AES-256-CBC under IV_n = AES-256-ECB(IV base with its last 8 bytes XOR BE64(n)).
Bytes ReferenceMode3(const Bytes& key, const Bytes& ivBase, uint64_t firstSector, const Bytes& in,
                     bool encrypt) {
    Bytes out;
    for (size_t i = 0; i < in.size() / kSector; ++i) {
        Bytes ivBlock = ivBase;
        // Byte b of BE64(n) is n >> (56 − 8b). For example, sector 0x100000000 changes only
        // ivBlock[11], where 56 − 8 × 3 = 32.
        for (int b = 0; b < 8; ++b) ivBlock[8 + b] ^= static_cast<uint8_t>((firstSector + i) >> (56 - 8 * b));
        // The IV is always an encryption, whatever the direction; only the CBC step follows
        // encrypt.
        const Bytes iv = Openssl(EVP_aes_256_ecb(), key, nullptr, ivBlock, true);
        const Bytes sector(in.begin() + i * kSector, in.begin() + (i + 1) * kSector);
        const Bytes result = Openssl(EVP_aes_256_cbc(), key, iv.data(), sector, encrypt);
        out.insert(out.end(), result.begin(), result.end());
    }
    return out;
}

// dbl: 128-bit little-endian shift left by one, 0x87 into byte 0 when a bit falls off byte 15.
Bytes Dbl(Bytes y) {
    // If byte 15 is 0x80, carry is 1: byte 15 takes byte 14's top bit, and byte 0 becomes (y0 <<
    // 1) ^ 0x87.
    const int carry = y[15] >> 7;
    for (int i = 15; i > 0; --i) y[i] = static_cast<uint8_t>((y[i] << 1) | (y[i - 1] >> 7));
    y[0] = static_cast<uint8_t>((y[0] << 1) ^ (carry ? 0x87 : 0));
    return y;
}

// Mode 1, step by step: E is AES-256 encryption; decryption uses D everywhere except for the tweak.
Bytes ReferenceMode1(const Bytes& key, const Bytes& ivBase, uint64_t firstSector, const Bytes& in,
                     bool encrypt) {
    // e always encrypts, since the masks and tweak are the same both ways; crypt follows the
    // direction.
    auto e = [&](const Bytes& block) { return Openssl(EVP_aes_256_ecb(), key, nullptr, block, true); };
    auto crypt = [&](const Bytes& block) { return Openssl(EVP_aes_256_ecb(), key, nullptr, block, encrypt); };
    // s = E(0); l[j] is s doubled j + 1 times, one mask for each of the 32 blocks.
    const Bytes s = e(Bytes(16, 0));
    std::vector<Bytes> l{Dbl(s)};
    while (l.size() < 32) l.push_back(Dbl(l.back()));
    // x = dbl(l[0] XOR s) whitens the tweak on both sides of its encryption.
    Bytes x = l[0];
    XorInto(x, s);
    x = Dbl(x);

    Bytes out;
    for (size_t sector = 0; sector < in.size() / kSector; ++sector) {
        const Bytes p(in.begin() + sector * kSector, in.begin() + (sector + 1) * kSector);
        // The tweak is the first 8 IV-base bytes, then the sector number little-endian, unlike
        // mode 3's big-endian counter.
        Bytes t(ivBase.begin(), ivBase.begin() + 8);
        for (int b = 0; b < 8; ++b) t.push_back(static_cast<uint8_t>((firstSector + sector) >> (8 * b)));
        XorInto(t, x);
        t = e(t);
        XorInto(t, x);  // T'
        std::vector<Bytes> pp;
        Bytes mp = t;
        // pp[j] is the masked block passed through crypt; mp collects T' XOR every pp[j].
        for (size_t j = 0; j < 32; ++j) {
            Bytes block = Block(p, j);
            XorInto(block, l[j]);
            pp.push_back(crypt(block));
            XorInto(mp, pp[j]);
        }
        // m starts as mc XOR mp and is doubled before each of blocks 1 to 31. u gathers T', mc and
        // every ccc.
        const Bytes mc = crypt(mp);
        Bytes m = mc;
        XorInto(m, mp);
        Bytes u = mc;
        XorInto(u, t);
        std::vector<Bytes> c(32);
        for (size_t j = 1; j < 32; ++j) {
            m = Dbl(m);
            Bytes ccc = pp[j];
            XorInto(ccc, m);
            XorInto(u, ccc);
            c[j] = crypt(ccc);
            XorInto(c[j], l[j]);
        }
        // Block 0 is made last because u depends on every other block's ccc.
        c[0] = crypt(u);
        XorInto(c[0], l[0]);
        for (const auto& block : c) out.insert(out.end(), block.begin(), block.end());
    }
    return out;
}

// Pairs a mode number with the reference its output must equal.
struct ModeCase {
    uint32_t mode;
    Bytes (*reference)(const Bytes&, const Bytes&, uint64_t, const Bytes&, bool);
};

// Parameterised over AES path and mode, so each test runs for every combination.
class Sector : public testing::TestWithParam<std::tuple<AesPath, ModeCase>> {
  protected:
    AesPath Path() const { return std::get<0>(GetParam()); }
    const ModeCase& Mode() const { return std::get<1>(GetParam()); }

    // EXPECT rather than ASSERT, because ASSERT_ only works in functions returning void. The owner
    // is taken first, so a failed init still frees the object.
    Owned<TkSectorCipher> NewSector(const Bytes& ivBase, const Bytes& key) {
        TkSectorCipher* sector = nullptr;
        EXPECT_EQ(TkNewSectorCipher(context_.get(), Mode().mode, &sector), kTkOk);
        Owned<TkSectorCipher> owner(sector);
        if (sector != nullptr) {
            // Checks that the context really chose the path the parameter names.
            EXPECT_EQ(sector->aesNi, Path() == AesPath::kAesNi);
            EXPECT_EQ(TkSectorCipherInit(sector, ivBase.data(), key.data()), kTkOk);
        }
        return owner;
    }

    TestContext context_{Path()};
    // A fixed seed keeps failures reproducible.
    std::mt19937_64 random_{2024};
};

// Runs of several lengths at several offsets: one sector, a whole group of eight and more, remainders of the
// groups, a run that carries from sector 0xFFFFFFFF into the high word, and the last two sectors a 64-bit
// byte offset can reach.
TEST_P(Sector, MatchesTheReferenceAndRoundTripsInPlace) {
    struct Run {
        size_t sectors;
        uint64_t firstSector;
    };
    // {3, 0xFFFFFFFF} crosses from 2^32 − 1 into 2^32. Sectors 2^55 − 2 and 2^55 − 1 are the last
    // whose byte offsets, sector × 512, fit in 64 bits, ending at 2^64 − 512.
    const Run runs[] = {{1, 0},           {8, 5}, {13, 1000}, {3, 0xFFFFFFFF}, {2, (uint64_t{1} << 55) - 2},
                        {19, 0x123456789}};
    const Bytes key = RandomBytes(random_, 32);
    const Bytes ivBase = RandomBytes(random_, 16);
    auto sector = NewSector(ivBase, key);
    for (const auto& run : runs) {
        SCOPED_TRACE(testing::Message() << run.sectors << " sectors from " << run.firstSector);
        const Bytes plaintext = RandomBytes(random_, run.sectors * kSector);
        const uint64_t offset = run.firstSector * kSector;
        Bytes data = plaintext;
        ASSERT_EQ(
            TkSectorEncrypt(context_.get(), sector.get(), data.data(), data.size(), data.data(), offset),
            kTkOk);
        ASSERT_EQ(data, Mode().reference(key, ivBase, run.firstSector, plaintext, true));
        // Decrypts once into a separate buffer and once in place, so both output paths are
        // checked.
        Bytes decrypted(data.size());
        ASSERT_EQ(
            TkSectorDecrypt(context_.get(), sector.get(), data.data(), data.size(), decrypted.data(), offset),
            kTkOk);
        ASSERT_EQ(decrypted, plaintext);
        ASSERT_EQ(
            TkSectorDecrypt(context_.get(), sector.get(), data.data(), data.size(), data.data(), offset),
            kTkOk);
        ASSERT_EQ(data, plaintext);
    }
}

// Re-init on a keyed object must fully replace both inputs: output must match a reference that
// knows only the new key and IV base.
TEST_P(Sector, InitReplacesKeyAndIvBase) {
    const Bytes plaintext = RandomBytes(random_, 2 * kSector);
    const Bytes oldKey = RandomBytes(random_, 32);
    const Bytes key = RandomBytes(random_, 32);
    const Bytes ivBase = RandomBytes(random_, 16);
    auto sector = NewSector(RandomBytes(random_, 16), oldKey);
    ASSERT_EQ(TkSectorCipherInit(sector.get(), ivBase.data(), key.data()), kTkOk);
    Bytes data(plaintext.size());
    ASSERT_EQ(TkSectorEncrypt(context_.get(), sector.get(), plaintext.data(), data.size(), data.data(), 0),
              kTkOk);
    EXPECT_EQ(data, Mode().reference(key, ivBase, 0, plaintext, true));
}

INSTANTIATE_TEST_SUITE_P(Paths, Sector,
                         testing::Combine(testing::ValuesIn(AvailableAesPaths()),
                                          testing::Values(ModeCase{kTkSectorModeEme, ReferenceMode1},
                                                          ModeCase{kTkSectorModeCbcIv, ReferenceMode3})),
                         [](const auto& info) {
                             // Gives names such as TableMode1 or AesNiMode3.
                             return std::string(std::get<0>(info.param) == AesPath::kTable ? "Table"
                                                                                           : "AesNi") +
                                    "Mode" + std::to_string(std::get<1>(info.param).mode);
                         });

// Mode 1 is a wide-block mode: the same plaintext in two sectors, or one changed byte anywhere in a sector,
// gives ciphertext sectors none of whose 16-byte blocks agree.
TEST(SectorMode1, EveryBlockDependsOnTheSectorNumberAndEveryPlaintextByte) {
    // A fixed seed for reproducibility.
    std::mt19937_64 random(1);
    const Bytes key = RandomBytes(random, 32);
    const Bytes ivBase = RandomBytes(random, 16);
    TkSectorCipher* sector = nullptr;
    ASSERT_EQ(TkNewSectorCipher(SharedToolkitContext(), kTkSectorModeEme, &sector), kTkOk);
    Owned<TkSectorCipher> owner(sector);
    ASSERT_EQ(TkSectorCipherInit(sector, ivBase.data(), key.data()), kTkOk);
    auto encrypt = [&](const Bytes& plaintext, uint64_t number) {
        Bytes out(kSector);
        EXPECT_EQ(TkSectorEncrypt(SharedToolkitContext(), sector, plaintext.data(), kSector, out.data(),
                                  number * kSector),
                  kTkOk);
        return out;
    };
    auto expectUnrelated = [](const Bytes& a, const Bytes& b) {
        // Compares blocks at the same position; all 32 must differ.
        for (size_t j = 0; j < 32; ++j) EXPECT_NE(Block(a, j), Block(b, j)) << "block " << j;
    };
    const Bytes plaintext = RandomBytes(random, kSector);
    const Bytes base = encrypt(plaintext, 0);
    expectUnrelated(base, encrypt(plaintext, 1));
    // Flips the first, middle and last byte, so a change must spread both forward and backward
    // through the sector.
    for (size_t position : {size_t{0}, size_t{255}, size_t{511}}) {
        SCOPED_TRACE(position);
        Bytes changed = plaintext;
        changed[position] ^= 0x01;
        expectUnrelated(base, encrypt(changed, 0));
    }
}

TEST(SectorCipher, RefusesBadCallsWithTheirStatuses) {
    TkContext* context = SharedToolkitContext();
    const Bytes key(32, 3);
    const Bytes ivBase(16, 4);
    Bytes buffer(2 * kSector, 0x77);
    auto make = [&](uint32_t mode, bool init) {
        TkSectorCipher* sector = nullptr;
        EXPECT_EQ(TkNewSectorCipher(context, mode, &sector), kTkOk);
        if (init) {
            EXPECT_EQ(TkSectorCipherInit(sector, ivBase.data(), key.data()), kTkOk);
        }
        return Owned<TkSectorCipher>(sector);
    };
    auto ready = make(kTkSectorModeCbcIv, true);
    auto mode1Unkeyed = make(kTkSectorModeEme, false);
    auto mode3Unkeyed = make(kTkSectorModeCbcIv, false);
    TkSectorCipher* sector = nullptr;
    // Creation accepts any mode number; modes 2 and 7 are refused only once init or a run is
    // tried.
    ASSERT_EQ(TkNewSectorCipher(context, 2, &sector),
              kTkOk);  // mode 2 is not built: refused at init and runs
    Owned<TkSectorCipher> mode2(sector);
    EXPECT_EQ(TkSectorCipherInit(mode2.get(), ivBase.data(), key.data()), kTkNotReady);
    ASSERT_EQ(TkNewSectorCipher(context, 7, &sector), kTkOk);
    Owned<TkSectorCipher> mode7(sector);
    EXPECT_EQ(TkSectorCipherInit(mode7.get(), ivBase.data(), key.data()), kTkNotReady);
    EXPECT_EQ(TkSectorCipherInit(ready.get(), nullptr, key.data()), kTkBadArgument);
    EXPECT_EQ(TkSectorCipherInit(ready.get(), ivBase.data(), nullptr), kTkBadArgument);
    EXPECT_EQ(TkNewSectorCipher(context, kTkSectorModeCbcIv, nullptr), kTkBadArgument);
    EXPECT_EQ(TkNewSectorCipher(nullptr, kTkSectorModeCbcIv, &sector), kTkBadArgument);

    TkCbc* cbc = nullptr;
    ASSERT_EQ(TkNewCbc(context, kTkCipherAes256, &cbc), kTkOk);
    Owned<TkCbc> notASector(cbc);

    struct Case {
        const char* what;
        TkSectorCipher* sector;
        const uint8_t* in;
        size_t length;
        uint8_t* out;
        uint64_t offset;
        TkStatus status;
    };
    uint8_t* data = buffer.data();
    // Each case is tried for both directions. The wrong-type case passes a CBC object through the
    // sector entry points and must be detected.
    const Case cases[] = {
        {"null object", nullptr, data, kSector, data, 0, kTkBadArgument},
        {"wrong type", reinterpret_cast<TkSectorCipher*>(cbc), data, kSector, data, 0, kTkBadArgument},
        {"null input", ready.get(), nullptr, kSector, data, 0, kTkBadArgument},
        {"null output", ready.get(), data, kSector, nullptr, 0, kTkBadArgument},
        {"zero length", ready.get(), data, 0, data, 0, kTkBadArgument},
        {"partial sector", ready.get(), data, kSector + 16, data, 0, kTkBadArgument},
        {"offset inside a sector", ready.get(), data, kSector, data, 16, kTkBadArgument},
        {"mode 2", mode2.get(), data, kSector, data, 0, kTkNotReady},
        {"mode 7", mode7.get(), data, kSector, data, 0, kTkNotReady},
        {"mode 1 before init", mode1Unkeyed.get(), data, kSector, data, 0, kTkNotReady},
        {"mode 3 before init", mode3Unkeyed.get(), data, kSector, data, 0, kTkNotReady},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TkSectorEncrypt(context, c.sector, c.in, c.length, c.out, c.offset), c.status) << c.what;
        EXPECT_EQ(TkSectorDecrypt(context, c.sector, c.in, c.length, c.out, c.offset), c.status) << c.what;
    }
    // No refused call may write to the buffer.
    EXPECT_EQ(buffer, Bytes(2 * kSector, 0x77));

    // After TkSetNotOperational, even an already-keyed object and new creation report
    // kTkNotOperational. RestoreToolkit must follow so later tests see a working toolkit.
    TkSetNotOperational();
    EXPECT_EQ(TkSectorEncrypt(context, ready.get(), data, kSector, data, 0), kTkNotOperational);
    EXPECT_EQ(TkSectorCipherInit(ready.get(), ivBase.data(), key.data()), kTkNotOperational);
    EXPECT_EQ(TkNewSectorCipher(context, kTkSectorModeCbcIv, &sector), kTkNotOperational);
    RestoreToolkit();
    EXPECT_EQ(buffer, Bytes(2 * kSector, 0x77));
}

// The vector-unit hooks bracket each AES-NI run once and are never called around portable runs; runs also
// work with no hooks at all.
TEST(SectorCipher, VectorHooksBracketAesNiRuns) {
    if (!tk::CpuHasAesNi()) GTEST_SKIP() << "no AES-NI on this processor";
    // Static, because the hooks are capture-less lambdas stored as plain function pointers.
    static int begun = 0;
    static int ended = 0;
    const Bytes key(32, 5);
    const Bytes ivBase(16, 6);
    Bytes data(4 * kSector, 1);
    for (uint32_t flags : {0u, kTkContextPortableOnly}) {
        for (uint32_t mode : {kTkSectorModeEme, kTkSectorModeCbcIv}) {
            SCOPED_TRACE(testing::Message() << "flags " << flags << " mode " << mode);
            TestContext context(flags);
            context.get()->beginVectorUse = [](void*) { ++begun; };
            context.get()->endVectorUse = [](void*) {
                // Each end must follow exactly one unmatched begin.
                EXPECT_EQ(ended + 1, begun);
                ++ended;
            };
            begun = ended = 0;
            TkSectorCipher* sector = nullptr;
            ASSERT_EQ(TkNewSectorCipher(context.get(), mode, &sector), kTkOk);
            Owned<TkSectorCipher> owner(sector);
            ASSERT_EQ(TkSectorCipherInit(sector, ivBase.data(), key.data()), kTkOk);
            ASSERT_EQ(TkSectorEncrypt(context.get(), sector, data.data(), data.size(), data.data(), 0),
                      kTkOk);
            ASSERT_EQ(TkSectorDecrypt(context.get(), sector, data.data(), data.size(), data.data(), 0),
                      kTkOk);
            // On AES-NI, the encrypt run and the decrypt run are each bracketed once; a
            // portable-only context must not call the hooks.
            const int expected = flags == 0 ? 2 : 0;
            EXPECT_EQ(begun, expected);
            EXPECT_EQ(ended, expected);
            // Clearing the hooks checks that a run still succeeds with none installed.
            context.get()->beginVectorUse = nullptr;
            context.get()->endVectorUse = nullptr;
            ASSERT_EQ(TkSectorEncrypt(context.get(), sector, data.data(), data.size(), data.data(), 0),
                      kTkOk);
        }
    }
}

}  // namespace
