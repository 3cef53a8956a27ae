#pragma once

#include <cstddef>
#include <cstdint>

#include "status.h"

// The program's single source of random bytes: a CTR_DRBG seeded from the operating system and installed as
// the shared context's random source on first use. Requests are serialised, so no two threads get the same
// bytes; a forked child re-seeds from the operating system before its first request, so it does not repeat
// the parent's bytes.

// Fills `out` from the operating system's cryptographic source; kTkNoEntropy on failure.
[[nodiscard]] TkStatus OsRandom(uint8_t* out, size_t length);

// Replaces the operating-system source (null restores getrandom); lets tests make seeding fail.
using OsRandomSource = TkStatus (*)(uint8_t* out, size_t length);
void SetOsRandomSource(OsRandomSource source);

// The context's random callback: generates from `generator` (a TkDrbg) under the generator's lock, refilling
// its pool from the operating system once when a reseed finds it short. The shared generator is re-seeded
// first when the request comes from a process other than the one that created it.
TkStatus DrbgRandomCallback(void* generator, const uint8_t* additional, size_t additionalLength, uint8_t* out,
                            size_t length);

// Creates, seeds and installs the shared generator as the shared context's random source, unless it exists.
// Code that draws through the context (TkContextRandom) calls this first.
[[nodiscard]] TkStatus InstallProgramRandom();

// Random bytes from the shared generator, created and seeded on first call.
[[nodiscard]] TkStatus CryptoRandom(uint8_t* out, size_t length);
// A fresh 32-byte key: random bytes whitened by AES-256 under a second, discarded random key.
[[nodiscard]] TkStatus RandomKey32(uint8_t out[32]);

// Destroys the shared generator, if one was made; called by ReleaseToolkit.
void ReleaseProgramRandom();
