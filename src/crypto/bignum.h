#pragma once

// Fixed-width big numbers for the curve code: 256-bit unsigned integers as four 64-bit limbs (least
// significant first) and Montgomery arithmetic modulo an odd 256-bit modulus. Every operation runs in time
// independent of the values (no branch or memory index depends on them), so secret scalars and coordinates
// can pass through. Private to the toolkit.

#include <cstddef>
#include <cstdint>

namespace tk {

struct U256 {
    uint64_t limb[4];
};

// An odd modulus m prepared for Montgomery arithmetic with R = 2^256.
struct MontModulus {
    U256 m;
    uint64_t m0inv;  // -m^-1 mod 2^64
    U256 rr;         // R^2 mod m: converts into the Montgomery domain
    U256 one;        // R mod m: 1 in the Montgomery domain
};

// The operations whose implementation may depend on the processor, chosen once by TkInit.
struct BigNumOps {
    // r = a * b / R mod m, for a, b < m. `r` may alias either input.
    void (*montMul)(U256& r, const U256& a, const U256& b, const MontModulus& modulus);
};

// Fills the table (idempotent); TkInit calls it, and so does the first user that finds it empty.
void BuildBigNumOps();
[[nodiscard]] const BigNumOps& BigNum();

// The Montgomery multiplications the table chooses from: portable x86-64, and the same for processors with
// BMI2 and ADX (only when CpuHasBmi2Adx()).
void MontMulPortable(U256& r, const U256& a, const U256& b, const MontModulus& modulus);
void MontMulBmi2(U256& r, const U256& a, const U256& b, const MontModulus& modulus);

// Prepares `m` (odd) for Montgomery arithmetic.
[[nodiscard]] MontModulus MakeMontModulus(const U256& m);

// Big-endian bytes <-> U256. Loading takes exactly 32 bytes.
[[nodiscard]] U256 LoadU256(const uint8_t bytes[32]);
void StoreU256(uint8_t bytes[32], const U256& value);

// r = a + b mod m and r = a - b mod m, for a, b < m.
void ModAdd(U256& r, const U256& a, const U256& b, const U256& m);
void ModSub(U256& r, const U256& a, const U256& b, const U256& m);

// 1 when a < b, else 0; 1 when a == 0, else 0.
[[nodiscard]] uint64_t LessThan(const U256& a, const U256& b);
[[nodiscard]] uint64_t IsZero(const U256& a);

// r = mask ? a : b, for a mask of all ones or all zeros.
void Select(U256& r, uint64_t mask, const U256& a, const U256& b);

// Montgomery-domain conversions and a^e for a public exponent e (used for square roots and inverses).
[[nodiscard]] U256 ToMont(const U256& a, const MontModulus& modulus);
[[nodiscard]] U256 FromMont(const U256& a, const MontModulus& modulus);
[[nodiscard]] U256 MontPow(const U256& a, const U256& exponent, const MontModulus& modulus);

// The big-endian integer in `bytes` reduced modulo m, for any length.
[[nodiscard]] U256 ReduceBytes(const uint8_t* bytes, size_t length, const U256& m);

}  // namespace tk
