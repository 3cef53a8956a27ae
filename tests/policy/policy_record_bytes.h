#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Policy records written out byte by byte, independently of the record writer, as the tests' oracle.

// Writes record fields byte by byte as the administrator's console stores them.
struct RecordWriter {
    std::vector<uint8_t> bytes;

    RecordWriter& Bool(bool value) {
        bytes.push_back(value ? 1 : 0);
        return *this;
    }
    RecordWriter& U32(uint32_t value) {
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
        return *this;
    }
    RecordWriter& Int(int32_t value) { return U32(static_cast<uint32_t>(value)); }
    RecordWriter& Bytes(const std::vector<uint8_t>& data) {
        U32(static_cast<uint32_t>(data.size()));
        bytes.insert(bytes.end(), data.begin(), data.end());
        return *this;
    }
    RecordWriter& Wide(std::u16string_view text) {
        U32(static_cast<uint32_t>(text.size()));
        for (char16_t unit : text) {
            bytes.push_back(static_cast<uint8_t>(unit));
            bytes.push_back(static_cast<uint8_t>(unit >> 8));
        }
        return *this;
    }
};

inline const std::u16string kSpecials30 = u"!@#$%&*+?<>^()-_={}[]|\\;:'\"/,.";
inline const std::u16string kGroupData = u"AAECAwQFBgcICQoLDA0=";  // 20 characters
inline const std::u16string kGroupPublic = u"ACDEFGHIJKLMNOPQRSTUVWXYZ2346789BACDEFGHIJKLMNOPQRST";  // 52
inline const std::u16string kGroupId = u"ZYXWVUTSRQPONMLKJIHGFEDCBA98764320ZYXWVUTSRQPONMLKJI";      // 52

// The typical issued record: no master certificate but its store named, a group key, the usual minimums.
inline RecordWriter TypicalRecord() {
    RecordWriter w;
    w.Bool(false).Bytes({}).Wide(u"Tollan Master").Wide(u"").Wide(u"Tollan Removable Storage");
    w.Bool(true).Wide(kGroupData).Wide(kGroupPublic).Wide(kGroupId);
    w.Int(1).Int(14).Int(1).Int(0).Int(1).Wide(kSpecials30);
    w.Int(5).Int(1).Int(1).Int(1);
    return w;
}
