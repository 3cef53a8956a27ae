// SHA-256 compress routine on the SHA extensions. SHA256RNDS2 runs two rounds on the working variables split
// across two registers (A, B, E, F and C, D, G, H); SHA256MSG1, an aligned add and SHA256MSG2 extend the
// schedule (FIPS 180-4 section 6.2.2 step 1) four words at a time.

#include <immintrin.h>

#include <utility>

#include "sha_inner.h"

namespace tk {
namespace {

struct Sha256Lanes {
    __m128i abef;
    __m128i cdgh;
    __m128i m[4];  // the schedule words of the last four groups
};

// Rounds 4G .. 4G+3. Group G's message words are m[G % 4]; the schedule for group G+4 is started with
// SHA256MSG1 by group G+1 and finished by group G+3 (adding words 9 back, then SHA256MSG2).
template <size_t G>
TK_TARGET("sha,sse4.1")
inline void Sha256Group(Sha256Lanes& r, const uint8_t* block, __m128i byteSwap) {
    __m128i& m = r.m[G % 4];
    if constexpr (G < 4) {
        m = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * G)), byteSwap);
    }
    __m128i wk =
        _mm_add_epi32(m, _mm_load_si128(reinterpret_cast<const __m128i*>(kSha256RoundConstants + 4 * G)));
    r.cdgh = _mm_sha256rnds2_epu32(r.cdgh, r.abef, wk);
    if constexpr (G >= 3 && G <= 14) {
        __m128i& next = r.m[(G + 1) % 4];
        next = _mm_sha256msg2_epu32(_mm_add_epi32(next, _mm_alignr_epi8(m, r.m[(G + 3) % 4], 4)), m);
    }
    wk = _mm_shuffle_epi32(wk, 0x0E);  // the upper two words for the second pair of rounds
    r.abef = _mm_sha256rnds2_epu32(r.abef, r.cdgh, wk);
    if constexpr (G >= 1 && G <= 12) r.m[(G + 3) % 4] = _mm_sha256msg1_epu32(r.m[(G + 3) % 4], m);
}

template <size_t... G>
TK_TARGET("sha,sse4.1")
inline void Sha256Rounds(Sha256Lanes& r, const uint8_t* block, __m128i byteSwap, std::index_sequence<G...>) {
    (Sha256Group<G>(r, block, byteSwap), ...);
}

}  // namespace

TK_TARGET("sha,sse4.1") void Sha256CompressNi(uint32_t* h, const uint8_t* blocks, size_t count) {
    // Swaps the bytes of each 32-bit word: the message words are big-endian.
    const __m128i byteSwap = _mm_set_epi64x(0x0C0D0E0F08090A0B, 0x0405060700010203);
    Sha256Lanes r;
    // From h[0..3] = A B C D and h[4..7] = E F G H to the instructions' lanes A B E F and C D G H (top
    // first).
    const __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h));
    const __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + 4));
    const __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
    const __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
    r.abef = _mm_alignr_epi8(cdab, efgh, 8);
    r.cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);
    for (; count != 0; --count, blocks += 64) {
        const __m128i abefSaved = r.abef;
        const __m128i cdghSaved = r.cdgh;
        Sha256Rounds(r, blocks, byteSwap, std::make_index_sequence<16>{});
        // Section 6.2.2 step 4.
        r.abef = _mm_add_epi32(r.abef, abefSaved);
        r.cdgh = _mm_add_epi32(r.cdgh, cdghSaved);
    }
    const __m128i feba = _mm_shuffle_epi32(r.abef, 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(r.cdgh, 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(h), _mm_blend_epi16(feba, dchg, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(h + 4), _mm_alignr_epi8(dchg, feba, 8));
}

}  // namespace tk
