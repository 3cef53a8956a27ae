#pragma once

#include <cstddef>
#include <cstdint>

#include "toolkit.h"

// The digest registry, hash objects and HMAC.

inline constexpr uint32_t kTkHashSha1 = 2;
inline constexpr uint32_t kTkHashSha256 = 8;
inline constexpr uint32_t kTkHashSha384 = 9;
inline constexpr uint32_t kTkHashSha512 = 10;
inline constexpr uint32_t kTkHashSha224 = 11;
inline constexpr uint32_t kTkHashChecksum16 = 257;

inline constexpr size_t kTkMaxDigestSize = 64;
inline constexpr size_t kTkMaxHashBlockSize = 128;

struct TkHashDescriptor {
    const char* name;
    uint32_t id;
    const uint8_t* digestInfo;  // PKCS #1 DigestInfo prefix
    size_t digestInfoLength;
    size_t digestSize;
    size_t blockSize;
    size_t stateSize;
    size_t stateAlign;
    void (*init)(void* state);
    void (*update)(void* state, const uint8_t* data, size_t length);
    // Finishes the message and returns the digest, which lives inside the state.
    const uint8_t* (*final)(void* state);
};

// Any registered id.
[[nodiscard]] const TkHashDescriptor* TkFindHash(uint32_t id);
// Ids below 256 only: the lookup of the key derivations, which cannot use "Checksum16".
[[nodiscard]] const TkHashDescriptor* TkFindKdfHash(uint32_t id);

struct TkHash {
    TkObjectHeader header;
    const TkHashDescriptor* descriptor;
    void* state;       // inside stateBlock, aligned to 8
    void* stateBlock;  // owned allocation
};

// A hash object for any registered id, initialised and ready for data.
[[nodiscard]] TkStatus TkNewHash(TkContext* context, uint32_t id, TkHash** out);
// `data` must not be null, even when `length` is 0.
[[nodiscard]] TkStatus TkHashUpdate(TkHash* hash, const uint8_t* data, size_t length);
// Writes the digest; the state is not reset.
[[nodiscard]] TkStatus TkHashFinal(TkHash* hash, uint8_t* out);
// Starts a new message; does nothing for an invalid object or a toolkit that is not operational.
void TkHashReset(TkHash* hash);

struct TkHmac {
    TkObjectHeader header;
    TkHash* hash;
    uint8_t* key;  // owned allocation; the digest of the key when it was longer than a block
    size_t keyLength;
    size_t keyCapacity;
};

// Keys of up to a block are stored as given, longer ones replaced by their digest. kTkBadArgument for an id
// whose digest does not fit in its block ("Checksum16"). The object is returned reset, ready for data.
[[nodiscard]] TkStatus TkNewHmac(TkContext* context, uint32_t hashId, const uint8_t* key, size_t keyLength,
                                 TkHmac** out);
void TkHmacReset(TkHmac* hmac);
[[nodiscard]] TkStatus TkHmacUpdate(TkHmac* hmac, const uint8_t* data, size_t length);
// Writes the MAC; TkHmacReset must run before the next message.
[[nodiscard]] TkStatus TkHmacFinal(TkHmac* hmac, uint8_t* out);
