#pragma once

#include <cstddef>
#include <cstdint>

#include "status.h"

// The program's password-key records: a 24-byte PBKDF2 parameter record stored with each password key record,
// the 32-byte key it yields, and RFC 3394 wrapping of 32-byte keys under such a key. All run on the shared
// context.

inline constexpr size_t kPasswordKeyRecordSize = 24;
inline constexpr uint32_t kPasswordKeyMethodPbkdf2Sha256 = 4;
inline constexpr size_t kWrappedKey32Size = 40;
// The most PBKDF2 iterations a stored record may ask for. Records written here use 65536 to 65791; a record
// claiming far more (up to 2^32 - 1) would keep a decryption busy for minutes, so it is refused unheard.
inline constexpr uint32_t kMaxPasswordIterations = 10'000'000;

// The record's fields; stored little-endian as method | iteration count | salt.
struct PasswordKeyRecord {
    uint32_t method;
    uint32_t iterations;
    uint8_t salt[16];
};

// A new record (fresh salt, 65536 to 65791 iterations) and the 32-byte key the NUL-terminated UTF-8
// `password` gives under it. `recordSize` holds the caller's size (at least 24) and receives 24.
[[nodiscard]] TkStatus DerivePasswordKeyNew(const char* password, uint8_t key[32], uint8_t* record,
                                            size_t* recordSize);
// The key `password` gives under a stored record. kTkRequestTooLarge, without deriving, for a record asking
// more than kMaxPasswordIterations iterations.
[[nodiscard]] TkStatus DerivePasswordKeyFromRecord(const char* password, const uint8_t* record,
                                                   size_t recordSize, uint8_t key[32]);
// The same from the record's fields.
[[nodiscard]] TkStatus DerivePasswordKey(const char* password, const PasswordKeyRecord& record,
                                         uint8_t key[32]);

// Wraps a 32-byte key into 40 bytes; `outSize` holds the caller's size and receives the size written.
[[nodiscard]] TkStatus WrapKey32(const uint8_t kek[32], const uint8_t key[32], uint8_t* out, size_t* outSize);
// Unwraps a 40-byte wrapped key into `out`, or only checks it when `out` is null. kTkBadData for a wrong key
// or any other length.
[[nodiscard]] TkStatus UnwrapKey32(const uint8_t kek[32], const uint8_t* wrapped, size_t wrappedLength,
                                   uint8_t* out);
