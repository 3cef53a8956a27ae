// AES on the processor's AES instructions. Every function here is compiled for its extensions on its own
// (TK_AESNI, TK_VAES) and is reached only after the matching Cpu*() query said yes. The multi-block routines
// keep the round keys in locals for a whole run and interleave independent blocks so that several
// AESENC/AESDEC are in flight at once: CBC decryption and the sector mode work on eight blocks or chains side
// by side, the VAES kernels on eight registers of two blocks; CBC encryption of one chain is serial by
// nature, so independent chains (sectors, container chunks) are encrypted eight at a time.

#include <immintrin.h>

#include "aes_inner.h"
#include "inner.h"
#include "wipe.h"

#define TK_AESNI_INLINE TK_AESNI inline __attribute__((always_inline))
// VAES on 256-bit registers: two AES blocks per instruction. CpuHasVaes() checks the same set.
#define TK_VAES TK_TARGET("vaes,avx2,aes,sse4.1")
#define TK_VAES_INLINE TK_VAES inline __attribute__((always_inline))

namespace tk {
namespace {

constexpr int kLanes = 8;          // blocks or chains processed side by side
constexpr int kSectorRounds = 14;  // the sector modes always use AES-256
constexpr size_t kSectorBlocks = kTkSectorSize / kAesBlockSize;

TK_AESNI_INLINE __m128i Load(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
TK_AESNI_INLINE void Store(uint8_t* p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

template <int Rounds>
TK_AESNI_INLINE void LoadKeys(const uint8_t (*schedule)[16], __m128i* keys) {
#pragma GCC unroll 15
    for (int r = 0; r <= Rounds; ++r) keys[r] = Load(schedule[r]);
}

// Runs AES over `Lanes` independent blocks, round by round, so that their instructions overlap.
template <bool Decrypt, int Rounds, int Lanes>
TK_AESNI_INLINE void CryptLanes(const __m128i* keys, __m128i* x) {
#pragma GCC unroll 8
    for (int i = 0; i < Lanes; ++i) x[i] = _mm_xor_si128(x[i], keys[0]);
#pragma GCC unroll 14
    for (int r = 1; r < Rounds; ++r) {
#pragma GCC unroll 8
        for (int i = 0; i < Lanes; ++i) {
            x[i] = Decrypt ? _mm_aesdec_si128(x[i], keys[r]) : _mm_aesenc_si128(x[i], keys[r]);
        }
    }
#pragma GCC unroll 8
    for (int i = 0; i < Lanes; ++i) {
        x[i] = Decrypt ? _mm_aesdeclast_si128(x[i], keys[Rounds]) : _mm_aesenclast_si128(x[i], keys[Rounds]);
    }
}

// One block with the round count read from the key state: the single-block routines of the descriptors.
template <bool Decrypt>
TK_AESNI_INLINE void CryptBlock(const uint8_t (*schedule)[16], uint32_t rounds, const uint8_t* in,
                                uint8_t* out) {
    __m128i x = _mm_xor_si128(Load(in), Load(schedule[0]));
    for (uint32_t r = 1; r < rounds; ++r) {
        x = Decrypt ? _mm_aesdec_si128(x, Load(schedule[r])) : _mm_aesenc_si128(x, Load(schedule[r]));
    }
    x = Decrypt ? _mm_aesdeclast_si128(x, Load(schedule[rounds]))
                : _mm_aesenclast_si128(x, Load(schedule[rounds]));
    Store(out, x);
}

// SubWord through AESKEYGENASSIST, which applies the S-box to dword 1 of its input and returns it in dword 0;
// no table is indexed with key bytes.
TK_AESNI uint32_t SubWord(uint32_t w) {
    const __m128i assist = _mm_aeskeygenassist_si128(_mm_set_epi32(0, 0, static_cast<int>(w), 0), 0);
    return static_cast<uint32_t>(_mm_cvtsi128_si32(assist));
}

template <int Rounds>
TK_AESNI void CbcEncryptRounds(const AesNiKey* state, uint8_t chain[16], const uint8_t* in, size_t blocks,
                               uint8_t* out) {
    __m128i keys[Rounds + 1];
    LoadKeys<Rounds>(state->encrypt, keys);
    __m128i c = Load(chain);
    for (; blocks != 0; --blocks, in += kAesBlockSize, out += kAesBlockSize) {
        __m128i x[1] = {_mm_xor_si128(c, Load(in))};
        CryptLanes<false, Rounds, 1>(keys, x);
        c = x[0];
        Store(out, c);
    }
    Store(chain, c);
}

// CBC decryption from chaining value `c`; returns the next chaining value. Every ciphertext block is loaded
// before the output that could overwrite it is stored, so `in` may equal `out`.
template <int Rounds>
TK_AESNI_INLINE __m128i CbcDecryptFrom(const __m128i* keys, __m128i c, const uint8_t* in, size_t blocks,
                                       uint8_t* out) {
    for (; blocks >= kLanes; blocks -= kLanes, in += kLanes * kAesBlockSize, out += kLanes * kAesBlockSize) {
        __m128i x[kLanes];
#pragma GCC unroll 8
        for (int i = 0; i < kLanes; ++i) x[i] = Load(in + i * kAesBlockSize);
        CryptLanes<true, Rounds, kLanes>(keys, x);
        x[0] = _mm_xor_si128(x[0], c);
#pragma GCC unroll 8
        for (int i = 1; i < kLanes; ++i) x[i] = _mm_xor_si128(x[i], Load(in + (i - 1) * kAesBlockSize));
        c = Load(in + (kLanes - 1) * kAesBlockSize);
#pragma GCC unroll 8
        for (int i = 0; i < kLanes; ++i) Store(out + i * kAesBlockSize, x[i]);
    }
    for (; blocks != 0; --blocks, in += kAesBlockSize, out += kAesBlockSize) {
        const __m128i next = Load(in);
        __m128i x[1] = {next};
        CryptLanes<true, Rounds, 1>(keys, x);
        Store(out, _mm_xor_si128(x[0], c));
        c = next;
    }
    return c;
}

template <int Rounds>
TK_AESNI void CbcDecryptRounds(const AesNiKey* state, uint8_t chain[16], const uint8_t* in, size_t blocks,
                               uint8_t* out) {
    __m128i keys[Rounds + 1];
    LoadKeys<Rounds>(state->decrypt, keys);
    Store(chain, CbcDecryptFrom<Rounds>(keys, Load(chain), in, blocks, out));
}

// Sector mode 3's IV block for sector n: the IV base with its last 8 bytes XORed with n as 8 big-endian
// bytes.
TK_AESNI_INLINE __m128i SectorIvBlock(__m128i ivBase, uint64_t sector) {
    return _mm_xor_si128(ivBase, _mm_set_epi64x(static_cast<long long>(__builtin_bswap64(sector)), 0));
}

// The IVs of `Lanes` consecutive sectors: E(IV block of each), computed together.
template <int Lanes>
TK_AESNI_INLINE void SectorIvs(const __m128i* encryptKeys, __m128i ivBase, uint64_t sector, __m128i* ivs) {
#pragma GCC unroll 8
    for (int i = 0; i < Lanes; ++i) ivs[i] = SectorIvBlock(ivBase, sector + i);
    CryptLanes<false, kSectorRounds, Lanes>(encryptKeys, ivs);
}

// Advances `Lanes` CBC chains side by side over `blocks` blocks each, starting from the chaining values in
// `c`; chain i reads and writes `stride` bytes after chain i - 1.
template <int Rounds, int Lanes>
TK_AESNI_INLINE void EncryptLanes(const __m128i* keys, __m128i* c, const uint8_t* in, size_t stride,
                                  size_t blocks, uint8_t* out) {
    for (size_t j = 0; j < blocks; ++j) {
#pragma GCC unroll 8
        for (int i = 0; i < Lanes; ++i) c[i] = _mm_xor_si128(c[i], Load(in + i * stride + j * kAesBlockSize));
        CryptLanes<false, Rounds, Lanes>(keys, c);
#pragma GCC unroll 8
        for (int i = 0; i < Lanes; ++i) Store(out + i * stride + j * kAesBlockSize, c[i]);
    }
}

// Encrypts runs of `Lanes` sectors with their CBC chains advanced side by side, then the rest with half as
// many.
template <int Lanes>
TK_AESNI_INLINE void EncryptSectors(const __m128i* keys, __m128i ivBase, uint64_t sector, const uint8_t* in,
                                    size_t sectors, uint8_t* out) {
    for (; sectors >= Lanes;
         sectors -= Lanes, sector += Lanes, in += Lanes * kTkSectorSize, out += Lanes * kTkSectorSize) {
        __m128i c[Lanes];
        SectorIvs<Lanes>(keys, ivBase, sector, c);
        EncryptLanes<kSectorRounds, Lanes>(keys, c, in, kTkSectorSize, kSectorBlocks, out);
    }
    if constexpr (Lanes > 1) EncryptSectors<Lanes / 2>(keys, ivBase, sector, in, sectors, out);
}

// Encrypts `chains` independent CBC chains of `chainBytes` each from their own IVs, `Lanes` at a time, then
// the rest with half as many.
template <int Rounds, int Lanes>
TK_AESNI_INLINE void EncryptChains(const __m128i* keys, const uint8_t (*ivs)[16], size_t chainBytes,
                                   const uint8_t* in, size_t chains, uint8_t* out) {
    for (; chains >= Lanes;
         chains -= Lanes, ivs += Lanes, in += Lanes * chainBytes, out += Lanes * chainBytes) {
        __m128i c[Lanes];
#pragma GCC unroll 8
        for (int i = 0; i < Lanes; ++i) c[i] = Load(ivs[i]);
        EncryptLanes<Rounds, Lanes>(keys, c, in, chainBytes, chainBytes / kAesBlockSize, out);
    }
    if constexpr (Lanes > 1) EncryptChains<Rounds, Lanes / 2>(keys, ivs, chainBytes, in, chains, out);
}

template <int Rounds>
TK_AESNI void CbcEncryptChainsRounds(const AesNiKey* state, const uint8_t (*ivs)[16], size_t chainBytes,
                                     const uint8_t* in, size_t chains, uint8_t* out) {
    __m128i keys[Rounds + 1];
    LoadKeys<Rounds>(state->encrypt, keys);
    EncryptChains<Rounds, kLanes>(keys, ivs, chainBytes, in, chains, out);
}

// ---- VAES -------------------------------------------------------------------------------------------------

TK_VAES_INLINE __m256i Load256(const uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
TK_VAES_INLINE void Store256(uint8_t* p, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

// The round keys in both halves of 256-bit registers.
template <int Rounds>
TK_VAES_INLINE void BroadcastKeys(const __m128i* keys, __m256i* wide) {
#pragma GCC unroll 15
    for (int r = 0; r <= Rounds; ++r) wide[r] = _mm256_broadcastsi128_si256(keys[r]);
}

template <int Rounds>
TK_VAES_INLINE void DecryptPairs(const __m256i* keys, __m256i* x) {
#pragma GCC unroll 8
    for (int i = 0; i < kLanes; ++i) x[i] = _mm256_xor_si256(x[i], keys[0]);
#pragma GCC unroll 14
    for (int r = 1; r < Rounds; ++r) {
#pragma GCC unroll 8
        for (int i = 0; i < kLanes; ++i) x[i] = _mm256_aesdec_epi128(x[i], keys[r]);
    }
#pragma GCC unroll 8
    for (int i = 0; i < kLanes; ++i) x[i] = _mm256_aesdeclast_epi128(x[i], keys[Rounds]);
}

// As CbcDecryptFrom, sixteen blocks at a time in eight registers; what is left goes to the 128-bit loop. The
// value XORed into blocks 2i and 2i+1 is the ciphertext pair one block before them.
template <int Rounds>
TK_VAES_INLINE __m128i CbcDecryptFromVaes(const __m256i* wide, const __m128i* keys, __m128i c,
                                          const uint8_t* in, size_t blocks, uint8_t* out) {
    constexpr size_t kStep = 2 * kLanes;
    for (; blocks >= kStep; blocks -= kStep, in += kStep * kAesBlockSize, out += kStep * kAesBlockSize) {
        __m256i x[kLanes];
#pragma GCC unroll 8
        for (int i = 0; i < kLanes; ++i) x[i] = Load256(in + 2 * i * kAesBlockSize);
        DecryptPairs<Rounds>(wide, x);
        x[0] = _mm256_xor_si256(x[0], _mm256_inserti128_si256(_mm256_castsi128_si256(c), Load(in), 1));
#pragma GCC unroll 8
        for (int i = 1; i < kLanes; ++i)
            x[i] = _mm256_xor_si256(x[i], Load256(in + (2 * i - 1) * kAesBlockSize));
        c = Load(in + (kStep - 1) * kAesBlockSize);
#pragma GCC unroll 8
        for (int i = 0; i < kLanes; ++i) Store256(out + 2 * i * kAesBlockSize, x[i]);
    }
    return CbcDecryptFrom<Rounds>(keys, c, in, blocks, out);
}

template <int Rounds>
TK_VAES void CbcDecryptRoundsVaes(const AesNiKey* state, uint8_t chain[16], const uint8_t* in, size_t blocks,
                                  uint8_t* out) {
    __m128i keys[Rounds + 1];
    __m256i wide[Rounds + 1];
    LoadKeys<Rounds>(state->decrypt, keys);
    BroadcastKeys<Rounds>(keys, wide);
    Store(chain, CbcDecryptFromVaes<Rounds>(wide, keys, Load(chain), in, blocks, out));
}

// ---- Entry points -----------------------------------------------------------------------------------------

TK_AESNI void CbcEncrypt(const AesNiKey* state, uint8_t chain[16], const uint8_t* in, size_t blocks,
                         uint8_t* out) {
    switch (state->rounds) {
        case 10:
            return CbcEncryptRounds<10>(state, chain, in, blocks, out);
        case 12:
            return CbcEncryptRounds<12>(state, chain, in, blocks, out);
        default:
            return CbcEncryptRounds<14>(state, chain, in, blocks, out);
    }
}

TK_AESNI void CbcEncryptChains(const AesNiKey* state, const uint8_t (*ivs)[16], size_t chainBytes,
                               const uint8_t* in, size_t chains, uint8_t* out) {
    switch (state->rounds) {
        case 10:
            return CbcEncryptChainsRounds<10>(state, ivs, chainBytes, in, chains, out);
        case 12:
            return CbcEncryptChainsRounds<12>(state, ivs, chainBytes, in, chains, out);
        default:
            return CbcEncryptChainsRounds<14>(state, ivs, chainBytes, in, chains, out);
    }
}

TK_AESNI void CbcDecrypt(const AesNiKey* state, uint8_t chain[16], const uint8_t* in, size_t blocks,
                         uint8_t* out) {
    switch (state->rounds) {
        case 10:
            return CbcDecryptRounds<10>(state, chain, in, blocks, out);
        case 12:
            return CbcDecryptRounds<12>(state, chain, in, blocks, out);
        default:
            return CbcDecryptRounds<14>(state, chain, in, blocks, out);
    }
}

TK_VAES void CbcDecryptVaes(const AesNiKey* state, uint8_t chain[16], const uint8_t* in, size_t blocks,
                            uint8_t* out) {
    switch (state->rounds) {
        case 10:
            return CbcDecryptRoundsVaes<10>(state, chain, in, blocks, out);
        case 12:
            return CbcDecryptRoundsVaes<12>(state, chain, in, blocks, out);
        default:
            return CbcDecryptRoundsVaes<14>(state, chain, in, blocks, out);
    }
}

TK_AESNI void SectorEncrypt(const AesNiKey* state, const uint8_t ivBase[16], uint64_t firstSector,
                            const uint8_t* in, size_t sectors, uint8_t* out) {
    __m128i keys[kSectorRounds + 1];
    LoadKeys<kSectorRounds>(state->encrypt, keys);
    EncryptSectors<kLanes>(keys, Load(ivBase), firstSector, in, sectors, out);
}

// Sector decryption: the IVs of eight sectors together (past the end of the run they are computed and not
// used), then each sector's blocks by the CBC decryption loop.
TK_AESNI void SectorDecrypt(const AesNiKey* state, const uint8_t ivBase[16], uint64_t firstSector,
                            const uint8_t* in, size_t sectors, uint8_t* out) {
    __m128i encryptKeys[kSectorRounds + 1];
    __m128i decryptKeys[kSectorRounds + 1];
    LoadKeys<kSectorRounds>(state->encrypt, encryptKeys);
    LoadKeys<kSectorRounds>(state->decrypt, decryptKeys);
    for (size_t group = 0; group < sectors; group += kLanes) {
        __m128i ivs[kLanes];
        SectorIvs<kLanes>(encryptKeys, Load(ivBase), firstSector + group, ivs);
        for (size_t i = group; i < sectors && i < group + kLanes; ++i) {
            CbcDecryptFrom<kSectorRounds>(decryptKeys, ivs[i - group], in + i * kTkSectorSize, kSectorBlocks,
                                          out + i * kTkSectorSize);
        }
    }
}

TK_VAES void SectorDecryptVaes(const AesNiKey* state, const uint8_t ivBase[16], uint64_t firstSector,
                               const uint8_t* in, size_t sectors, uint8_t* out) {
    __m128i encryptKeys[kSectorRounds + 1];
    __m128i decryptKeys[kSectorRounds + 1];
    __m256i wide[kSectorRounds + 1];
    LoadKeys<kSectorRounds>(state->encrypt, encryptKeys);
    LoadKeys<kSectorRounds>(state->decrypt, decryptKeys);
    BroadcastKeys<kSectorRounds>(decryptKeys, wide);
    for (size_t group = 0; group < sectors; group += kLanes) {
        __m128i ivs[kLanes];
        SectorIvs<kLanes>(encryptKeys, Load(ivBase), firstSector + group, ivs);
        for (size_t i = group; i < sectors && i < group + kLanes; ++i) {
            CbcDecryptFromVaes<kSectorRounds>(wide, decryptKeys, ivs[i - group], in + i * kTkSectorSize,
                                              kSectorBlocks, out + i * kTkSectorSize);
        }
    }
}

}  // namespace

// FIPS 197 section 5.2 for the encryption keys; the decryption keys follow the equivalent inverse cipher
// (section 5.3.5), with AESIMC applying InvMixColumns to the inner round keys.
TK_AESNI void AesNiSetKey(AesNiKey* state, const uint8_t* key, size_t keySize) {
    const auto rounds = static_cast<uint32_t>(keySize / 4 + 6);
    uint32_t words[kAesMaxScheduleWords];
    ExpandAesKey(words, key, keySize, SubWord);
    for (uint32_t i = 0; i < 4 * (rounds + 1); ++i) StoreLe32(&state->encrypt[i / 4][4 * (i % 4)], words[i]);
    SecureWipe(words, sizeof(words));
    Store(state->decrypt[0], Load(state->encrypt[rounds]));
    for (uint32_t r = 1; r < rounds; ++r)
        Store(state->decrypt[r], _mm_aesimc_si128(Load(state->encrypt[rounds - r])));
    Store(state->decrypt[rounds], Load(state->encrypt[0]));
    state->rounds = rounds;
}

TK_AESNI void AesNiEncrypt(const AesNiKey* state, const uint8_t* in, uint8_t* out) {
    CryptBlock<false>(state->encrypt, state->rounds, in, out);
}

TK_AESNI void AesNiDecrypt(const AesNiKey* state, const uint8_t* in, uint8_t* out) {
    CryptBlock<true>(state->decrypt, state->rounds, in, out);
}

const AesNiRuns kAesNiRuns = {"AES-NI",         CbcEncrypt,    CbcDecrypt,
                              CbcEncryptChains, SectorEncrypt, SectorDecrypt};
const AesNiRuns kVaesRuns = {"VAES",           CbcEncrypt,    CbcDecryptVaes,
                             CbcEncryptChains, SectorEncrypt, SectorDecryptVaes};

const AesNiRuns& AesNiRunsForCpu() {
    return CpuHasVaes() ? kVaesRuns : kAesNiRuns;
}

}  // namespace tk
