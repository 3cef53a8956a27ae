#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "crypto/secret.h"
#include "crypto/status.h"

// The pieces of a CMS enveloped-data message that opening it with a key held elsewhere (on a token, which
// hands back only the unwrapped content-encryption key) needs: each recipient's encrypted key, and the
// encrypted content with its algorithm. Read straight from the DER, since the certificate library keeps them
// private.

struct EnvelopeParts {
    // One entry per recipient, in the message's order: the encrypted key of a key-transport recipient, empty
    // for the other kinds.
    std::vector<std::span<const uint8_t>> encryptedKeys;
    std::span<const uint8_t> contentAlgorithm;  // the DER AlgorithmIdentifier (cipher and its IV)
    std::vector<uint8_t> encryptedContent;      // the content, its segments joined
};

// False when `der` is not one well-formed DER enveloped-data ContentInfo; the parts point into `der`.
[[nodiscard]] bool ReadEnvelopeParts(std::span<const uint8_t> der, EnvelopeParts& out);

// Decrypts the content with the unwrapped content-encryption key. kTkBadData when the algorithm is not a
// block cipher the library knows, the key's length is not the cipher's, or the padding is wrong.
[[nodiscard]] TkStatus DecryptEnvelopeContent(const EnvelopeParts& parts, std::span<const uint8_t> contentKey,
                                              SecretBytes& content);
