/*
 * Encrypts or decrypts the payload in place as many separate CBC chains, one per chunk. The IV of
 * each chunk is derived from its number, and all of a call's IVs are computed into ivs_ and passed
 * to the toolkit together.
 */
#include "container/payload_cipher.h"

#include <new>

#include "crypto/shared_context.h"

void ChunkIv(uint32_t index, uint8_t iv[16]) {
    uint32_t x = index;
    for (int word = 0; word < 4; ++word) {
        // Example: index 0 gives x = 12345 (0x3039) first, so iv[0..3] = 0x39, 0x30, 0, 0.
        x = (1103515245u * x + 12345u) & 0x7FFFFFFFu;
        for (int b = 0; b < 4; ++b) iv[4 * word + b] = static_cast<uint8_t>(x >> (8 * b));
    }
}

PayloadCipher::PayloadCipher(const uint8_t* key, size_t keyLength) {
    // Any key length other than 16 selects AES-256.
    status_ = TkNewCbc(SharedToolkitContext(), keyLength == 16 ? kTkCipherAes128 : kTkCipherAes256, &cbc_);
    // No IV here; each chain gets its own in Run.
    if (status_ == kTkOk) TkCbcInit(cbc_, key, nullptr);
}

PayloadCipher::~PayloadCipher() {
    if (cbc_ != nullptr) TkFreeObject(&cbc_->header);
}

TkStatus PayloadCipher::Encrypt(uint8_t* data, size_t length, uint64_t firstChunk, size_t alignment) {
    return Run(false, data, length, firstChunk, alignment);
}

TkStatus PayloadCipher::Decrypt(uint8_t* data, size_t length, uint64_t firstChunk, size_t alignment) {
    return Run(true, data, length, firstChunk, alignment);
}

TkStatus PayloadCipher::Run(bool decrypt, uint8_t* data, size_t length, uint64_t firstChunk,
                            size_t alignment) {
    if (status_ != kTkOk) return status_;
    if (alignment == 0) return kTkBadArgument;
    // Chunks round up: length 1040 with alignment 512 gives 3 chains, the last of 16 bytes.
    const size_t chunks = (length + alignment - 1) / alignment;
    try {
        ivs_.resize(chunks);
    } catch (const std::bad_alloc&) {
        return kTkNoMemory;
    }
    // firstChunk + i is truncated to 32 bits, so chunk numbering wraps at 2^32.
    for (size_t i = 0; i < chunks; ++i) ChunkIv(static_cast<uint32_t>(firstChunk + i), ivs_[i].data());
    const auto* ivs = reinterpret_cast<const uint8_t(*)[16]>(ivs_.data());
    return decrypt ? TkCbcDecryptChains(cbc_, ivs, alignment, data, length, data)
                   : TkCbcEncryptChains(cbc_, ivs, alignment, data, length, data);
}
