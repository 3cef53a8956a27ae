// SHA-1 (FIPS 180-4 section 6.1), the portable compress routine and the descriptor routines.

#include <bit>

#include "sha_inner.h"

namespace tk {

void Sha1CompressPortable(uint32_t* h, const uint8_t* blocks, size_t count) {
    for (; count != 0; --count, blocks += 64) {
        // Section 6.1.2 step 1: the message schedule, kept as a ring of the last 16 words.
        uint32_t w[16];
        for (int t = 0; t < 16; ++t) w[t] = LoadBe32(blocks + 4 * t);
        // Step 2: the working variables.
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
        // Step 3: 80 rounds, with f and K (section 4.1.1, 4.2.1) changing every 20.
        for (int t = 0; t < 80; ++t) {
            if (t >= 16) {
                w[t & 15] = std::rotl(w[(t - 3) & 15] ^ w[(t - 8) & 15] ^ w[(t - 14) & 15] ^ w[t & 15], 1);
            }
            uint32_t f, k;
            if (t < 20) {
                f = (b & c) ^ (~b & d);  // Ch
                k = 0x5A827999;
            } else if (t < 40) {
                f = b ^ c ^ d;  // Parity
                k = 0x6ED9EBA1;
            } else if (t < 60) {
                f = (b & c) ^ (b & d) ^ (c & d);  // Maj
                k = 0x8F1BBCDC;
            } else {
                f = b ^ c ^ d;  // Parity
                k = 0xCA62C1D6;
            }
            const uint32_t temp = std::rotl(a, 5) + f + e + k + w[t & 15];
            e = d;
            d = c;
            c = std::rotl(b, 30);
            b = a;
            a = temp;
        }
        // Step 4: the next chaining value.
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
        h[4] += e;
    }
}

CompressFn<Sha1State> Sha1CompressInUse() {
    static const CompressFn<Sha1State> chosen = CpuHasShaNi() ? Sha1CompressNi : Sha1CompressPortable;
    return chosen;
}

// Section 5.3.1.
void Sha1Init(void* state) {
    auto& s = *static_cast<Sha1State*>(state);
    s = Sha1State{{0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0}, 0, {}};
}

void Sha1Update(void* state, const uint8_t* data, size_t length) {
    MdUpdate(*static_cast<Sha1State*>(state), data, length, Sha1CompressInUse());
}

const uint8_t* Sha1Final(void* state) {
    return MdFinal(*static_cast<Sha1State*>(state), Sha1CompressInUse());
}

}  // namespace tk
