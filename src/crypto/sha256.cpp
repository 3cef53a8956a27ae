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

// Section 4.1.2.
struct Sha256Params {
    using Word = uint32_t;
    // Sha2Compress extends its 16-word ring up to this count, so it also sets how many entries of
    // kSha256RoundConstants are read.
    static constexpr int kRounds = 64;
    // Two rotations, then a right shift: sigma0(x) = rotr 7 ^ rotr 18 ^ shr 3 is applied to the
    // word 15 back, and kSigma1 to the word 2 back.
    static constexpr int kSigma0[3] = {7, 18, 3};
    static constexpr int kSigma1[3] = {17, 19, 10};
    // Three rotations each, applied to A (kSum0) and E (kSum1) in every round.
    static constexpr int kSum0[3] = {2, 13, 22};
    static constexpr int kSum1[3] = {6, 11, 25};
    static constexpr const uint32_t* kConstants = kSha256RoundConstants;
    // Big-endian, so the bytes 01 02 03 04 load as 0x01020304.
    static uint32_t Load(const uint8_t* p) { return LoadBe32(p); }
};

void Sha256CompressPortable(uint32_t* h, const uint8_t* blocks, size_t count) {
    Sha2Compress<Sha256Params>(h, blocks, count);
}

CompressFn<Sha256State> Sha256CompressInUse() {
    // The function-local static is initialized once, so the CPU check runs only on the first call.
    // Both routines read and write h in the same word order, A first.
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
    // SHA-224 states also come through here; only their initial values differ.
    MdUpdate(*static_cast<Sha256State*>(state), data, length, Sha256CompressInUse());
}

const uint8_t* Sha256Final(void* state) {
    // The digest lives in the state's own block buffer, which any later update on the same state
    // overwrites.
    return MdFinal(*static_cast<Sha256State*>(state), Sha256CompressInUse());
}

}  // namespace tk
