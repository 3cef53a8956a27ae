#pragma once

// Internals of the cipher sources: AES key states, the table and AES-NI routines, the descriptor choice
// between them, and CBC over any registered block cipher. Not part of the public interface.

#include <cstddef>
#include <cstdint>

#include "cipher.h"
#include "inner.h"

// The AES-NI routines are compiled for these extensions, each on its own; CpuHasAesNi() checks the same set.
#define TK_AESNI TK_TARGET("aes,sse4.1")

namespace tk {

inline constexpr size_t kAesBlockSize = 16;
inline constexpr size_t kAesMaxRounds = 14;
inline constexpr size_t kAesMaxScheduleWords = 4 * (kAesMaxRounds + 1);

// Key state of the table path: both schedules as 32-bit column words, byte 0 of a column in the low bits.
struct AesTableKey {
    uint32_t encrypt[kAesMaxScheduleWords];
    uint32_t decrypt[kAesMaxScheduleWords];  // for the equivalent inverse cipher (FIPS 197 section 5.3.5)
    uint32_t rounds;
};

// Key state of the AES-NI path: round keys in the byte order the instructions take, decryption keys already
// passed through InvMixColumns and stored in the order they are used.
struct alignas(16) AesNiKey {
    uint8_t encrypt[kAesMaxRounds + 1][kAesBlockSize];
    uint8_t decrypt[kAesMaxRounds + 1][kAesBlockSize];
    uint32_t rounds;
};

// FIPS 197 section 5.2, KeyExpansion, for Nk = keySize / 4 words: fills 4 * (Nk + 7) schedule words.
// `subWord` is SubWord (S-box applied to each byte of a word), supplied by the path so that the AES-NI path
// never indexes a table with key bytes. Words hold byte 0 in their low bits, so RotWord is a right rotation
// by 8 and Rcon lands in the low byte.
template <typename SubWord>
void ExpandAesKey(uint32_t* w, const uint8_t* key, size_t keySize, SubWord subWord) {
    const size_t nk = keySize / 4;
    const size_t total = 4 * (nk + 7);
    uint32_t rcon = 1;
    for (size_t i = 0; i < nk; ++i) w[i] = LoadLe32(key + 4 * i);
    for (size_t i = nk; i < total; ++i) {
        uint32_t temp = w[i - 1];
        if (i % nk == 0) {
            temp = subWord((temp >> 8) | (temp << 24)) ^ rcon;
            rcon = (rcon << 1) ^ ((rcon >> 7) * 0x11B);  // next power of x in GF(2^8)
        } else if (nk > 6 && i % nk == 4) {
            temp = subWord(temp);
        }
        w[i] = w[i - nk] ^ temp;
    }
}

// Table path (aes_table.cpp): runs on any processor.
void AesTableSetKey(AesTableKey* state, const uint8_t* key, size_t keySize);
void AesTableEncrypt(const AesTableKey* state, const uint8_t* in, uint8_t* out);
void AesTableDecrypt(const AesTableKey* state, const uint8_t* in, uint8_t* out);

// AES-NI path (aes_ni.cpp): callers reach these only after CpuHasAesNi() said yes.
TK_AESNI void AesNiSetKey(AesNiKey* state, const uint8_t* key, size_t keySize);
TK_AESNI void AesNiEncrypt(const AesNiKey* state, const uint8_t* in, uint8_t* out);
TK_AESNI void AesNiDecrypt(const AesNiKey* state, const uint8_t* in, uint8_t* out);

// Whole-buffer runs over an AES-NI key state. CBC runs take `chain` as the chaining value on entry and leave
// the next one there; the chain run encrypts independent chains side by side; sector runs do mode 3 over
// `sectors` 512-byte sectors numbered from `firstSector`, with an AES-256 key. `in` may equal `out`. The VAES
// set decrypts two blocks per instruction.
struct AesNiRuns {
    const char* name;
    void (*cbcEncrypt)(const AesNiKey* state, uint8_t chain[16], const uint8_t* in, size_t blocks,
                       uint8_t* out);
    void (*cbcDecrypt)(const AesNiKey* state, uint8_t chain[16], const uint8_t* in, size_t blocks,
                       uint8_t* out);
    // `chains` independent CBC chains of `chainBytes` (a multiple of 16) each, chain i from ivs[i].
    void (*cbcEncryptChains)(const AesNiKey* state, const uint8_t (*ivs)[16], size_t chainBytes,
                             const uint8_t* in, size_t chains, uint8_t* out);
    void (*sectorEncrypt)(const AesNiKey* state, const uint8_t ivBase[16], uint64_t firstSector,
                          const uint8_t* in, size_t sectors, uint8_t* out);
    void (*sectorDecrypt)(const AesNiKey* state, const uint8_t ivBase[16], uint64_t firstSector,
                          const uint8_t* in, size_t sectors, uint8_t* out);
};
extern const AesNiRuns kAesNiRuns;  // 128-bit AES-NI
extern const AesNiRuns kVaesRuns;   // VAES on 256-bit registers, only where CpuHasVaes()
// The fastest set this processor runs.
[[nodiscard]] const AesNiRuns& AesNiRunsForCpu();

// The descriptor an object uses for `id`: for ids 7, 8 and 9 the AES-NI one when `aesNi` (the creating
// context's TkContextUsesAesNi), else the registry's. Null when the id is not registered.
[[nodiscard]] const TkCipherDescriptor* SelectCipher(uint32_t id, bool aesNi);
[[nodiscard]] bool IsAesNiDescriptor(const TkCipherDescriptor* descriptor);

// Portable CBC over whole blocks of `descriptor`'s cipher (blocks of at most 16 bytes). Decryption alternates
// between the two `buffers`, leaving `*chain` on the one that holds the chaining value, which lets `in` equal
// `out`.
void CbcEncryptBlocks(const TkCipherDescriptor* descriptor, const void* keyState, uint8_t* chain,
                      const uint8_t* in, size_t length, uint8_t* out);
void CbcDecryptBlocks(const TkCipherDescriptor* descriptor, const void* keyState, uint8_t (*buffers)[16],
                      uint8_t** chain, const uint8_t* in, size_t length, uint8_t* out);

}  // namespace tk
