#pragma once

#include <cstdint>
#include <vector>

#include "crypto/status.h"
#include "policy/policy.h"

// The writing side of the policy record, for the administrator's console: the exact inverse of
// DecodePolicyRecord, field by field in stored order (bool: 1 byte; int32: 4 bytes little-endian; byte
// string: u32 length then the bytes; wide string: u32 count of UTF-16 units then UTF-16LE text).

// Encodes the 19 fields into `out`. kTkRequestTooLarge when a field or the whole record is too long for its
// 32-bit count; `out` is empty on failure.
[[nodiscard]] TkStatus EncodePolicyRecord(const PolicyRecord& record, std::vector<uint8_t>& out);

// The trailer appended to an issued program: the encoded record, its length (u32 little-endian) and the
// magic.
[[nodiscard]] TkStatus EncodePolicyTrailer(const PolicyRecord& record, std::vector<uint8_t>& out);
