#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit.h"

// Group-key wrapping: the policy carries a group's P-256 public key as the base32 text of its X coordinate;
// every key set is also wrapped to it with an ephemeral Diffie-Hellman exchange, a counter-mode derivation
// labelled "NUVceWrapper" and the AES key wrap, so that the group's private key can recover any file.

inline constexpr size_t kGroupKeyTextLength = 52;  // characters for a 32-byte X coordinate
inline constexpr size_t kGroupWrapBlobSize = 80;

using ByteStrings = std::vector<std::vector<uint8_t>>;

// The base32 decoding of a key text: characters of "ACDEFGHJKLMNPQRTUVWXYZ234679B015" (with "8", "O", "I",
// "S" as aliases of the last four) packed least significant bit first. Empty for an invalid text.
[[nodiscard]] std::vector<uint8_t> DecodeKeyText(std::string_view text);
// The inverse, in the primary characters: ceil(8n / 5) characters for n bytes.
[[nodiscard]] std::string EncodeKeyText(const uint8_t* bytes, size_t length);

// Decodes the text to X, builds the point (X, the smaller root) and stores its uncompressed 65 bytes as
// out[0].
[[nodiscard]] bool ImportGroupPublicKey(TkContext* context, std::string_view text, ByteStrings& out);
// Wraps `key` (32 bytes) to the public point in publicKey[0]: out[0] = the ephemeral X (32 bytes), out[1] =
// the wrapped key (40 bytes). Emptied on failure.
[[nodiscard]] bool WrapToPublicKey(TkContext* context, const ByteStrings& publicKey, const uint8_t key[32],
                                   ByteStrings& out);

// The 80-byte group wrap blob of `key` for the group whose key text is `text`: LE32(32) || ephemeral X ||
// LE32(40) || wrapped key. kTkKeyImportFailed when the text does not import, kTkNoMemory when the wrap fails.
[[nodiscard]] TkStatus WrapKeyForGroup(std::u16string_view text, const uint8_t key[32],
                                       std::vector<uint8_t>& blob);

// The group's side: rebuilds E from its X with the smaller root, Z = X(d * E), the same KEK, and unwraps.
// kTkBadData for a malformed blob or a failed unwrap (not this group's key), kTkKeyCheckFailed for an X with
// no point, kTkBadArgument for a scalar outside [1, n - 1].
[[nodiscard]] TkStatus UnwrapKeyForGroup(const uint8_t privateScalar[32], const uint8_t* blob, size_t length,
                                         uint8_t key[32]);

// A new group key pair: a random private scalar in [1, n - 1] and the key text of its public point.
[[nodiscard]] TkStatus NewGroupKey(uint8_t privateScalar[32], std::string& publicText);
