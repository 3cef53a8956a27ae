// SHA-1 compress routine on the SHA extensions. SHA1RNDS4 runs four rounds on the working variables A..D
// packed in one register (A in the top lane); E travels in the top lane of a second register, folded into the
// next four message words by SHA1NEXTE. SHA1MSG1, a XOR and SHA1MSG2 extend the schedule (FIPS 180-4
// section 6.1.2 step 1) four words at a time.

#include <immintrin.h>

#include <utility>

#include "sha_inner.h"

namespace tk {
namespace {

struct Sha1Lanes {
    __m128i abcd;
    __m128i e[2];  // alternate: one feeds the current group, the other keeps A..D for the next
    __m128i m[4];  // the schedule words of the last four groups
};

// Rounds 4G .. 4G+3. Group G's message words are m[G % 4]; the schedule for group G+4 is built over the
// three groups before it (SHA1MSG1 with G+1, XOR with G+2, SHA1MSG2 with G+3).
template <size_t G>
TK_TARGET("sha,sse4.1")
inline void Sha1Group(Sha1Lanes& r, const uint8_t* block, __m128i byteSwap) {
    __m128i& m = r.m[G % 4];
    if constexpr (G < 4) {
        m = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * G)), byteSwap);
    }
    __m128i& e = r.e[G % 2];
    if constexpr (G == 0) {
        e = _mm_add_epi32(e, m);
    } else {
        e = _mm_sha1nexte_epu32(e, m);
    }
    r.e[(G + 1) % 2] = r.abcd;
    if constexpr (G >= 3 && G <= 18) r.m[(G + 1) % 4] = _mm_sha1msg2_epu32(r.m[(G + 1) % 4], m);
    // The round function and constant change every 20 rounds, that is every five groups.
    r.abcd = _mm_sha1rnds4_epu32(r.abcd, e, G / 5);
    if constexpr (G >= 1 && G <= 16) r.m[(G + 3) % 4] = _mm_sha1msg1_epu32(r.m[(G + 3) % 4], m);
    if constexpr (G >= 2 && G <= 17) r.m[(G + 2) % 4] = _mm_xor_si128(r.m[(G + 2) % 4], m);
}

template <size_t... G>
TK_TARGET("sha,sse4.1")
inline void Sha1Rounds(Sha1Lanes& r, const uint8_t* block, __m128i byteSwap, std::index_sequence<G...>) {
    (Sha1Group<G>(r, block, byteSwap), ...);
}

}  // namespace

TK_TARGET("sha,sse4.1") void Sha1CompressNi(uint32_t* h, const uint8_t* blocks, size_t count) {
    // Reverses all 16 bytes: big-endian words land with the first one in the top lane.
    const __m128i byteSwap = _mm_set_epi64x(0x0001020304050607, 0x08090A0B0C0D0E0F);
    Sha1Lanes r;
    r.abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h)), 0x1B);
    r.e[0] = _mm_set_epi32(static_cast<int>(h[4]), 0, 0, 0);
    for (; count != 0; --count, blocks += 64) {
        const __m128i abcdSaved = r.abcd;
        const __m128i eSaved = r.e[0];
        Sha1Rounds(r, blocks, byteSwap, std::make_index_sequence<20>{});
        // Section 6.1.2 step 4. After 80 rounds E is the A from before the last group rotated left by 30,
        // which SHA1NEXTE forms while adding the saved E.
        r.e[0] = _mm_sha1nexte_epu32(r.e[0], eSaved);
        r.abcd = _mm_add_epi32(r.abcd, abcdSaved);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(h), _mm_shuffle_epi32(r.abcd, 0x1B));
    h[4] = static_cast<uint32_t>(_mm_extract_epi32(r.e[0], 3));
}

}  // namespace tk
