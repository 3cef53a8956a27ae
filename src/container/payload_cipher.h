#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "crypto/cipher.h"

// The container payload's cipher: AES-CBC (AES-256 for a 32-byte file key, AES-128 for a 16-byte one) over
// chunks of the header's alignment, each chunk its own chain from ChunkIv(chunk number). Works on many chunks
// per call, which lets AES-NI encrypt several chains side by side.

// The 16-byte IV of payload chunk `index`: four steps of the generator x' = (1103515245 x + 12345) mod 2^31
// from x = index, each result stored as a 32-bit little-endian word.
void ChunkIv(uint32_t index, uint8_t iv[16]);

class PayloadCipher {
  public:
    // Keys a CBC object on the shared toolkit context; `keyLength` is 16 or 32.
    PayloadCipher(const uint8_t* key, size_t keyLength);
    ~PayloadCipher();  // frees the object with its key schedule
    PayloadCipher(const PayloadCipher&) = delete;
    PayloadCipher& operator=(const PayloadCipher&) = delete;

    [[nodiscard]] TkStatus status() const { return status_; }

    // In place over `length` bytes of consecutive chunks of `alignment` bytes, the first being chunk
    // `firstChunk` (its number taken modulo 2^32); the last chunk may be shorter but is whole blocks.
    [[nodiscard]] TkStatus Encrypt(uint8_t* data, size_t length, uint64_t firstChunk, size_t alignment);
    [[nodiscard]] TkStatus Decrypt(uint8_t* data, size_t length, uint64_t firstChunk, size_t alignment);

  private:
    [[nodiscard]] TkStatus Run(bool decrypt, uint8_t* data, size_t length, uint64_t firstChunk,
                               size_t alignment);

    TkCbc* cbc_ = nullptr;
    TkStatus status_;
    std::vector<std::array<uint8_t, 16>> ivs_;
};
