#pragma once

// Constant-time helpers for code that handles secrets: comparisons and character classification whose time
// and memory accesses depend only on the lengths involved, never on the secret values. Each helper says why
// it is correct.

#include <cstddef>
#include <cstdint>

// Marks a value computed from secrets as public from here on: the outcome of a check that the caller learns
// anyway. The secret-independence probe (built with TK_SECRET_PROBE, run under valgrind) needs to be told; in
// the product it does nothing.
#ifdef TK_SECRET_PROBE
#include <valgrind/memcheck.h>
#define TK_DECLASSIFY(pointer, length) VALGRIND_MAKE_MEM_DEFINED(pointer, length)
#else
#define TK_DECLASSIFY(pointer, length) ((void)0)
#endif

namespace tk {

// Compares two buffers in time that depends only on `length`: the differences are OR-ed together and the
// result is read once at the end, so no branch depends on where the buffers differ.
[[nodiscard]] inline bool ConstantTimeEqual(const uint8_t* a, const uint8_t* b, size_t length) {
    uint8_t difference = 0;
    for (size_t i = 0; i < length; ++i) difference |= static_cast<uint8_t>(a[i] ^ b[i]);
    return difference == 0;
}

// All ones when a < b, else 0, for a and b below 2^31: a - b then wraps to a value with its top bit set
// exactly when a < b, and that bit is spread over the word by negation.
[[nodiscard]] inline uint32_t CtLessMask(uint32_t a, uint32_t b) {
    return 0u - ((a - b) >> 31);
}

// All ones when low <= c <= high, else 0 (all values below 2^31): neither c < low nor high < c.
[[nodiscard]] inline uint32_t CtRangeMask(uint32_t c, uint32_t low, uint32_t high) {
    return ~CtLessMask(c, low) & ~CtLessMask(high, c);
}

// All ones when a == b, else 0 (values below 2^31): the one-value range [b, b].
[[nodiscard]] inline uint32_t CtEqualMask(uint32_t a, uint32_t b) {
    return CtRangeMask(a, b, b);
}

}  // namespace tk
