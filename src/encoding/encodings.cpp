#include "encoding/encodings.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

namespace {

bool IsSurrogate(char32_t unit) {
    return unit >= 0xD800 && unit <= 0xDFFF;
}

// The UTF-8 size the counting pass gives one UTF-16 unit; a surrogate counts 2, so a pair counts 4.
size_t Utf8UnitSize(char16_t unit) {
    if (unit < 0x80) return 1;
    if (unit < 0x800 || IsSurrogate(unit)) return 2;
    return 3;
}

template <class Utf8>
void AppendUtf8(Utf8& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | c >> 6));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | c >> 12));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | c >> 18));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// Decodes the character at `p` and moves `p` past it; false when it is malformed. A continuation byte is read
// only after the one before it checked out, so the terminator stops the walk and nothing beyond it is read.
bool DecodeUtf8(const unsigned char*& p, char32_t& c) {
    const unsigned char lead = p[0];
    if (lead < 0x80) {
        c = lead;
        ++p;
        return true;
    }
    size_t continuations;
    char32_t minimum;
    if (lead < 0xC0) {
        return false;  // a continuation byte cannot start a character
    } else if (lead < 0xE0) {
        continuations = 1, minimum = 0x80, c = lead & 0x1F;
    } else if (lead < 0xF0) {
        continuations = 2, minimum = 0x800, c = lead & 0x0F;
    } else {
        continuations = 3, minimum = 0x10000, c = lead & 0x07;
    }
    for (size_t i = 1; i <= continuations; ++i) {
        if ((p[i] & 0xC0) != 0x80) return false;
        c = c << 6 | (p[i] & 0x3F);
    }
    // Overlong forms would give a second spelling of the same text; above U+10FFFF has no UTF-16 form.
    if (c < minimum || c > 0x10FFFF) return false;
    p += 1 + continuations;
    return true;
}

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int kBase64Pad = 64;
constexpr int kBase64Invalid = -1;

// Maps a text byte to its 6-bit value, kBase64Pad for "=", kBase64Invalid for anything else.
constexpr std::array<int8_t, 256> kBase64Values = [] {
    std::array<int8_t, 256> values{};
    values.fill(kBase64Invalid);
    for (int i = 0; i < 64; ++i)
        values[static_cast<unsigned char>(kBase64Alphabet[i])] = static_cast<int8_t>(i);
    values['='] = kBase64Pad;
    return values;
}();

bool IsBase64Space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

constexpr std::array<uint32_t, 256> kCrcTable = [] {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t crc = i;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
        table[i] = crc;
    }
    return table;
}();

constexpr const char* kWeekdayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

namespace {

// The two conversions, into any container of characters: each counts first, so its output is allocated once
// (a secret's text never leaves an unwiped copy behind in a grown block). `terminate` appends a NUL element.
template <class Utf8>
TkStatus ConvertToUtf8(std::u16string_view text, Utf8& out, bool terminate) {
    out.clear();
    try {
        size_t count = 0;
        for (const char16_t unit : text) count += Utf8UnitSize(unit);
        Utf8 result;
        result.reserve(count + (terminate ? 1 : 0));
        for (size_t i = 0; i < text.size(); ++i) {
            char32_t c = text[i];
            if (IsSurrogate(c)) {
                // A lone surrogate ends the text, still with success.
                if (i + 1 == text.size() || !IsSurrogate(text[i + 1])) break;
                c = ((c & 0x3FF) << 10 | (text[i + 1] & 0x3FF)) + 0x10000;
                ++i;
            }
            AppendUtf8(result, c);
        }
        if (terminate) result.push_back('\0');
        out = std::move(result);
        return kTkOk;
    } catch (const std::bad_alloc&) {
        return kTkNoMemory;
    }
}

template <class Utf16>
TkStatus ConvertToUtf16(const char* text, Utf16& out, bool terminate) {
    out.clear();
    if (text == nullptr) return kTkBadArgument;
    try {
        // The first pass checks the whole text and counts the units, so the second cannot fail.
        const auto* begin = reinterpret_cast<const unsigned char*>(text);
        size_t count = 0;
        char32_t c;
        for (const unsigned char* p = begin; *p != 0;) {
            if (!DecodeUtf8(p, c)) return kTkNoInput;
            count += c < 0x10000 ? 1 : 2;
        }
        Utf16 result;
        result.reserve(count + (terminate ? 1 : 0));
        for (const unsigned char* p = begin; *p != 0;) {
            DecodeUtf8(p, c);
            if (c < 0x10000) {
                result.push_back(static_cast<char16_t>(c));
            } else {
                result.push_back(static_cast<char16_t>(0xD800 | ((c - 0x10000) >> 10 & 0x3FF)));
                result.push_back(static_cast<char16_t>(0xDC00 | (c & 0x3FF)));
            }
        }
        if (terminate) result.push_back(u'\0');
        out = std::move(result);
        return kTkOk;
    } catch (const std::bad_alloc&) {
        return kTkNoMemory;
    }
}

}  // namespace

TkStatus Utf16ToUtf8(const char16_t* text, std::string& out) {
    if (text == nullptr) {
        out.clear();
        return kTkBadArgument;
    }
    return ConvertToUtf8(std::u16string_view(text), out, false);
}

TkStatus Utf16ToUtf8(std::u16string_view text, SecretUtf8& out) {
    return ConvertToUtf8(text, out, true);
}

TkStatus Utf8ToUtf16(const char* text, std::u16string& out) {
    return ConvertToUtf16(text, out, false);
}

TkStatus Utf8ToUtf16(const char* text, SecretText& out) {
    return ConvertToUtf16(text, out, true);
}

std::u16string XmlSafeText(std::u16string_view text) {
    constexpr char16_t kReplacement = u'\uFFFD';
    std::u16string safe(text);
    for (size_t i = 0; i < safe.size(); ++i) {
        const char16_t unit = safe[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < safe.size() && safe[i + 1] >= 0xDC00 &&
            safe[i + 1] <= 0xDFFF) {
            ++i;  // a whole pair: a character above U+FFFF, which XML carries
            continue;
        }
        const bool control = unit < 0x20 && unit != u'\t' && unit != u'\n' && unit != u'\r';
        if (control || IsSurrogate(unit) || unit == 0xFFFE || unit == 0xFFFF) safe[i] = kReplacement;
    }
    return safe;
}

TkStatus Base64Encode(const uint8_t* data, size_t length, std::string& out) {
    out.clear();
    if (data == nullptr || length == 0) return kTkBadArgument;
    try {
        std::string result;
        result.reserve((length - 1) / 3 * 4 + 4);
        for (size_t i = 0; i < length; i += 3) {
            // A short final group is completed with zero bits; its missing characters become "=".
            const size_t present = std::min<size_t>(3, length - i);
            uint32_t group = uint32_t{data[i]} << 16;
            if (present > 1) group |= uint32_t{data[i + 1]} << 8;
            if (present > 2) group |= data[i + 2];
            result += kBase64Alphabet[group >> 18];
            result += kBase64Alphabet[group >> 12 & 0x3F];
            result += present > 1 ? kBase64Alphabet[group >> 6 & 0x3F] : '=';
            result += present > 2 ? kBase64Alphabet[group & 0x3F] : '=';
        }
        out = std::move(result);
        return kTkOk;
    } catch (const std::bad_alloc&) {
        return kTkNoMemory;
    }
}

TkStatus Base64Decode(const char* text, std::vector<uint8_t>& out) {
    out.clear();
    if (text == nullptr) return kTkBadArgument;
    try {
        std::vector<uint8_t> result;
        result.reserve(std::strlen(text) / 4 * 3 + 3);
        const char* p = text;
        for (;;) {
            int values[4];
            size_t read = 0;
            while (read < 4) {
                while (IsBase64Space(*p)) ++p;
                if (*p == 0) break;
                values[read] = kBase64Values[static_cast<unsigned char>(*p++)];
                if (values[read] == kBase64Invalid) return kTkBadData;
                ++read;
            }
            if (read == 0) break;
            if (read < 4 || values[0] == kBase64Pad || values[1] == kBase64Pad) return kTkBadData;
            const uint32_t group = static_cast<uint32_t>(values[0] << 18 | values[1] << 12 |
                                                         (values[2] & 0x3F) << 6 | (values[3] & 0x3F));
            result.push_back(static_cast<uint8_t>(group >> 16));
            if (values[2] == kBase64Pad) break;  // "=" third: one byte, and the value ends
            result.push_back(static_cast<uint8_t>(group >> 8));
            if (values[3] == kBase64Pad) break;  // "=" fourth: two bytes, and the value ends
            result.push_back(static_cast<uint8_t>(group));
        }
        out = std::move(result);
        return kTkOk;
    } catch (const std::bad_alloc&) {
        return kTkNoMemory;
    }
}

TkStatus FormatGmtDate(std::span<char, kGmtDateSize> out, std::time_t when) {
    out[0] = 0;
    std::tm fields;
    if (gmtime_r(&when, &fields) == nullptr) return kTkAddFailed;
    // The year is widened: gmtime_r accepts any tm_year that fits an int, and adding 1900 could then
    // overflow.
    std::snprintf(out.data(), out.size(), "%s, %02d %s %04lld %02d:%02d:%02d GMT",
                  kWeekdayNames[fields.tm_wday], fields.tm_mday, kMonthNames[fields.tm_mon],
                  fields.tm_year + 1900LL, fields.tm_hour, fields.tm_min, fields.tm_sec);
    return kTkOk;
}

TkStatus FormatGmtDate(std::span<char, kGmtDateSize> out) {
    const std::time_t now = std::time(nullptr);
    if (now == static_cast<std::time_t>(-1)) {
        out[0] = 0;
        return kTkAddFailed;
    }
    return FormatGmtDate(out, now);
}

std::string HexBytes(const uint8_t* data, size_t length) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    if (data == nullptr) return text;
    text.reserve(length * 2);
    for (size_t i = 0; i < length; ++i) {
        text += kDigits[data[i] >> 4];
        text += kDigits[data[i] & 0x0F];
    }
    return text;
}

uint32_t Crc32Zero(const uint8_t* data, size_t length) {
    uint32_t crc = 0;
    if (data == nullptr) return crc;
    for (size_t i = 0; i < length; ++i) crc = (crc >> 8) ^ kCrcTable[(crc ^ data[i]) & 0xFF];
    return crc;
}
