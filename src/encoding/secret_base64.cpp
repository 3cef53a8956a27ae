#include "encoding/secret_base64.h"

#include <cstdint>

#include "crypto/constant_time.h"

namespace {

// The 6-bit value of a base64 character, and an all-ones `valid` mask when it is one of the 64. Each class of
// characters contributes its value under its own mask, so every character costs the same operations.
uint32_t SextetOf(uint32_t c, uint32_t& valid) {
    const uint32_t upper = tk::CtRangeMask(c, 'A', 'Z');
    const uint32_t lower = tk::CtRangeMask(c, 'a', 'z');
    const uint32_t digit = tk::CtRangeMask(c, '0', '9');
    const uint32_t plus = tk::CtEqualMask(c, '+');
    const uint32_t slash = tk::CtEqualMask(c, '/');
    valid = upper | lower | digit | plus | slash;
    return (upper & (c - 'A')) | (lower & (c - 'a' + 26)) | (digit & (c - '0' + 52)) | (plus & 62) |
           (slash & 63);
}

}  // namespace

TkStatus Base64DecodeSecret(const char* text, size_t length, SecretBytes& out) {
    out.clear();
    if (text == nullptr) return kTkBadArgument;
    if (length == 0 || length % 4 != 0) return kTkBadData;
    if (!ResizeSecret(out, length / 4 * 3)) return kTkNoMemory;
    const auto* characters = reinterpret_cast<const unsigned char*>(text);
    // "=" may stand only as the last character, or as the last two.
    const uint32_t padLast = tk::CtEqualMask(characters[length - 1], '=');
    const uint32_t padSecondLast = tk::CtEqualMask(characters[length - 2], '=') & padLast;
    uint32_t error = 0;
    for (size_t group = 0; group < length / 4; ++group) {
        uint32_t bits = 0;
        for (size_t i = 0; i < 4; ++i) {
            const size_t position = group * 4 + i;
            uint32_t valid = 0;
            bits = bits << 6 | SextetOf(characters[position], valid);
            const uint32_t padAllowed = position == length - 1   ? padLast
                                        : position == length - 2 ? padSecondLast
                                                                 : 0;
            error |= ~valid & ~(padAllowed & tk::CtEqualMask(characters[position], '='));
        }
        out[group * 3] = static_cast<uint8_t>(bits >> 16);
        out[group * 3 + 1] = static_cast<uint8_t>(bits >> 8);
        out[group * 3 + 2] = static_cast<uint8_t>(bits);
    }
    // The padding tells the result's length, which is public; the error flag is read once, here.
    size_t padding = (padLast & 1) + (padSecondLast & 1);
    TK_DECLASSIFY(&padding, sizeof(padding));
    TK_DECLASSIFY(&error, sizeof(error));
    if (error != 0) {
        out.clear();
        return kTkBadData;
    }
    out.resize(out.size() - padding);
    return kTkOk;
}
