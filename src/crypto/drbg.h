#pragma once

#include <cstddef>
#include <cstdint>

#include "cipher.h"
#include "toolkit.h"

// CTR_DRBG with AES-256 and the block-cipher derivation function, without prediction resistance (SP
// 800-90Ar1). Entropy is added to a pool first and drawn from it, through a continuous test, by instantiate
// and reseed.

inline constexpr uint32_t kTkDrbgInstantiated = 0x80000000;  // state flag
inline constexpr size_t kTkDrbgMaxRequest = 65536;

struct TkDrbg {
    TkObjectHeader header;
    uint32_t stateFlags;
    uint32_t maxPersonalisationLength;
    uint32_t maxAdditionalLength;
    uint32_t maxRequestLength;
    uint32_t reseedInterval;
    uint32_t requestedStrength;  // bits; a reseed draws requestedStrength / 8 bytes of entropy
    uint32_t reseedCounter;
    uint32_t testBlockSize;  // continuous-test block; 0 while the creation self-test runs
    uint8_t key[32];
    uint8_t v[16];
    TkCipher* counterCipher;  // keyed with `key`
    TkCipher* dfCipher;       // used by the derivation function
    uint8_t* pool;
    size_t poolCapacity;
    size_t poolFill;
};

// Creates a generator, checks it against known answers, and returns it uninstantiated with an empty pool.
// A failed self-test makes the whole toolkit non-operational.
[[nodiscard]] TkStatus TkNewDrbg(TkContext* context, TkDrbg** out);
[[nodiscard]] TkStatus TkDrbgAddEntropy(TkDrbg* drbg, const uint8_t* data, size_t length);
[[nodiscard]] TkStatus TkDrbgInstantiate(TkDrbg* drbg, const uint8_t* personalisation, size_t length);
// Reseeds an instantiated generator now (SP 800-90Ar1 10.2.1.4.2) from the pool's entropy and `additional`,
// whatever its reseed counter says. kTkNoEntropy when the pool is short.
[[nodiscard]] TkStatus TkDrbgReseed(TkDrbg* drbg, const uint8_t* additional, size_t additionalLength);
[[nodiscard]] TkStatus TkDrbgGenerate(TkDrbg* drbg, const uint8_t* additional, size_t additionalLength,
                                      uint8_t* out, size_t length);

// Random bytes for the context: from its generator object when it has one, else from its random callback.
[[nodiscard]] TkStatus TkContextRandom(TkContext* context, uint8_t* out, size_t length);
