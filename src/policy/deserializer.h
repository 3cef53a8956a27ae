#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

// Reads the policy record's fields in order from a byte buffer, checking the bytes left before every read and
// before every allocation. A short buffer raises DeserializerError; an allocation failure std::bad_alloc.

inline constexpr char kDeserializerShortText[] = "More data requested than available in Deserializer::Read";

class DeserializerError : public std::runtime_error {
  public:
    DeserializerError() : std::runtime_error(kDeserializerShortText) {}
};

class Deserializer {
  public:
    Deserializer(const uint8_t* data, size_t length) : data_(data), length_(data == nullptr ? 0 : length) {}

    // One byte; any nonzero value is true.
    bool ReadBool();
    // Four bytes, signed, little-endian.
    int32_t ReadInt32();
    // A 32-bit byte count, then the bytes.
    std::vector<uint8_t> ReadBytes();
    // A 32-bit count of UTF-16 code units, then the UTF-16LE text without terminator.
    std::u16string ReadWideString();

    size_t Position() const { return position_; }

  private:
    // The next `count` bytes, consumed; raises DeserializerError when fewer remain.
    const uint8_t* Take(size_t count);
    uint32_t ReadUint32();

    const uint8_t* data_;
    size_t length_;
    size_t position_ = 0;
};
