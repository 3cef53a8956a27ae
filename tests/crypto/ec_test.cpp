/*
 * Checks the P-256 arithmetic and key objects against OpenSSL, using P256Oracle as the reference.
 * The arithmetic checks cover field and order reductions, Montgomery products from every
 * implementation the processor can run, modular add and subtract, scalar multiplication by the
 * generic route and by the base table, and the complete point formulas at equal points and at
 * infinity. Small helpers convert between U256 values, affine points and the oracle's byte
 * encodings, with {0} standing for the point at infinity. Public keys are built from a curve OID
 * and a point parameter through the shared toolkit context, exported again, and refused with
 * specific statuses.
 */
#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <random>
#include <vector>

#include "crypto/bignum.h"
#include "crypto/ec_curve.h"
#include "crypto/ec_key.h"
#include "crypto/inner.h"
#include "crypto/random.h"
#include "crypto/shared_context.h"
#include "p256_oracle.h"

namespace {

using Bytes = std::vector<uint8_t>;
using tk::AffinePoint;
using tk::U256;

// Every helper and test goes through this one curve, so the coordinates, the field one and the
// encodings always refer to P-256.
const tk::Curve& Curve() {
    return tk::P256();
}

Bytes Store(const U256& value) {
    Bytes bytes(32);
    tk::StoreU256(bytes.data(), value);
    return bytes;
}

Bytes Encode(const AffinePoint& point) {
    Bytes bytes(65);
    tk::EncodeUncompressed(Curve(), point, bytes.data());
    return bytes;
}

// k * point through our scalar multiplication, as OpenSSL encodes it ({0} for infinity).
Bytes Multiply(const Bytes& k, const AffinePoint& point) {
    // The point goes through projective form for the multiplication. The result may be infinity,
    // which has no affine form.
    const tk::ProjectivePoint product =
        tk::ScalarMultiply(Curve(), tk::LoadU256(k.data()), tk::ToProjective(Curve(), point));
    AffinePoint affine;
    // ToAffine returns false for the point at infinity, and that case is encoded as the single
    // byte 0 to match the oracle.
    return tk::ToAffine(Curve(), product, &affine) ? Encode(affine) : Bytes{0};
}

AffinePoint Generator() {
    return AffinePoint{Curve().gx, Curve().gy};
}

Bytes ScalarOf(uint64_t small) {
    Bytes k(32, 0);
    // Writes the value big-endian into the last eight bytes. For example, 17 leaves k[31] = 0x11
    // and every other byte 0.
    for (int i = 0; i < 8; ++i) k[31 - i] = static_cast<uint8_t>(small >> (8 * i));
    return k;
}

// Every Montgomery multiplication this processor can run.
std::vector<decltype(tk::BigNumOps::montMul)> MontMulImplementations() {
    // The portable routine is always tested. The BMI2/ADX routine is added only when the CPU
    // reports both extensions, so the test never runs an instruction the processor lacks.
    std::vector<decltype(tk::BigNumOps::montMul)> implementations = {tk::MontMulPortable};
    if (tk::CpuHasBmi2Adx()) implementations.push_back(tk::MontMulBmi2);
    return implementations;
}

TEST(BigNum, TableUsesMulxExactlyWhenTheProcessorHasIt) {
    // The dispatch table must pick the MULX routine exactly when the extensions are present. The
    // second check ties the toolkit's detection to the compiler's own CPU query.
    EXPECT_EQ(tk::BigNum().montMul == tk::MontMulBmi2, tk::CpuHasBmi2Adx());
    EXPECT_EQ(tk::CpuHasBmi2Adx(), __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("adx"));
}

TEST(BigNum, MontgomeryProductsAndReductionMatchOpenSsl) {
    P256Oracle oracle;
    std::mt19937_64 generator(9);
    BN_CTX* ctx = BN_CTX_new();
    // The same checks run once modulo the field prime and once modulo the group order.
    for (const Bytes& modulusBytes : {oracle.Prime(), oracle.Order()}) {
        const U256 m = tk::LoadU256(modulusBytes.data());
        const tk::MontModulus modulus = tk::MakeMontModulus(m);
        BIGNUM* bm = BN_bin2bn(modulusBytes.data(), 32, nullptr);
        for (int round = 0; round < 200; ++round) {
            Bytes wide(40);
            for (auto& b : wide) b = static_cast<uint8_t>(generator());
            // Rounds 0 to 2 replace the random bytes with all zeros (round 0) or all 0xFF (rounds
            // 1 and 2), which tests the largest 40-byte input.
            if (round < 3) std::fill(wide.begin(), wide.end(), round == 0 ? 0x00 : 0xFF);  // extremes
            // a reduces all 40 bytes, so an input wider than the modulus is tested. b reduces only
            // the last 32 of them, so it shares those bytes with a.
            const U256 a = tk::ReduceBytes(wide.data(), wide.size(), m);
            const U256 b = tk::ReduceBytes(wide.data() + 8, 32, m);
            BIGNUM* ba = BN_bin2bn(wide.data(), 40, nullptr);
            BIGNUM* bb = BN_bin2bn(wide.data() + 8, 32, nullptr);
            BN_mod(ba, ba, bm, ctx);
            BN_mod(bb, bb, bm, ctx);
            // A wrong reduction would make every later comparison meaningless, so this check stops
            // the test instead of continuing.
            ASSERT_EQ(Store(a), P256Oracle::ToBytes(ba)) << "reduction, round " << round;

            BIGNUM* expected = BN_new();
            BN_mod_mul(expected, ba, bb, bm, ctx);
            // A Montgomery product of aR and bR gives abR, and FromMont removes the last R. The
            // result must therefore equal the plain product a*b mod m from OpenSSL.
            for (auto montMul : MontMulImplementations()) {
                U256 product;
                montMul(product, tk::ToMont(a, modulus), tk::ToMont(b, modulus), modulus);
                EXPECT_EQ(Store(tk::FromMont(product, modulus)), P256Oracle::ToBytes(expected))
                    << "round " << round;
            }

            // Both operands are already below m, which is the range ModAdd and ModSub are given
            // here.
            U256 sum, difference;
            tk::ModAdd(sum, a, b, m);
            tk::ModSub(difference, a, b, m);
            BN_mod_add(expected, ba, bb, bm, ctx);
            EXPECT_EQ(Store(sum), P256Oracle::ToBytes(expected));
            BN_mod_sub(expected, ba, bb, bm, ctx);
            EXPECT_EQ(Store(difference), P256Oracle::ToBytes(expected));
            BN_free(expected);
            BN_free(ba);
            BN_free(bb);
        }
        BN_free(bm);
    }
    BN_CTX_free(ctx);
}

TEST(P256, ScalarMultiplicationMatchesOpenSsl) {
    P256Oracle oracle;
    const Bytes n = oracle.Order();
    Bytes nMinus1 = n, nMinus2 = n;
    // Only the last byte is changed, with no borrow carried, so this gives n - 1 and n - 2 only
    // while that byte of the order is at least 2.
    nMinus1[31] -= 1;
    nMinus2[31] -= 2;
    // Small multiples hit the table's entries and the additions of equal points; n - 1 gives -G.
    std::vector<Bytes> scalars = {ScalarOf(1),  ScalarOf(2), ScalarOf(3), ScalarOf(15),   ScalarOf(16),
                                  ScalarOf(17), nMinus1,     nMinus2,     Bytes(32, 0xFF)};
    // Twenty random scalars from the oracle follow the fixed edge cases.
    for (int i = 0; i < 20; ++i) scalars.push_back(oracle.RandomScalar());
    for (const Bytes& k : scalars) {
        EXPECT_EQ(Multiply(k, Generator()), oracle.Multiply(k)) << "k*G";
        AffinePoint fromTable;
        // The base-table route must agree with the oracle for the same scalars, including 32 bytes
        // of 0xFF, which is above n.
        ASSERT_TRUE(tk::ToAffine(Curve(), tk::BaseMultiply(Curve(), tk::LoadU256(k.data())), &fromTable));
        EXPECT_EQ(Encode(fromTable), oracle.Multiply(k)) << "k*G from the base table";
    }
    // k * P for a random point P.
    const Bytes pEncoded = oracle.Multiply(oracle.RandomScalar());
    // P is rebuilt from the oracle's uncompressed encoding: X starts at byte 1 and Y at byte 33.
    AffinePoint p{tk::LoadU256(pEncoded.data() + 1), tk::LoadU256(pEncoded.data() + 33)};
    for (int i = 0; i < 10; ++i) {
        const Bytes k = oracle.RandomScalar();
        EXPECT_EQ(Multiply(k, p), oracle.Multiply(k, pEncoded));
    }
    // Both n and zero must land on infinity, which Multiply encodes as {0}.
    EXPECT_EQ(Multiply(n, Generator()), Bytes{0}) << "n * G is the point at infinity";
    EXPECT_EQ(Multiply(ScalarOf(0), Generator()), Bytes{0});
}

TEST(P256, CompleteFormulasHandleEqualPointsAndInfinity) {
    const tk::ProjectivePoint g = tk::ToProjective(Curve(), Generator());
    AffinePoint viaAdd, viaDouble;
    // With complete formulas, adding a point to itself must give the same result as doubling it.
    ASSERT_TRUE(tk::ToAffine(Curve(), tk::PointAdd(Curve(), g, g), &viaAdd));
    ASSERT_TRUE(tk::ToAffine(Curve(), tk::PointDouble(Curve(), g), &viaDouble));
    EXPECT_EQ(Encode(viaAdd), Encode(viaDouble));
    const tk::ProjectivePoint minusG = tk::ToProjective(Curve(), tk::Negate(Curve(), Generator()));
    AffinePoint unused;
    // G + (-G) is the point at infinity, so conversion to affine must fail.
    EXPECT_FALSE(tk::ToAffine(Curve(), tk::PointAdd(Curve(), g, minusG), &unused));
    // Z = 0 marks the point at infinity. Y is set to the field's stored one and X to zero.
    const tk::ProjectivePoint infinity{U256{}, Curve().p.one, U256{}};
    AffinePoint same;
    ASSERT_TRUE(tk::ToAffine(Curve(), tk::PointAdd(Curve(), infinity, g), &same));
    EXPECT_EQ(Encode(same), Encode(Generator()));
    // Doubling infinity must stay at infinity.
    EXPECT_FALSE(tk::ToAffine(Curve(), tk::PointDouble(Curve(), infinity), &unused));
}

// ---- Key objects
// -------------------------------------------------------------------------------------------

const Bytes kP256Oid = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};

TkStatus NewKey(Bytes oid, Bytes point, TkKey** key) {
    const TkKeyParam params[] = {{kTkParamCurve, static_cast<uint32_t>(oid.size()), oid.data()},
                                 {kTkParamPublicPoint, static_cast<uint32_t>(point.size()), point.data()}};
    return TkNewPublicKey(SharedToolkitContext(), params, 2, key);
}

Bytes ExportPoint(TkKey* key) {
    TkKeyParam* list = nullptr;
    size_t count = 0;
    // Export must yield exactly the curve OID followed by the point. The list is allocated by the
    // toolkit and released with TkFree.
    EXPECT_EQ(TkKeyExportParams(SharedToolkitContext(), key, &list, &count), kTkOk);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(list[0].tag, kTkParamCurve);
    EXPECT_EQ(Bytes(list[0].data, list[0].data + list[0].length), kP256Oid);
    EXPECT_EQ(list[1].tag, kTkParamPublicPoint);
    Bytes point(list[1].data, list[1].data + list[1].length);
    TkFree(list);
    return point;
}

Bytes XOnly(const Bytes& x) {
    Bytes point(65, 0);
    // The 0xFF prefix marks the X-only form. The toolkit rebuilds Y from X, as the imports below
    // show.
    point[0] = 0xFF;
    std::copy(x.begin(), x.end(), point.begin() + 1);
    return point;
}

TEST(PublicKey, ImportsAndExportsEveryEncoding) {
    P256Oracle oracle;
    for (int i = 0; i < 8; ++i) {
        const Bytes point = oracle.Multiply(oracle.RandomScalar());
        const Bytes x(point.begin() + 1, point.begin() + 33);
        Bytes compressed(65, 0);
        // The compressed prefix is 0x02 plus the parity of Y's last byte. The buffer stays 65
        // bytes long, with zeros after X.
        compressed[0] = static_cast<uint8_t>(0x02 | (point[64] & 1));
        std::copy(x.begin(), x.end(), compressed.begin() + 1);
        struct Case {
            const char* form;
            Bytes encoded;
            Bytes expected;
        };
        for (const Case& c : {Case{"uncompressed", point, point}, Case{"compressed", compressed, point},
                              Case{"X only", XOnly(x), oracle.FromXSmallerRoot(x)}}) {
            TkKey* key = nullptr;
            ASSERT_EQ(NewKey(kP256Oid, c.encoded, &key), kTkOk) << c.form;
            EXPECT_EQ(ExportPoint(key), c.expected) << c.form;
            EXPECT_EQ(TkFreeObject(&key->header), kTkOk);
        }
    }
}

TEST(PublicKey, BasePointXOnlyTakesTheSmallerRoot) {
    P256Oracle oracle;
    const Bytes g = oracle.Multiply(ScalarOf(1));
    TkKey* key = nullptr;
    ASSERT_EQ(NewKey(kP256Oid, XOnly(Bytes(g.begin() + 1, g.begin() + 33)), &key), kTkOk);
    const Bytes exported = ExportPoint(key);
    EXPECT_EQ(exported, oracle.FromXSmallerRoot(Bytes(g.begin() + 1, g.begin() + 33)));
    // The exported Y must satisfy the toolkit's own smaller-root test as well as the oracle's.
    EXPECT_TRUE(tk::IsSmallerRoot(Curve(), tk::LoadU256(exported.data() + 33)));
    TkFreeObject(&key->header);
}

TEST(PublicKey, RefusesBadKeysWithTheirStatuses) {
    P256Oracle oracle;
    const Bytes point = oracle.Multiply(oracle.RandomScalar());
    Bytes offCurve = point;
    offCurve[64] ^= 1;
    Bytes form05 = point;
    form05[0] = 0x05;
    Bytes xTooLarge = XOnly(Bytes(32, 0xFF));
    Bytes otherCurve = kP256Oid;
    otherCurve[7] = 0x08;
    struct Case {
        const char* what;
        Bytes oid;
        Bytes point;
        TkStatus expected;
    };
    const Case cases[] = {
        {"X with no point", kP256Oid, XOnly(oracle.XWithoutPoint()), kTkKeyCheckFailed},
        {"point off the curve", kP256Oid, offCurve, kTkKeyCheckFailed},
        {"infinity", kP256Oid, Bytes{0x00}, kTkKeyCheckFailed},
        {"form 0x05", kP256Oid, form05, kTkNoMemory},
        {"X not below p", kP256Oid, xTooLarge, kTkNoMemory},
        {"longer than 65 bytes", kP256Oid, Bytes(66, 0x04), kTkNoMemory},
        {"unknown curve", otherCurve, point, kTkKeyUnsupported},
    };
    for (const Case& c : cases) {
        // A non-null sentinel shows that a refused import writes null to the output rather than
        // leaving it untouched.
        TkKey* key = reinterpret_cast<TkKey*>(1);
        EXPECT_EQ(NewKey(c.oid, c.point, &key), c.expected) << c.what;
        EXPECT_EQ(key, nullptr) << c.what;
    }
    Bytes oid = kP256Oid;
    Bytes value = point;
    // A curve with no point parameter is refused as a bad argument.
    TkKeyParam onlyCurve[] = {{kTkParamCurve, 8, oid.data()}};
    TkKey* key = nullptr;
    EXPECT_EQ(TkNewPublicKey(SharedToolkitContext(), onlyCurve, 1, &key), kTkBadArgument);
    TkKeyParam lowTag[] = {
        {kTkParamCurve, 8, oid.data()}, {kTkParamPublicPoint, 65, value.data()}, {7, 0, nullptr}};
    // Here an extra parameter with tag 7 makes the call fail.
    EXPECT_EQ(TkNewPublicKey(SharedToolkitContext(), lowTag, 3, &key), kTkBadArgument);
    TkKeyParam extraTag[] = {
        {kTkParamPublicPoint, 65, value.data()}, {77, 0, nullptr}, {kTkParamCurve, 8, oid.data()}};
    // An extra parameter with tag 77 is accepted and ignored, and the curve and point may come in
    // any order.
    ASSERT_EQ(TkNewPublicKey(SharedToolkitContext(), extraTag, 3, &key), kTkOk) << "tags in any order";
    TkFreeObject(&key->header);
}

class KeyAgreement : public ::testing::Test {
  protected:
    void SetUp() override {
        // Key agreement draws an ephemeral scalar, so the program's random source must be
        // installed before any agreement.
        ASSERT_EQ(InstallProgramRandom(), kTkOk);
        privateScalar_ = oracle_.RandomScalar();
        publicPoint_ = oracle_.Multiply(privateScalar_);
        // The oracle's scalar stays in the fixture, so each test can compute the other side's
        // result independently.
        ASSERT_EQ(NewKey(kP256Oid, publicPoint_, &key_), kTkOk);
    }
    void TearDown() override { TkFreeObject(&key_->header); }

    P256Oracle oracle_;
    Bytes privateScalar_, publicPoint_;
    TkKey* key_ = nullptr;
};

// X(d * E) = X(S) for the private key d of P, and E always has the smaller root.
TEST_F(KeyAgreement, SharedPointMatchesTheOtherSide) {
    for (int i = 0; i < 16; ++i) {
        // The ephemeral buffer is 70 bytes so the test can see the call write back the 65 bytes it
        // used.
        Bytes ephemeral(70), shared(65);
        TkKeyParam outputs[2] = {{kTkParamSharedPoint, 65, shared.data()},
                                 {kTkParamEphemeralPoint, 70, ephemeral.data()}};
        ASSERT_EQ(TkKeyAgree(SharedToolkitContext(), key_, outputs), kTkOk);
        EXPECT_EQ(outputs[0].length, 65u);
        EXPECT_EQ(outputs[1].length, 65u);
        ephemeral.resize(65);
        // Every ephemeral point the toolkit returns has the smaller root as its Y.
        EXPECT_TRUE(tk::IsSmallerRoot(Curve(), tk::LoadU256(ephemeral.data() + 33)));
        // The holder of d computes d * E, which must equal the full shared point the toolkit
        // produced.
        const Bytes expected = oracle_.Multiply(privateScalar_, ephemeral);
        EXPECT_EQ(shared, expected) << "round " << i;
    }
}

TEST_F(KeyAgreement, Statuses) {
    Bytes a(65), b(65);
    TkKeyParam shortBuffer[2] = {{kTkParamEphemeralPoint, 64, a.data()}, {kTkParamSharedPoint, 65, b.data()}};
    // A 64-byte ephemeral buffer is refused as too short. Both lengths stay as given, 64 and 65.
    EXPECT_EQ(TkKeyAgree(SharedToolkitContext(), key_, shortBuffer), kTkBufferShort);
    EXPECT_EQ(shortBuffer[0].length, 64u);
    EXPECT_EQ(shortBuffer[1].length, 65u);
    TkKeyParam wrongTags[2] = {{kTkParamEphemeralPoint, 65, a.data()},
                               {kTkParamEphemeralPoint, 65, b.data()}};
    // Two ephemeral tags and no shared tag make the output list a bad argument.
    EXPECT_EQ(TkKeyAgree(SharedToolkitContext(), key_, wrongTags), kTkBadArgument);
    TkObjectHeader* clone = nullptr;
    // Key objects do not support cloning, so the clone operation reports unavailable.
    EXPECT_EQ(key_->header.clone(&key_->header, &clone), kTkUnavailable);
}

}  // namespace
