#include "bignum.h"

#include <immintrin.h>

#include <atomic>

#include "inner.h"
#include "wipe.h"

namespace tk {
namespace {

__extension__ typedef unsigned __int128 u128;

BigNumOps gOps{};
std::atomic<bool> gOpsBuilt{false};

// r = a - b over four limbs; returns the borrow (0 or 1).
uint64_t Subtract(U256& r, const U256& a, const U256& b) {
    unsigned char borrow = 0;
    for (int i = 0; i < 4; ++i) {
        unsigned long long difference;
        borrow = _subborrow_u64(borrow, a.limb[i], b.limb[i], &difference);
        r.limb[i] = difference;
    }
    return borrow;
}

// r = a + b over four limbs; returns the carry (0 or 1).
uint64_t Add(U256& r, const U256& a, const U256& b) {
    unsigned char carry = 0;
    for (int i = 0; i < 4; ++i) {
        unsigned long long sum;
        carry = _addcarry_u64(carry, a.limb[i], b.limb[i], &sum);
        r.limb[i] = sum;
    }
    return carry;
}

// Reduces carry:t (a value below 2m) into [0, m) by one masked subtraction.
void ReduceOnce(U256& r, uint64_t carry, const U256& t, const U256& m) {
    U256 reduced;
    const uint64_t borrow = Subtract(reduced, t, m);
    // Keep t only when the subtraction went below zero: borrow set and no carry above the four limbs.
    const uint64_t keep = 0 - (borrow & (carry ^ 1));
    Select(r, keep, t, reduced);
}

// (hi, lo) = a * b + x + y; cannot overflow 128 bits.
inline void MulAdd(uint64_t a, uint64_t b, uint64_t x, uint64_t y, uint64_t& lo, uint64_t& hi) {
    const u128 t = u128{a} * b + x + y;
    lo = static_cast<uint64_t>(t);
    hi = static_cast<uint64_t>(t >> 64);
}

// Montgomery multiplication, coarsely integrated operand scanning (Koc, Acar and Kaliski, 1996): for each
// limb of b add a * b[i], then add the multiple of m that clears the lowest limb and shift one limb down. The
// running value t4:t3:t2:t1:t0 stays below 2m. Inlined into each processor-specific entry.
__attribute__((always_inline)) inline void MontMulBody(U256& r, const U256& a, const U256& b,
                                                       const MontModulus& modulus) {
    const uint64_t* m = modulus.m.limb;
    uint64_t t0 = 0, t1 = 0, t2 = 0, t3 = 0, t4 = 0;
    for (int i = 0; i < 4; ++i) {
        const uint64_t bi = b.limb[i];
        uint64_t carry;
        MulAdd(a.limb[0], bi, t0, 0, t0, carry);
        MulAdd(a.limb[1], bi, t1, carry, t1, carry);
        MulAdd(a.limb[2], bi, t2, carry, t2, carry);
        MulAdd(a.limb[3], bi, t3, carry, t3, carry);
        t4 += carry;
        const uint64_t t5 = t4 < carry;

        const uint64_t factor = t0 * modulus.m0inv;
        uint64_t cleared;
        MulAdd(factor, m[0], t0, 0, cleared, carry);
        MulAdd(factor, m[1], t1, carry, t0, carry);
        MulAdd(factor, m[2], t2, carry, t1, carry);
        MulAdd(factor, m[3], t3, carry, t2, carry);
        t3 = t4 + carry;
        t4 = t5 + (t3 < carry);
    }
    ReduceOnce(r, t4, U256{{t0, t1, t2, t3}}, modulus.m);
}

}  // namespace

void MontMulPortable(U256& r, const U256& a, const U256& b, const MontModulus& modulus) {
    MontMulBody(r, a, b, modulus);
}

// The same body compiled for MULX, whose flag-free multiplications schedule better.
TK_TARGET("bmi2,adx") void MontMulBmi2(U256& r, const U256& a, const U256& b, const MontModulus& modulus) {
    MontMulBody(r, a, b, modulus);
}

void BuildBigNumOps() {
    if (gOpsBuilt.load(std::memory_order_acquire)) return;
    gOps.montMul = CpuHasBmi2Adx() ? MontMulBmi2 : MontMulPortable;
    gOpsBuilt.store(true, std::memory_order_release);
}

const BigNumOps& BigNum() {
    BuildBigNumOps();
    return gOps;
}

MontModulus MakeMontModulus(const U256& m) {
    MontModulus modulus{};
    modulus.m = m;
    // Newton's iteration doubles the correct low bits of x = m^-1 mod 2^64 each step (m * m = 1 mod 8 to
    // start).
    uint64_t inverse = m.limb[0];
    for (int i = 0; i < 5; ++i) inverse *= 2 - m.limb[0] * inverse;
    modulus.m0inv = 0 - inverse;
    // R mod m = 2^256 - m reduced; then R^2 mod m by doubling R mod m 256 times.
    U256 zero{};
    U256 r;
    Subtract(r, zero, m);  // 2^256 - m, below m when the top bit of m is set, else reduce below
    while (LessThan(r, m) == 0) Subtract(r, r, m);
    modulus.one = r;
    for (int i = 0; i < 256; ++i) ModAdd(r, r, r, m);
    modulus.rr = r;
    return modulus;
}

U256 LoadU256(const uint8_t bytes[32]) {
    U256 value;
    for (int i = 0; i < 4; ++i) value.limb[i] = LoadBe64(bytes + 8 * (3 - i));
    return value;
}

void StoreU256(uint8_t bytes[32], const U256& value) {
    for (int i = 0; i < 4; ++i) StoreBe64(bytes + 8 * (3 - i), value.limb[i]);
}

void ModAdd(U256& r, const U256& a, const U256& b, const U256& m) {
    U256 sum;
    const uint64_t carry = Add(sum, a, b);
    ReduceOnce(r, carry, sum, m);
}

void ModSub(U256& r, const U256& a, const U256& b, const U256& m) {
    U256 difference;
    const uint64_t borrow = Subtract(difference, a, b);
    // Add m back when the difference went below zero.
    U256 correction;
    Select(correction, 0 - borrow, m, U256{});
    Add(r, difference, correction);
}

uint64_t LessThan(const U256& a, const U256& b) {
    U256 unused;
    return Subtract(unused, a, b);
}

uint64_t IsZero(const U256& a) {
    const uint64_t any = a.limb[0] | a.limb[1] | a.limb[2] | a.limb[3];
    // (any | -any) has its top bit set exactly when any != 0.
    return 1 ^ ((any | (0 - any)) >> 63);
}

void Select(U256& r, uint64_t mask, const U256& a, const U256& b) {
    for (int i = 0; i < 4; ++i) r.limb[i] = (a.limb[i] & mask) | (b.limb[i] & ~mask);
}

U256 ToMont(const U256& a, const MontModulus& modulus) {
    U256 r;
    BigNum().montMul(r, a, modulus.rr, modulus);
    return r;
}

U256 FromMont(const U256& a, const MontModulus& modulus) {
    U256 r;
    BigNum().montMul(r, a, U256{{1, 0, 0, 0}}, modulus);
    return r;
}

U256 MontPow(const U256& a, const U256& exponent, const MontModulus& modulus) {
    const auto montMul = BigNum().montMul;
    U256 result = modulus.one;
    // Left to right square-and-multiply; the exponent is public, so branching on its bits leaks nothing.
    for (int bit = 255; bit >= 0; --bit) {
        montMul(result, result, result, modulus);
        if ((exponent.limb[bit / 64] >> (bit % 64)) & 1) montMul(result, result, a, modulus);
    }
    return result;
}

U256 ReduceBytes(const uint8_t* bytes, size_t length, const U256& m) {
    // Bit by bit from the most significant: r = 2r + bit, then one masked subtraction keeps r below m.
    U256 r{};
    for (size_t i = 0; i < length; ++i) {
        for (int bit = 7; bit >= 0; --bit) {
            U256 doubled;
            const uint64_t carry = Add(doubled, r, r);
            doubled.limb[0] |= (bytes[i] >> bit) & 1;
            ReduceOnce(r, carry, doubled, m);
        }
    }
    return r;
}

}  // namespace tk
