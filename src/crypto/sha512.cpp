// SHA-384 and SHA-512 (FIPS 180-4 sections 6.4 and 6.5): the compress routine and the descriptor routines.

#include <bit>

#include "sha_inner.h"

namespace tk {
namespace {

// Section 4.2.3.
const uint64_t kRoundConstants[80] = {
    0x428A2F98D728AE22, 0x7137449123EF65CD, 0xB5C0FBCFEC4D3B2F, 0xE9B5DBA58189DBBC, 0x3956C25BF348B538,
    0x59F111F1B605D019, 0x923F82A4AF194F9B, 0xAB1C5ED5DA6D8118, 0xD807AA98A3030242, 0x12835B0145706FBE,
    0x243185BE4EE4B28C, 0x550C7DC3D5FFB4E2, 0x72BE5D74F27B896F, 0x80DEB1FE3B1696B1, 0x9BDC06A725C71235,
    0xC19BF174CF692694, 0xE49B69C19EF14AD2, 0xEFBE4786384F25E3, 0x0FC19DC68B8CD5B5, 0x240CA1CC77AC9C65,
    0x2DE92C6F592B0275, 0x4A7484AA6EA6E483, 0x5CB0A9DCBD41FBD4, 0x76F988DA831153B5, 0x983E5152EE66DFAB,
    0xA831C66D2DB43210, 0xB00327C898FB213F, 0xBF597FC7BEEF0EE4, 0xC6E00BF33DA88FC2, 0xD5A79147930AA725,
    0x06CA6351E003826F, 0x142929670A0E6E70, 0x27B70A8546D22FFC, 0x2E1B21385C26C926, 0x4D2C6DFC5AC42AED,
    0x53380D139D95B3DF, 0x650A73548BAF63DE, 0x766A0ABB3C77B2A8, 0x81C2C92E47EDAEE6, 0x92722C851482353B,
    0xA2BFE8A14CF10364, 0xA81A664BBC423001, 0xC24B8B70D0F89791, 0xC76C51A30654BE30, 0xD192E819D6EF5218,
    0xD69906245565A910, 0xF40E35855771202A, 0x106AA07032BBD1B8, 0x19A4C116B8D2D0C8, 0x1E376C085141AB53,
    0x2748774CDF8EEB99, 0x34B0BCB5E19B48A8, 0x391C0CB3C5C95A63, 0x4ED8AA4AE3418ACB, 0x5B9CCA4F7763E373,
    0x682E6FF3D6B2B8A3, 0x748F82EE5DEFB2FC, 0x78A5636F43172F60, 0x84C87814A1F0AB72, 0x8CC702081A6439EC,
    0x90BEFFFA23631E28, 0xA4506CEBDE82BDE9, 0xBEF9A3F7B2C67915, 0xC67178F2E372532B, 0xCA273ECEEA26619C,
    0xD186B8C721C0C207, 0xEADA7DD6CDE0EB1E, 0xF57D4F7FEE6ED178, 0x06F067AA72176FBA, 0x0A637DC5A2C898A6,
    0x113F9804BEF90DAE, 0x1B710B35131C471B, 0x28DB77F523047D84, 0x32CAAB7B40C72493, 0x3C9EBE0A15C9BEBC,
    0x431D67C49C100D4C, 0x4CC5D4BECB3E42B6, 0x597F299CFC657E2A, 0x5FCB6FAB3AD6FAEC, 0x6C44198C4A475817,
};

}  // namespace

// Runs count consecutive 128-byte blocks through h. A count of zero leaves h unchanged. There is
// no hardware variant, so Sha512Update and Sha512Final pass this routine directly.
void Sha512Compress(uint64_t* h, const uint8_t* blocks, size_t count) {
    for (; count != 0; --count, blocks += 128) {
        // Section 6.4.2 step 1: the message schedule, kept as a ring of the last 16 words (functions
        // of 4.1.3).
        uint64_t w[16];
        // Each block holds sixteen big-endian 64-bit words.
        for (int t = 0; t < 16; ++t) w[t] = LoadBe64(blocks + 8 * t);
        // Step 2: the working variables.
        uint64_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
        // Step 3: 80 rounds.
        for (int t = 0; t < 80; ++t) {
            // From round 16 on, slot t & 15 still holds W[t-16] and is overwritten with W[t]. For
            // example, at t = 16, slot 0 (W0) gains sigma0(slot 1 = W1) + slot 9 (W9) +
            // sigma1(slot 14 = W14).
            if (t >= 16) {
                const uint64_t w15 = w[(t - 15) & 15];
                const uint64_t w2 = w[(t - 2) & 15];
                // sigma0 = rotr 1 ^ rotr 8 ^ shr 7, and sigma1 = rotr 19 ^ rotr 61 ^ shr 6.
                const uint64_t sigma0 = std::rotr(w15, 1) ^ std::rotr(w15, 8) ^ (w15 >> 7);
                const uint64_t sigma1 = std::rotr(w2, 19) ^ std::rotr(w2, 61) ^ (w2 >> 6);
                // Unsigned arithmetic wraps, which gives the addition modulo 2^64 the standard
                // requires.
                w[t & 15] += sigma0 + w[(t - 7) & 15] + sigma1;
            }
            // Sigma1 on E (rotations 14, 18, 41) and Ch feed T1. Sigma0 on A (rotations 28, 34,
            // 39) and Maj feed T2.
            const uint64_t bigSigma1 = std::rotr(e, 14) ^ std::rotr(e, 18) ^ std::rotr(e, 41);
            const uint64_t ch = (e & f) ^ (~e & g);
            const uint64_t t1 = hh + bigSigma1 + ch + kRoundConstants[t] + w[t & 15];
            const uint64_t bigSigma0 = std::rotr(a, 28) ^ std::rotr(a, 34) ^ std::rotr(a, 39);
            const uint64_t maj = (a & b) ^ (a & c) ^ (b & c);
            const uint64_t t2 = bigSigma0 + maj;
            // Each assignment reads its source before that source is overwritten. E takes D + T1
            // before D is replaced by C, and A takes T1 + T2 last.
            hh = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        // Step 4: the next chaining value.
        h[0] += a;
        // Each word is added modulo 2^64, position by position, to the value from before the
        // block.
        h[1] += b;
        h[2] += c;
        h[3] += d;
        h[4] += e;
        h[5] += f;
        h[6] += g;
        h[7] += hh;
    }
}

// Section 5.3.4.
void Sha384Init(void* state) {
    *static_cast<Sha512State*>(state) =
        Sha512State{{0xCBBB9D5DC1059ED8, 0x629A292A367CD507, 0x9159015A3070DD17, 0x152FECD8F70E5939,
                     0x67332667FFC00B31, 0x8EB44A8768581511, 0xDB0C2E0D64F98FA7, 0x47B5481DBEFA4FA4},
                    0,
                    {}};
}

// Section 5.3.5.
void Sha512Init(void* state) {
    *static_cast<Sha512State*>(state) =
        Sha512State{{0x6A09E667F3BCC908, 0xBB67AE8584CAA73B, 0x3C6EF372FE94F82B, 0xA54FF53A5F1D36F1,
                     0x510E527FADE682D1, 0x9B05688C2B3E6C1F, 0x1F83D9ABFB41BD6B, 0x5BE0CD19137E2179},
                    0,
                    {}};
}

// SHA-384 states also use this path; only their initial values differ.
void Sha512Update(void* state, const uint8_t* data, size_t length) {
    MdUpdate(*static_cast<Sha512State*>(state), data, length, Sha512Compress);
}

const uint8_t* Sha512Final(void* state) {
    // MdFinal writes a 16-byte length field here. Its upper half is the byte count shifted right
    // by 61, which keeps the bits that converting to a bit count drops.
    return MdFinal(*static_cast<Sha512State*>(state), Sha512Compress);
}

}  // namespace tk
