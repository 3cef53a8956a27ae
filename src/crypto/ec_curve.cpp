// Point arithmetic follows Renes, Costello and Batina, "Complete addition formulas for prime order elliptic
// curves" (2016): algorithm 4 (addition) and algorithm 6 (doubling) for a = -3, projective coordinates.

#include "ec_curve.h"

#include <cstring>

#include "status.h"
#include "wipe.h"

namespace tk {
namespace {

constexpr uint8_t kP256Oid[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};  // 1.2.840.10045.3.1.7

// a - small, with the borrow carried through the limbs.
U256 SubtractSmall(const U256& a, uint64_t small) {
    // Limbs are least significant first. When `small` exceeds a, the result wraps modulo 2^256 and
    // the final borrow is dropped.
    U256 r = a;
    uint64_t borrow = small;
    for (int i = 0; i < 4; ++i) {
        const uint64_t before = r.limb[i];
        r.limb[i] = before - borrow;
        borrow = before < borrow ? 1 : 0;
    }
    return r;
}

// a + small, with the carry carried through the limbs.
U256 AddSmall(const U256& a, uint64_t small) {
    U256 r = a;
    uint64_t carry = small;
    for (int i = 0; i < 4; ++i) {
        r.limb[i] += carry;
        // Wraps modulo 2^256. Here it is only applied to p + 1, which fits because p < 2^256 - 1.
        carry = r.limb[i] < carry ? 1 : 0;
    }
    return r;
}

// Requires 1 <= bits <= 63, because a shift by 64 is undefined in C++. It is called with 1 and 2,
// and the top limb fills with zeros.
U256 ShiftRight(const U256& a, int bits) {
    U256 r{};
    for (int i = 0; i < 4; ++i) {
        r.limb[i] = a.limb[i] >> bits;
        if (i < 3) r.limb[i] |= a.limb[i + 1] << (64 - bits);
    }
    return r;
}

Curve MakeP256() {
    Curve curve{};
    curve.name = "P-256";
    curve.bits = 256;
    curve.oid = kP256Oid;
    curve.oidLength = sizeof(kP256Oid);
    curve.fieldBytes = 32;
    // Constants are written as limbs, least significant first.
    const U256 p{{0xFFFFFFFFFFFFFFFF, 0x00000000FFFFFFFF, 0x0000000000000000, 0xFFFFFFFF00000001}};
    const U256 b{{0x3BCE3C3E27D2604B, 0x651D06B0CC53B0F6, 0xB3EBBD55769886BC, 0x5AC635D8AA3A93E7}};
    // Every product goes through montMul, so b and every point coordinate are kept in Montgomery
    // form against this modulus.
    curve.p = MakeMontModulus(p);
    curve.n = U256{{0xF3B9CAC2FC632551, 0xBCE6FAADA7179E84, 0xFFFFFFFFFFFFFFFF, 0xFFFFFFFF00000000}};
    curve.bMont = ToMont(b, curve.p);
    // The generator coordinates are stored in plain form; FillBaseTable converts them.
    curve.gx = U256{{0xF4A13945D898C296, 0x77037D812DEB33A0, 0xF8BCE6E563A440F2, 0x6B17D1F2E12C4247}};
    curve.gy = U256{{0xCBB6406837BF51F5, 0x2BCE33576B315ECE, 0x8EE7EB4A7C0F9E16, 0x4FE342E2FE1A7F9B}};
    // Since p is odd, this is (p - 1) / 2, the bound IsSmallerRoot tests against.
    curve.halfP = ShiftRight(p, 1);
    // p = 3 mod 4, so w^((p + 1) / 4) is a square root of w whenever w is a square.
    curve.sqrtExponent = ShiftRight(AddSmall(p, 1), 2);
    // By Fermat's little theorem, z^(p-2) is the inverse of any nonzero z modulo p; ToAffine uses
    // this.
    curve.inverseExponent = SubtractSmall(p, 2);
    return curve;
}

// Field arithmetic in the Montgomery domain of a curve.
struct Field {
    // montMul is read from BigNum() once, when the Field is built, and then used for every
    // product.
    explicit Field(const Curve& c) : curve(c), montMul(BigNum().montMul) {}

    // This is a reference, so a Field must not outlive its curve.
    const Curve& curve;
    decltype(BigNumOps::montMul) montMul;

    [[nodiscard]] U256 Mul(const U256& a, const U256& b) const {
        U256 r;
        montMul(r, a, b, curve.p);
        return r;
    }
    [[nodiscard]] U256 Add(const U256& a, const U256& b) const {
        U256 r;
        // The additive operations take the plain modulus m, not the Montgomery context.
        ModAdd(r, a, b, curve.p.m);
        return r;
    }
    [[nodiscard]] U256 Sub(const U256& a, const U256& b) const {
        U256 r;
        ModSub(r, a, b, curve.p.m);
        return r;
    }
};

// Each coordinate becomes a's where the mask is all ones and stays r's where it is zero, with no
// branch on the mask.
void SelectPoint(ProjectivePoint& r, uint64_t mask, const ProjectivePoint& a) {
    Select(r.x, mask, a.x, r.x);
    Select(r.y, mask, a.y, r.y);
    Select(r.z, mask, a.z, r.z);
}

}  // namespace

// The formula is complete: it gives the correct sum even when p == q or either point is infinity
// (0:1:0), so scalar multiplication can add table entries without branches. Inputs and b are in
// Montgomery form, and the step numbers follow algorithm 4.
ProjectivePoint PointAdd(const Curve& curve, const ProjectivePoint& p, const ProjectivePoint& q) {
    const Field f(curve);
    const U256& b = curve.bMont;
    U256 t0 = f.Mul(p.x, q.x);  // 1
    U256 t1 = f.Mul(p.y, q.y);  // 2
    U256 t2 = f.Mul(p.z, q.z);  // 3
    U256 t3 = f.Add(p.x, p.y);  // 4
    U256 t4 = f.Add(q.x, q.y);  // 5
    t3 = f.Mul(t3, t4);         // 6
    t4 = f.Add(t0, t1);         // 7
    t3 = f.Sub(t3, t4);         // 8
    t4 = f.Add(p.y, p.z);       // 9
    U256 x3 = f.Add(q.y, q.z);  // 10
    t4 = f.Mul(t4, x3);         // 11
    x3 = f.Add(t1, t2);         // 12
    t4 = f.Sub(t4, x3);         // 13
    x3 = f.Add(p.x, p.z);       // 14
    U256 y3 = f.Add(q.x, q.z);  // 15
    x3 = f.Mul(x3, y3);         // 16
    y3 = f.Add(t0, t2);         // 17
    y3 = f.Sub(x3, y3);         // 18
    // b enters only multiplied by t2 = Z1 * Z2, here and at step 25 by y3.
    U256 z3 = f.Mul(b, t2);     // 19
    x3 = f.Sub(y3, z3);         // 20
    z3 = f.Add(x3, x3);         // 21
    x3 = f.Add(x3, z3);         // 22
    z3 = f.Sub(t1, x3);         // 23
    x3 = f.Add(t1, x3);         // 24
    y3 = f.Mul(b, y3);          // 25
    t1 = f.Add(t2, t2);         // 26
    t2 = f.Add(t1, t2);         // 27
    y3 = f.Sub(y3, t2);         // 28
    y3 = f.Sub(y3, t0);         // 29
    t1 = f.Add(y3, y3);         // 30
    y3 = f.Add(t1, y3);         // 31
    t1 = f.Add(t0, t0);         // 32
    t0 = f.Add(t1, t0);         // 33
    t0 = f.Sub(t0, t2);         // 34
    t1 = f.Mul(t4, y3);         // 35
    t2 = f.Mul(t0, y3);         // 36
    y3 = f.Mul(x3, z3);         // 37
    y3 = f.Add(y3, t2);         // 38
    x3 = f.Mul(t3, x3);         // 39
    x3 = f.Sub(x3, t1);         // 40
    z3 = f.Mul(t4, z3);         // 41
    t1 = f.Mul(t3, t0);         // 42
    z3 = f.Add(z3, t1);         // 43
    return ProjectivePoint{x3, y3, z3};
}

// Doubling has no special cases, including infinity. Inputs are in Montgomery form, and the step
// numbers follow algorithm 6.
ProjectivePoint PointDouble(const Curve& curve, const ProjectivePoint& p) {
    const Field f(curve);
    const U256& b = curve.bMont;
    U256 t0 = f.Mul(p.x, p.x);  // 1
    U256 t1 = f.Mul(p.y, p.y);  // 2
    U256 t2 = f.Mul(p.z, p.z);  // 3
    U256 t3 = f.Mul(p.x, p.y);  // 4
    t3 = f.Add(t3, t3);         // 5
    U256 z3 = f.Mul(p.x, p.z);  // 6
    z3 = f.Add(z3, z3);         // 7
    U256 y3 = f.Mul(b, t2);     // 8
    y3 = f.Sub(y3, z3);         // 9
    U256 x3 = f.Add(y3, y3);    // 10
    y3 = f.Add(x3, y3);         // 11
    x3 = f.Sub(t1, y3);         // 12
    y3 = f.Add(t1, y3);         // 13
    y3 = f.Mul(x3, y3);         // 14
    x3 = f.Mul(x3, t3);         // 15
    t3 = f.Add(t2, t2);         // 16
    t2 = f.Add(t2, t3);         // 17
    z3 = f.Mul(b, z3);          // 18
    z3 = f.Sub(z3, t2);         // 19
    z3 = f.Sub(z3, t0);         // 20
    t3 = f.Add(z3, z3);         // 21
    z3 = f.Add(z3, t3);         // 22
    t3 = f.Add(t0, t0);         // 23
    t0 = f.Add(t3, t0);         // 24
    t0 = f.Sub(t0, t2);         // 25
    t0 = f.Mul(t0, z3);         // 26
    y3 = f.Add(y3, t0);         // 27
    t0 = f.Mul(p.y, p.z);       // 28
    t0 = f.Add(t0, t0);         // 29
    z3 = f.Mul(t0, z3);         // 30
    x3 = f.Sub(x3, z3);         // 31
    z3 = f.Mul(t0, t1);         // 32
    z3 = f.Add(z3, z3);         // 33
    z3 = f.Add(z3, z3);         // 34
    return ProjectivePoint{x3, y3, z3};
}

namespace {

// 64 windows * 4 bits = 256 bits.
constexpr int kWindows = 64;  // four-bit windows of a 256-bit scalar

ProjectivePoint Infinity(const Curve& curve) {
    // Infinity is (0 : 1 : 0), with Y as one in Montgomery form.
    return ProjectivePoint{U256{}, curve.p.one, U256{}};
}

uint64_t Digit(const U256& k, int window) {
    // Example: window 17 reads limb 1 shifted right by 4, which is bits 68..71 of k.
    return (k.limb[window / 16] >> (4 * (window % 16))) & 15;
}

// table[digit], reading all 16 entries: the memory touched does not depend on the digit.
ProjectivePoint SelectFromTable(const ProjectivePoint* table, uint64_t digit) {
    // Each later entry overwrites `chosen` only when its index matches, so digit 0 keeps table[0],
    // the point at infinity.
    ProjectivePoint chosen = table[0];
    for (uint64_t i = 1; i < 16; ++i) {
        // All ones exactly when i == digit: (x - 1) >> 63 is 1 only for x = 0, as x < 16.
        const uint64_t mask = 0 - (((i ^ digit) - 1) >> 63);
        SelectPoint(chosen, mask, table[i]);
    }
    return chosen;
}

// table[j] = j * p for j = 0..15.
void FillMultiples(const Curve& curve, const ProjectivePoint& p, ProjectivePoint* table) {
    table[0] = Infinity(curve);
    table[1] = p;
    // Each entry needs only lower ones. Example: table[6] = double(table[3]) and table[7] =
    // table[6] + p.
    for (int j = 2; j < 16; ++j) {
        table[j] = (j % 2 == 0) ? PointDouble(curve, table[j / 2]) : PointAdd(curve, table[j - 1], p);
    }
}

}  // namespace

// Fixed 4-bit windows from the top compute result = 16 * result + digit * P. Example k = 0x25: the
// high windows leave infinity, digit 2 gives 2P, four doublings give 32P, and digit 5 gives 37P.
// Every window costs four doublings and one addition, whatever its digit.
ProjectivePoint ScalarMultiply(const Curve& curve, const U256& k, const ProjectivePoint& p) {
    ProjectivePoint table[16];
    FillMultiples(curve, p, table);
    ProjectivePoint result = Infinity(curve);
    for (int window = kWindows - 1; window >= 0; --window) {
        // Doubling the starting point at infinity stays at infinity under the complete formulas.
        for (int i = 0; i < 4; ++i) result = PointDouble(curve, result);
        ProjectivePoint chosen = SelectFromTable(table, Digit(k, window));
        result = PointAdd(curve, result, chosen);
        // The selected entry is a multiple of P fixed by the digit, so it is wiped after each
        // window.
        SecureWipe(&chosen, sizeof(chosen));
    }
    // The table of multiples is wiped before returning.
    SecureWipe(table, sizeof(table));
    return result;
}

// There are no doublings, because window w's entries already hold multiples of 16^w * G. The
// result is the sum over w of digit_w * 16^w * G. It needs the table that P256() fills; a Curve
// from MakeP256 alone has an empty baseTable.
ProjectivePoint BaseMultiply(const Curve& curve, const U256& k) {
    ProjectivePoint result = Infinity(curve);
    for (int window = 0; window < kWindows; ++window) {
        // Window w owns the 16 entries starting at baseTable[16 * w].
        ProjectivePoint chosen = SelectFromTable(&curve.baseTable[16 * window], Digit(k, window));
        result = PointAdd(curve, result, chosen);
        SecureWipe(&chosen, sizeof(chosen));
    }
    return result;
}

ProjectivePoint ToProjective(const Curve& curve, const AffinePoint& p) {
    // Coordinates enter Montgomery form, and Z is Montgomery one.
    return ProjectivePoint{ToMont(p.x, curve.p), ToMont(p.y, curve.p), curve.p.one};
}

namespace {

// baseTable[16w + j] = j * 16^w * G.
void FillBaseTable(Curve& curve) {
    // 16 entries * 64 windows = 1024 points.
    curve.baseTable.resize(16 * kWindows);
    ProjectivePoint base = ToProjective(curve, AffinePoint{curve.gx, curve.gy});
    for (int window = 0; window < kWindows; ++window) {
        ProjectivePoint* multiples = &curve.baseTable[16 * window];
        FillMultiples(curve, base, multiples);
        // The result of the last window's addition is never used.
        base = PointAdd(curve, multiples[15], base);  // 16 * base
    }
}

}  // namespace

const Curve& P256() {
    // The curve and its 1024-point table are built once, on the first call, and shared by every
    // later caller.
    static const Curve curve = [] {
        Curve p256 = MakeP256();
        FillBaseTable(p256);
        return p256;
    }();
    return curve;
}

const Curve* FindCurve(const uint8_t* oid, size_t length) {
    const Curve& p256 = P256();
    // Only P-256 is recognised. The encoded OID bytes must match exactly, length included.
    if (oid == nullptr || length != p256.oidLength || std::memcmp(oid, p256.oid, length) != 0) return nullptr;
    return &p256;
}

bool ToAffine(const Curve& curve, const ProjectivePoint& p, AffinePoint* out) {
    // Z = 0 is the point at infinity, which has no affine form; `out` is left untouched.
    if (IsZero(p.z) != 0) return false;
    const Field f(curve);
    // MontPow works on the Montgomery-form z, so the inverse it returns is also in Montgomery
    // form.
    const U256 zInverse = MontPow(p.z, curve.inverseExponent, curve.p);
    // X * Z^-1 is taken inside the Montgomery domain and then converted back; Y follows the same
    // way.
    out->x = FromMont(f.Mul(p.x, zInverse), curve.p);
    out->y = FromMont(f.Mul(p.y, zInverse), curve.p);
    return true;
}

namespace {

// x^3 - 3x + b in the Montgomery domain, for x in the Montgomery domain.
U256 CurveRightSide(const Curve& curve, const U256& xMont) {
    const Field f(curve);
    const U256 x2 = f.Mul(xMont, xMont);
    const U256 x3 = f.Mul(x2, xMont);
    // 3x is formed as x + x + x, using additions only.
    const U256 threeX = f.Add(f.Add(xMont, xMont), xMont);
    return f.Add(f.Sub(x3, threeX), curve.bMont);
}

}  // namespace

bool IsOnCurve(const Curve& curve, const AffinePoint& p) {
    // Coordinates at or above p are refused, so each point has only one accepted encoding.
    if (LessThan(p.x, curve.p.m) == 0 || LessThan(p.y, curve.p.m) == 0) return false;
    const Field f(curve);
    const U256 yMont = ToMont(p.y, curve.p);
    const U256 left = f.Mul(yMont, yMont);
    const U256 right = CurveRightSide(curve, ToMont(p.x, curve.p));
    // The check compares the Montgomery representations of y^2 and x^3 - 3x + b.
    return std::memcmp(&left, &right, sizeof(left)) == 0;
}

U256 SmallerRootY(const Curve& curve, const U256& x) {
    const U256 w = CurveRightSide(curve, ToMont(x, curve.p));
    // r = w^((p+1)/4). When w is not a square, r is not a root; DecodePublicPoint catches that
    // through IsOnCurve.
    const U256 r = FromMont(MontPow(w, curve.sqrtExponent, curve.p), curve.p);
    // Whichever of r and p - r lies below halfP is returned.
    if (IsSmallerRoot(curve, r)) return r;
    U256 negated;
    // The other root, p - r.
    ModSub(negated, U256{}, r, curve.p.m);
    return negated;
}

bool IsSmallerRoot(const Curve& curve, const U256& y) {
    // True for y < (p - 1) / 2.
    return LessThan(y, curve.halfP) != 0;
}

AffinePoint Negate(const Curve& curve, const AffinePoint& p) {
    AffinePoint r{p.x, {}};
    // Computes 0 - y mod p, which is p - y for nonzero y.
    ModSub(r.y, U256{}, p.y, curve.p.m);
    return r;
}

TkStatus DecodePublicPoint(const Curve& curve, const uint8_t* encoded, AffinePoint* out) {
    // Layout: a form byte, X in fieldBytes bytes, and for form 0x04 Y after it, which makes 65
    // bytes for P-256.
    const size_t f = curve.fieldBytes;
    const uint8_t form = encoded[0];
    if (form == 0x00) return kTkKeyCheckFailed;  // infinity is no public key
    if (form != 0x02 && form != 0x03 && form != 0x04 && form != 0xFF) return kTkNoMemory;
    // X is read right after the form byte and must be below p.
    AffinePoint point{LoadU256(encoded + 1), {}};
    if (LessThan(point.x, curve.p.m) == 0) return kTkNoMemory;
    if (form == 0x04) {
        point.y = LoadU256(encoded + 1 + f);
    } else {
        // Forms 0x02, 0x03 and 0xFF rebuild Y from X. Example: form 0x03 asks for an odd Y; if the
        // smaller root is even, Negate gives p - y, which is odd because p is odd. Form 0xFF keeps
        // the smaller root.
        point.y = SmallerRootY(curve, point.x);
        // Compressed forms name Y's parity instead of the smaller root.
        if (form != 0xFF && (point.y.limb[0] & 1) != (form & 1u)) point = Negate(curve, point);
    }
    // Every form is checked against the curve, including 0x04, whose Y is taken from the input as
    // given.
    if (!IsOnCurve(curve, point)) return kTkKeyCheckFailed;
    *out = point;
    return kTkOk;
}

void EncodeUncompressed(const Curve& curve, const AffinePoint& p, uint8_t* out) {
    // Writes 1 + 2 * fieldBytes bytes, 65 for P-256, from plain (non-Montgomery) affine
    // coordinates.
    out[0] = 0x04;
    StoreU256(out + 1, p.x);
    StoreU256(out + 1 + curve.fieldBytes, p.y);
}

}  // namespace tk
