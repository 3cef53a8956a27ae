#pragma once

// Container headers written by hand for the tests, independent of the code that writes them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "encoding/encodings.h"

inline std::vector<uint8_t> Utf16Le(const std::u16string& text) {
    std::vector<uint8_t> bytes;
    for (char16_t unit : text) {
        bytes.push_back(static_cast<uint8_t>(unit));
        bytes.push_back(static_cast<uint8_t>(unit >> 8));
    }
    return bytes;
}

inline std::vector<uint8_t> Utf16Le(const std::string& utf8) {
    std::u16string text;
    EXPECT_EQ(Utf8ToUtf16(utf8.c_str(), text), kTkOk);
    return Utf16Le(text);
}

// A header region: the declaration, the size comment (unless `comment` is false) holding the text's size,
// a line feed, `body`, CR LF, then zeros up to the 512-aligned payload offset (at least `size` bytes) with
// `padCount` eight bytes before that offset.
inline std::vector<uint8_t> HandHeader(const std::string& body, uint16_t padCount = 0, bool comment = true,
                                       size_t size = 1024) {
    const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-16\"?>";
    const std::string rest = "\n" + body + "\r\n";
    std::string text = declaration + rest;
    if (comment) {
        const size_t headerSize =
            Utf16Le(declaration + "<!--CVTRSFileHeaderSize=0x00000000-->" + rest).size();
        char value[64];
        std::snprintf(value, sizeof(value), "<!--CVTRSFileHeaderSize=0x%08zx-->", headerSize);
        text = declaration + value + rest;
    }
    auto bytes = Utf16Le(text);
    const size_t payloadOffset = (bytes.size() + 519) & ~size_t{511};
    bytes.resize(std::max(size, payloadOffset), 0);
    bytes[payloadOffset - 8] = static_cast<uint8_t>(padCount);
    bytes[payloadOffset - 7] = static_cast<uint8_t>(padCount >> 8);
    return bytes;
}

// The payload offset of a region made by HandHeader.
inline size_t HandPayloadOffset(const std::string& body) {
    return HandHeader(body, 0, true, 0).size();
}
