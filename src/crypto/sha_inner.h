#pragma once

// Internals of the SHA digests: their state records, the block-buffering and padding they share, and each
// digest's compress routines. Not part of the public interface; tests use it to run every compress routine.
//
// A state is a plain trivially-copyable record with no pointers, so copying its bytes clones a hash in
// progress (the key derivations copy precomputed HMAC pad states this way).

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "inner.h"

namespace tk {

// The chaining value, the count of bytes absorbed and the partial block of a FIPS 180-4 digest. After the
// final step the block buffer holds the digest.
template <typename WordT, size_t kWordCount, size_t kBlockBytes>
struct MdState {
    using Word = WordT;
    static constexpr size_t kWords = kWordCount;
    static constexpr size_t kBlockSize = kBlockBytes;
    Word h[kWordCount];
    uint64_t length;
    uint8_t block[kBlockBytes];
};

using Sha1State = MdState<uint32_t, 5, 64>;
using Sha256State = MdState<uint32_t, 8, 64>;   // also SHA-224
using Sha512State = MdState<uint64_t, 8, 128>;  // also SHA-384
static_assert(std::is_trivially_copyable_v<Sha1State> && std::is_trivially_copyable_v<Sha256State> &&
              std::is_trivially_copyable_v<Sha512State>);

// A compress routine runs `count` consecutive blocks through the chaining value `h`.
template <typename State>
using CompressFn = void (*)(typename State::Word* h, const uint8_t* blocks, size_t count);

// Absorbs `length` bytes: whole blocks are compressed straight from `data`; only a partial block is buffered.
template <typename State>
void MdUpdate(State& state, const uint8_t* data, size_t length, CompressFn<State> compress) {
    constexpr size_t kBlock = State::kBlockSize;
    size_t used = static_cast<size_t>(state.length % kBlock);
    state.length += length;
    if (used != 0) {
        const size_t take = length < kBlock - used ? length : kBlock - used;
        std::memcpy(state.block + used, data, take);
        data += take;
        length -= take;
        if (used + take < kBlock) return;
        compress(state.h, state.block, 1);
    }
    const size_t whole = length / kBlock;
    if (whole != 0) compress(state.h, data, whole);
    data += whole * kBlock;
    length -= whole * kBlock;
    if (length != 0) std::memcpy(state.block, data, length);
}

// Pads the message (FIPS 180-4 section 5.1: a 1 bit, zeros, then the message length in bits, big-endian, in
// the last 8 bytes of a 64-byte block or the last 16 of a 128-byte block), compresses the last block(s) and
// writes every chaining word big-endian into the block buffer, which it returns. A truncated digest (SHA-224,
// SHA-384) is the leading bytes.
template <typename State>
const uint8_t* MdFinal(State& state, CompressFn<State> compress) {
    constexpr size_t kBlock = State::kBlockSize;
    constexpr size_t kLengthField = 2 * sizeof(typename State::Word);
    size_t used = static_cast<size_t>(state.length % kBlock);
    state.block[used++] = 0x80;
    if (used > kBlock - kLengthField) {
        std::memset(state.block + used, 0, kBlock - used);
        compress(state.h, state.block, 1);
        used = 0;
    }
    std::memset(state.block + used, 0, kBlock - 8 - used);
    // A 128-bit length field's upper half holds the bits that shifting the byte count out loses.
    if constexpr (kLengthField == 16) StoreBe64(state.block + kBlock - 16, state.length >> 61);
    StoreBe64(state.block + kBlock - 8, state.length << 3);
    compress(state.h, state.block, 1);
    for (size_t i = 0; i < State::kWords; ++i) {
        if constexpr (sizeof(typename State::Word) == 4) {
            StoreBe32(state.block + 4 * i, state.h[i]);
        } else {
            StoreBe64(state.block + 8 * i, state.h[i]);
        }
    }
    return state.block;
}

// The SHA-2 compression (FIPS 180-4 sections 6.2.2 and 6.4.2). SHA-256 and SHA-512 differ only in word size,
// round count, rotation amounts and constants, which `Params` supplies.
template <typename Params>
void Sha2Compress(typename Params::Word* h, const uint8_t* blocks, size_t count) {
    using Word = typename Params::Word;
    for (; count != 0; --count, blocks += 16 * sizeof(Word)) {
        // Step 1: the message schedule, kept as a ring of the last 16 words (functions of 4.1.2 / 4.1.3).
        Word w[16];
        for (int t = 0; t < 16; ++t) w[t] = Params::Load(blocks + sizeof(Word) * t);
        // Step 2: the working variables.
        Word a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
        // Step 3: the rounds.
        for (int t = 0; t < Params::kRounds; ++t) {
            if (t >= 16) {
                const Word w15 = w[(t - 15) & 15];
                const Word w2 = w[(t - 2) & 15];
                const Word sigma0 = std::rotr(w15, Params::kSigma0[0]) ^ std::rotr(w15, Params::kSigma0[1]) ^
                                    (w15 >> Params::kSigma0[2]);
                const Word sigma1 = std::rotr(w2, Params::kSigma1[0]) ^ std::rotr(w2, Params::kSigma1[1]) ^
                                    (w2 >> Params::kSigma1[2]);
                w[t & 15] += sigma0 + w[(t - 7) & 15] + sigma1;
            }
            const Word bigSigma1 = std::rotr(e, Params::kSum1[0]) ^ std::rotr(e, Params::kSum1[1]) ^
                                   std::rotr(e, Params::kSum1[2]);
            const Word ch = (e & f) ^ (~e & g);
            const Word t1 = hh + bigSigma1 + ch + Params::kConstants[t] + w[t & 15];
            const Word bigSigma0 = std::rotr(a, Params::kSum0[0]) ^ std::rotr(a, Params::kSum0[1]) ^
                                   std::rotr(a, Params::kSum0[2]);
            const Word maj = (a & b) ^ (a & c) ^ (b & c);
            const Word t2 = bigSigma0 + maj;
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

// ---- SHA-1
// ---------------------------------------------------------------------------------------------------

void Sha1CompressPortable(uint32_t* h, const uint8_t* blocks, size_t count);
// SHA extensions; only when CpuHasShaNi().
void Sha1CompressNi(uint32_t* h, const uint8_t* blocks, size_t count);
// The routine hash objects use, chosen once per process.
[[nodiscard]] CompressFn<Sha1State> Sha1CompressInUse();

void Sha1Init(void* state);
void Sha1Update(void* state, const uint8_t* data, size_t length);
const uint8_t* Sha1Final(void* state);

// ---- SHA-224 and SHA-256
// -------------------------------------------------------------------------------------

// The 64 round constants of FIPS 180-4 section 4.2.2, shared by both compress routines.
alignas(16) extern const uint32_t kSha256RoundConstants[64];

void Sha256CompressPortable(uint32_t* h, const uint8_t* blocks, size_t count);
// SHA extensions; only when CpuHasShaNi().
void Sha256CompressNi(uint32_t* h, const uint8_t* blocks, size_t count);
[[nodiscard]] CompressFn<Sha256State> Sha256CompressInUse();

void Sha224Init(void* state);
void Sha256Init(void* state);
void Sha256Update(void* state, const uint8_t* data, size_t length);  // SHA-224 too
const uint8_t* Sha256Final(void* state);  // SHA-224 too: its digest is the first 28 bytes

// ---- SHA-384 and SHA-512
// -------------------------------------------------------------------------------------

void Sha512Compress(uint64_t* h, const uint8_t* blocks, size_t count);

void Sha384Init(void* state);
void Sha512Init(void* state);
void Sha512Update(void* state, const uint8_t* data, size_t length);  // SHA-384 too
const uint8_t* Sha512Final(void* state);  // SHA-384 too: its digest is the first 48 bytes

// ---- Checksum16
// ----------------------------------------------------------------------------------------------

// The 16-bit sum of every byte, and room for it written out big-endian.
struct Checksum16State {
    uint16_t sum;
    uint8_t digest[2];
};

void Checksum16Init(void* state);
void Checksum16Update(void* state, const uint8_t* data, size_t length);
const uint8_t* Checksum16Final(void* state);

}  // namespace tk
