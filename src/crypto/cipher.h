#pragma once

#include <cstddef>
#include <cstdint>

#include "toolkit.h"

// The block-cipher registry and the three cipher objects built on it: the plain block cipher, CBC, and the
// 512-byte sector cipher. AES runs on AES-NI when the processor has it and on lookup tables otherwise.

inline constexpr uint32_t kTkCipherAes128 = 7;
inline constexpr uint32_t kTkCipherAes192 = 8;
inline constexpr uint32_t kTkCipherAes256 = 9;

inline constexpr size_t kTkSectorSize = 512;
inline constexpr uint32_t kTkSectorModeEme = 1;    // tweaked wide-block mode, 32 blocks per sector
inline constexpr uint32_t kTkSectorModeCbcIv = 3;  // CBC per sector from an encrypted per-sector IV

struct TkCipherDescriptor {
    const char* name;
    uint32_t id;
    size_t blockSize;
    size_t keySize;
    size_t keyStateSize;
    size_t keyStateAlign;
    void (*setKey)(void* state, const uint8_t* key);
    void (*encryptBlock)(const void* state, const uint8_t* in, uint8_t* out);
    void (*decryptBlock)(const void* state, const uint8_t* in, uint8_t* out);
};

// The registry entry for `id`, or null when the id is not registered.
[[nodiscard]] const TkCipherDescriptor* TkFindCipher(uint32_t id);

struct TkCipher {
    TkObjectHeader header;
    const TkCipherDescriptor* descriptor;
    void* keyState;  // inside this object's block, aligned to the descriptor's alignment
    bool keyed;
};

[[nodiscard]] TkStatus TkNewCipher(TkContext* context, uint32_t id, TkCipher** out);
// Loads a key of the descriptor's key size, replacing any earlier one; ignores anything but a cipher object.
void TkCipherSetKey(TkCipher* cipher, const uint8_t* key);
// One block; `in` and `out` may be the same. kTkNotReady before a key is set.
[[nodiscard]] TkStatus TkCipherEncryptBlock(const TkCipher* cipher, const uint8_t* in, uint8_t* out);
[[nodiscard]] TkStatus TkCipherDecryptBlock(const TkCipher* cipher, const uint8_t* in, uint8_t* out);

using TkCbcRunFn = void (*)(struct TkCbc* cbc, const uint8_t* in, size_t length, uint8_t* out);

struct TkCbc {
    TkObjectHeader header;
    bool initialised;
    TkCipher* cipher;  // owned; with an AES-NI descriptor its key state is what the AES-NI runs read
    uint8_t* chain;    // points at one of the two buffers below
    uint8_t chainBuffers[2][16];
    // Whole-buffer runs, AES-NI ones when the cipher's descriptor is an AES-NI one, else portable ones.
    TkCbcRunFn encryptRun;
    TkCbcRunFn decryptRun;
};

[[nodiscard]] TkStatus TkNewCbc(TkContext* context, uint32_t id, TkCbc** out);
// Loads `key` when given, resets the chaining value to `iv` (or zeros) and marks the object initialised.
void TkCbcInit(TkCbc* cbc, const uint8_t* key, const uint8_t* iv);
// Whole blocks only (kTkBadArgument otherwise); `in` may equal `out`; the chaining value carries over between
// calls. kTkNotReady before TkCbcInit or while no key was ever loaded.
[[nodiscard]] TkStatus TkCbcEncrypt(TkCbc* cbc, const uint8_t* in, size_t length, uint8_t* out);
[[nodiscard]] TkStatus TkCbcDecrypt(TkCbc* cbc, const uint8_t* in, size_t length, uint8_t* out);

// Independent CBC chains over one buffer: `in` holds chains of `chainLength` bytes (a positive multiple of
// the block size) one after another, the last possibly shorter but still whole blocks; chain i starts from
// ivs[i], one IV per chain. With AES-NI, eight chains are encrypted side by side. The object's chaining value
// is left at the end of the last chain. kTkBadArgument for lengths that are not whole blocks.
[[nodiscard]] TkStatus TkCbcEncryptChains(TkCbc* cbc, const uint8_t (*ivs)[16], size_t chainLength,
                                          const uint8_t* in, size_t length, uint8_t* out);
[[nodiscard]] TkStatus TkCbcDecryptChains(TkCbc* cbc, const uint8_t (*ivs)[16], size_t chainLength,
                                          const uint8_t* in, size_t length, uint8_t* out);

struct TkSectorState;  // the mode's key-dependent state

struct TkSectorCipher {
    TkObjectHeader header;
    uint32_t cipherId;    // always AES-256
    uint32_t sectorSize;  // always 512
    uint32_t mode;
    bool aesNi;
    uint32_t keySize;
    uint8_t ivBase[16];  // mode 1 uses the first 8 bytes as its tweak base
    TkSectorState* state;
};

[[nodiscard]] TkStatus TkNewSectorCipher(TkContext* context, uint32_t mode, TkSectorCipher** out);
// Loads the key and the IV base (mode 1: its first 8 bytes as the tweak base). Only modes 1 and 3 are built;
// any other mode answers kTkNotReady here and in the runs.
[[nodiscard]] TkStatus TkSectorCipherInit(TkSectorCipher* sector, const uint8_t ivBase[16],
                                          const uint8_t key[32]);
// `offset` is the byte offset of `in` in the protected data (a multiple of 512); `length` a positive multiple
// of 512. `in` may equal `out`.
[[nodiscard]] TkStatus TkSectorEncrypt(TkContext* context, TkSectorCipher* sector, const uint8_t* in,
                                       size_t length, uint8_t* out, uint64_t offset);
[[nodiscard]] TkStatus TkSectorDecrypt(TkContext* context, TkSectorCipher* sector, const uint8_t* in,
                                       size_t length, uint8_t* out, uint64_t offset);

// AES-256-CBC with a zero IV over exactly 32 bytes, in place, through the shared toolkit context.
[[nodiscard]] TkStatus Aes256Cbc32(const uint8_t key[32], uint8_t data[32], bool decrypt);
