#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "status.h"

// The portable container's key constructions: the digest behind its key-check value and password step, and
// the wrapping of a file key under a password for a Password slot. All run on the shared context.

// The container header's digest mode: "hash2" files use SHA-256; older files a split SHA-1 construction.
inline constexpr uint32_t kContainerDigestSha1Split = 1;
inline constexpr uint32_t kContainerDigestSha256 = 2;

// Mode 2: the first `outLength` (at most 32) bytes of SHA-256(data). Any other mode: SHA-1 over the first
// half of the data, a 4-byte little-endian block number and the second half, for blocks 0 and 1, cut to at
// most 40 bytes.
[[nodiscard]] TkStatus ContainerDigest(uint32_t mode, const uint8_t* data, size_t length, uint8_t* out,
                                       size_t outLength);

// Wraps a 16- or 32-byte file key under `password` (its UTF-16LE code units) into as many bytes.
[[nodiscard]] TkStatus WrapFileKey(uint32_t mode, std::u16string_view password, const uint8_t* fileKey,
                                   size_t keyLength, uint8_t* wrapped);
// Recovers a 16- or 32-byte file key and accepts it only when its digest matches the header's key-check
// value; kTkBadData otherwise (a wrong password).
[[nodiscard]] TkStatus UnwrapFileKey(uint32_t mode, std::u16string_view password, const uint8_t* wrapped,
                                     size_t keyLength, const uint8_t* check, size_t checkLength,
                                     uint8_t* fileKey);
