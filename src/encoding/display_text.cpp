/*
 * Decodes bytes as UTF-8 one sequence at a time and writes each code point as UTF-16, with U+FFFD
 * for each byte that starts no valid sequence.
 */
#include "encoding/display_text.h"

namespace {

// The length of the valid UTF-8 sequence starting `text` and its code point; 0 when it is not one.
size_t DecodeUtf8(std::string_view text, char32_t& point) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    size_t length = 0;
    char32_t minimum = 0;
    if (lead < 0x80) {
        point = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, point = lead & 0x1F, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, point = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, point = lead & 0x07, minimum = 0x10000;
    } else {
        return 0;
    }
    // Checked before any continuation byte is read, so a cut-short sequence never reads past the
    // text.
    if (text.size() < length) return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
        point = (point << 6) | (byte(i) & 0x3F);
    }
    const bool surrogate = point >= 0xD800 && point <= 0xDFFF;
    // E0 80 80 gives 0 < 0x800 (overlong), ED A0 80 gives U+D800 (surrogate) and F4 90 80 80 gives
    // 0x110000; each returns 0.
    return point < minimum || point > 0x10FFFF || surrogate ? 0 : length;
}

}  // namespace

std::u16string DisplayText(std::string_view bytes) {
    std::u16string text;
    text.reserve(bytes.size());
    while (!bytes.empty()) {
        char32_t point = 0;
        size_t length = DecodeUtf8(bytes, point);
        // Only one byte is consumed, so for E2 28 the E2 becomes U+FFFD and the 28 then decodes as
        // "(".
        if (length == 0) {
            point = 0xFFFD;
            length = 1;
        }
        // For U+1F600: 0xF600 gives 0xD83D then 0xDE00.
        if (point >= 0x10000) {
            point -= 0x10000;
            text += static_cast<char16_t>(0xD800 + (point >> 10));
            text += static_cast<char16_t>(0xDC00 + (point & 0x3FF));
        } else {
            text += static_cast<char16_t>(point);
        }
        bytes.remove_prefix(length);
    }
    return text;
}
