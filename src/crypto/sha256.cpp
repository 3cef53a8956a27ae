// SHA-224 and SHA-256 (FIPS 180-4 sections 6.2 and 6.3), the portable compress routine and the descriptor
// routines.

#include <bit>

#include "sha_inner.h"

namespace tk {

// Section 4.2.2.
alignas(16) const uint32_t kSha256RoundConstants[64] = {
    0x428A2F98, 0x71374491, 0xB5C0FBCF, 0xE9B5DBA5, 0x3956C25B, 0x59F111F1, 0x923F82A4, 0xAB1C5ED5,
    0xD807AA98, 0x12835B01, 0x243185BE, 0x550C7DC3, 0x72BE5D74, 0x80DEB1FE, 0x9BDC06A7, 0xC19BF174,
    0xE49B69C1, 0xEFBE4786, 0x0FC19DC6, 0x240CA1CC, 0x2DE92C6F, 0x4A7484AA, 0x5CB0A9DC, 0x76F988DA,
    0x983E5152, 0xA831C66D, 0xB00327C8, 0xBF597FC7, 0xC6E00BF3, 0xD5A79147, 0x06CA6351, 0x14292967,
    0x27B70A85, 0x2E1B2138, 0x4D2C6DFC, 0x53380D13, 0x650A7354, 0x766A0ABB, 0x81C2C92E, 0x92722C85,
    0xA2BFE8A1, 0xA81A664B, 0xC24B8B70, 0xC76C51A3, 0xD192E819, 0xD6990624, 0xF40E3585, 0x106AA070,
    0x19A4C116, 0x1E376C08, 0x2748774C, 0x34B0BCB5, 0x391C0CB3, 0x4ED8AA4A, 0x5B9CCA4F, 0x682E6FF3,
    0x748F82EE, 0x78A5636F, 0x84C87814, 0x8CC70208, 0x90BEFFFA, 0xA4506CEB, 0xBEF9A3F7, 0xC67178F2,
};

void Sha256CompressPortable(uint32_t* h, const uint8_t* blocks, size_t count) {
    for (; count != 0; --count, blocks += 64) {
        // Section 6.2.2 step 1: the message schedule, kept as a ring of the last 16 words (functions
        // of 4.1.2).
        uint32_t w[16];
        for (int t = 0; t < 16; ++t) w[t] = LoadBe32(blocks + 4 * t);
        // Step 2: the working variables.
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
        // Step 3: 64 rounds.
        for (int t = 0; t < 64; ++t) {
            if (t >= 16) {
                const uint32_t w15 = w[(t - 15) & 15];
                const uint32_t w2 = w[(t - 2) & 15];
                const uint32_t sigma0 = std::rotr(w15, 7) ^ std::rotr(w15, 18) ^ (w15 >> 3);
                const uint32_t sigma1 = std::rotr(w2, 17) ^ std::rotr(w2, 19) ^ (w2 >> 10);
                w[t & 15] += sigma0 + w[(t - 7) & 15] + sigma1;
            }
            const uint32_t bigSigma1 = std::rotr(e, 6) ^ std::rotr(e, 11) ^ std::rotr(e, 25);
            const uint32_t ch = (e & f) ^ (~e & g);
            const uint32_t t1 = hh + bigSigma1 + ch + kSha256RoundConstants[t] + w[t & 15];
            const uint32_t bigSigma0 = std::rotr(a, 2) ^ std::rotr(a, 13) ^ std::rotr(a, 22);
            const uint32_t maj = (a & b) ^ (a & c) ^ (b & c);
            const uint32_t t2 = bigSigma0 + maj;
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
        h[1] += b;
        h[2] += c;
        h[3] += d;
        h[4] += e;
        h[5] += f;
        h[6] += g;
        h[7] += hh;
    }
}

CompressFn<Sha256State> Sha256CompressInUse() {
    static const CompressFn<Sha256State> chosen = CpuHasShaNi() ? Sha256CompressNi : Sha256CompressPortable;
    return chosen;
}

// Section 5.3.2.
void Sha224Init(void* state) {
    *static_cast<Sha256State*>(state) = Sha256State{
        {0xC1059ED8, 0x367CD507, 0x3070DD17, 0xF70E5939, 0xFFC00B31, 0x68581511, 0x64F98FA7, 0xBEFA4FA4},
        0,
        {}};
}

// Section 5.3.3.
void Sha256Init(void* state) {
    *static_cast<Sha256State*>(state) = Sha256State{
        {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A, 0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19},
        0,
        {}};
}

void Sha256Update(void* state, const uint8_t* data, size_t length) {
    MdUpdate(*static_cast<Sha256State*>(state), data, length, Sha256CompressInUse());
}

const uint8_t* Sha256Final(void* state) {
    return MdFinal(*static_cast<Sha256State*>(state), Sha256CompressInUse());
}

}  // namespace tk
