#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/secret.h"
#include "crypto/status.h"

// The small stateless encoders the container formats rely on: UTF-16 <-> UTF-8 for the XML documents, base64
// for binary values stored in XML text, the header's creation date, certificate serial numbers as hexadecimal
// text and the checksum of the native file header.
//
// Functions returning a status leave their output empty on failure; an allocation failure is kTkNoMemory.

// Converts NUL-terminated UTF-16 text to UTF-8. A surrogate followed by another surrogate is joined into one
// four-byte character (their order is not checked); a surrogate followed by anything else ends the text
// there, with success. kTkBadArgument when `text` is null.
[[nodiscard]] TkStatus Utf16ToUtf8(const char16_t* text, std::string& out);

// Converts NUL-terminated UTF-8 text to UTF-16; characters above U+FFFF become surrogate pairs, three-byte
// encodings of surrogates pass through as single units. kTkBadArgument when `text` is null, kTkNoInput for an
// overlong form, a stray continuation byte, a character cut short or a value above U+10FFFF.
[[nodiscard]] TkStatus Utf8ToUtf16(const char* text, std::u16string& out);

// The same two conversions into locked memory that is wiped when freed, for passwords (the UTF-16 text given
// by its length, NULs and all): `out` holds the text followed by a NUL element, so that out.data() is a C
// string.
[[nodiscard]] TkStatus Utf16ToUtf8(std::u16string_view text, SecretUtf8& out);
[[nodiscard]] TkStatus Utf8ToUtf16(const char* text, SecretText& out);

// The text with every character XML 1.0 cannot carry replaced by U+FFFD: controls other than tab, line feed
// and carriage return, U+FFFE and U+FFFF, and surrogates that are not part of a pair (high then low). Text
// written into an XML document goes through this first, so that the document always reads back.
[[nodiscard]] std::u16string XmlSafeText(std::u16string_view text);

// Encodes `length` bytes as base64 with "=" padding and no line breaks. kTkBadArgument when `data` is null or
// `length` is 0.
[[nodiscard]] TkStatus Base64Encode(const uint8_t* data, size_t length, std::string& out);

// Decodes NUL-terminated base64 text, skipping white space. A group with "=" third or fourth ends the value;
// text after it is ignored. Empty or all-white-space text gives no bytes. kTkBadArgument when `text` is null;
// kTkBadData for an incomplete final group, a misplaced "=" or a character outside the alphabet.
[[nodiscard]] TkStatus Base64Decode(const char* text, std::vector<uint8_t>& out);

inline constexpr size_t kGmtDateSize = 128;

// Writes `when` as "Fri, 01 Jan 2021 00:00:00 GMT" (UTC), NUL-terminated. kTkAddFailed when the time cannot
// be converted to calendar fields.
[[nodiscard]] TkStatus FormatGmtDate(std::span<char, kGmtDateSize> out, std::time_t when);
// The same for the current time.
[[nodiscard]] TkStatus FormatGmtDate(std::span<char, kGmtDateSize> out);

// Two uppercase hexadecimal digits per byte, no separators; empty for a null `data`.
[[nodiscard]] std::string HexBytes(const uint8_t* data, size_t length);

// The reflected CRC-32 (polynomial 0xEDB88320) with the register starting at 0 and no final inversion, as the
// native file header stores it. 0 for a null `data` or a `length` of 0.
[[nodiscard]] uint32_t Crc32Zero(const uint8_t* data, size_t length);
