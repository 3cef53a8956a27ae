#pragma once

// The NIST curve P-256 (FIPS 186-4, SEC 2) and its point arithmetic: complete projective formulas and a
// constant-time scalar multiplication, point encodings, the on-curve test and the "smaller root" rule that
// lets a point travel as its X coordinate alone. Private to the toolkit.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "bignum.h"
#include "status.h"

namespace tk {

struct ProjectivePoint;

struct Curve {
    const char* name;
    size_t bits;
    const uint8_t* oid;  // DER contents of the object identifier
    size_t oidLength;
    size_t fieldBytes;     // f
    MontModulus p;         // the field
    U256 n;                // the group order
    U256 bMont;            // the coefficient b, in the Montgomery domain
    U256 gx, gy;           // the base point
    U256 halfP;            // floor(p / 2)
    U256 sqrtExponent;     // (p + 1) / 4
    U256 inverseExponent;  // p - 2
    // j * 16^w * G at [16w + j] for the 64 four-bit windows w of a scalar (j = 0 is the point at infinity).
    std::vector<ProjectivePoint> baseTable;
};

// Curves of the table by exact object identifier; null for any other.
[[nodiscard]] const Curve* FindCurve(const uint8_t* oid, size_t length);
[[nodiscard]] const Curve& P256();

// A point in projective coordinates (X : Y : Z) with coordinates in the Montgomery domain; Z = 0 is infinity.
struct ProjectivePoint {
    U256 x, y, z;
};

// A finite point in ordinary (not Montgomery) coordinates.
struct AffinePoint {
    U256 x, y;
};

// P + Q for any inputs, equal points and infinity included, with no data-dependent branch.
[[nodiscard]] ProjectivePoint PointAdd(const Curve& curve, const ProjectivePoint& p,
                                       const ProjectivePoint& q);
[[nodiscard]] ProjectivePoint PointDouble(const Curve& curve, const ProjectivePoint& p);
// k * P with a fixed 4-bit window and a table read that touches every entry: the time and the memory accessed
// do not depend on k.
[[nodiscard]] ProjectivePoint ScalarMultiply(const Curve& curve, const U256& k, const ProjectivePoint& p);
// k * G from the curve's precomputed table: one addition per window, no doublings; constant time as above.
[[nodiscard]] ProjectivePoint BaseMultiply(const Curve& curve, const U256& k);

[[nodiscard]] ProjectivePoint ToProjective(const Curve& curve, const AffinePoint& p);
// False for the point at infinity.
[[nodiscard]] bool ToAffine(const Curve& curve, const ProjectivePoint& p, AffinePoint* out);

// y^2 = x^3 - 3x + b with both coordinates below p.
[[nodiscard]] bool IsOnCurve(const Curve& curve, const AffinePoint& p);
// The Y for `x` by the smaller-root rule: r = w^((p+1)/4) with w = x^3 - 3x + b; Y = r when r < floor(p / 2),
// else p - r. Not checked to be a root: the on-curve test catches an X without a point.
[[nodiscard]] U256 SmallerRootY(const Curve& curve, const U256& x);
// Whether Y follows the smaller-root rule (Y < floor(p / 2)).
[[nodiscard]] bool IsSmallerRoot(const Curve& curve, const U256& y);
// (x, p - y).
[[nodiscard]] AffinePoint Negate(const Curve& curve, const AffinePoint& p);

// Decodes 2f + 1 bytes: 0x04 || X || Y, 0x02 / 0x03 || X (Y by parity), 0xFF || X (Y by the smaller-root
// rule), 0x00 infinity. kTkKeyCheckFailed for infinity or a point off the curve, kTkNoMemory (the toolkit's
// encoding failure) for any other first byte or a coordinate not below p.
[[nodiscard]] TkStatus DecodePublicPoint(const Curve& curve, const uint8_t* encoded, AffinePoint* out);
// 0x04 || X || Y, 2f + 1 bytes.
void EncodeUncompressed(const Curve& curve, const AffinePoint& p, uint8_t* out);

}  // namespace tk
