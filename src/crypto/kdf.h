#pragma once

#include <cstddef>
#include <cstdint>

#include "toolkit.h"

// Key derivation (PBKDF2 and the SP 800-108 counter-mode KDF, both over HMAC) and RFC 3394 AES key wrapping.

inline constexpr uint32_t kTkKdfPbkdf2 = 3;
inline constexpr uint32_t kTkKdfCounter = 10;

// Bit 31 of a PBKDF2 iteration argument asks for 2^(low bits) iterations.
inline constexpr uint32_t kTkPbkdf2PowerOfTwo = 0x80000000;

// `parameter` is the PBKDF2 iteration argument or the counter KDF's counter format (low two bits: counter
// width - 1; the rest: the counter's position in the fixed input). `salt` is the PBKDF2 salt or the counter
// KDF's fixed input. Only hashes SHA-256 (8) and SHA-384 (9) are accepted.
[[nodiscard]] TkStatus TkDeriveKey(TkContext* context, uint32_t function, uint32_t hashId, uint32_t parameter,
                                   const uint8_t* salt, size_t saltLength, const uint8_t* secret,
                                   size_t secretLength, uint8_t* out, size_t outLength);

// Wraps `data` (zero-padded to a multiple of 8, at least 16 bytes) under a 16-, 24- or 32-byte key.
// `outLength` holds the caller's size and receives the needed size (data rounded up to 8, plus 8).
[[nodiscard]] TkStatus TkAesKeyWrap(TkContext* context, const uint8_t* kek, size_t kekLength,
                                    const uint8_t* data, size_t dataLength, uint8_t* out, size_t* outLength);
// Unwraps under a 32-byte key; kTkBadData when the integrity value does not match (size then 0).
[[nodiscard]] TkStatus TkAesKeyUnwrap(TkContext* context, const uint8_t kek[32], const uint8_t* wrapped,
                                      size_t wrappedLength, uint8_t* out, size_t* outLength);
