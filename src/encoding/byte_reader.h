#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "crypto/byte_order.h"

// A bounds-checked reader over bytes that come from outside (a file's header): each read says how many bytes
// it needs, and when they are not there it fails and leaves the reader where it was. Binary headers are read
// field by field through it instead of through offsets into a buffer.
class ByteReader {
  public:
    ByteReader(const uint8_t* data, size_t length) : bytes_(data, data == nullptr ? 0 : length) {}

    [[nodiscard]] size_t Remaining() const { return bytes_.size(); }

    // The next `count` bytes, as a view into the data.
    [[nodiscard]] bool ReadBytes(size_t count, std::span<const uint8_t>& out) {
        if (count > bytes_.size()) return false;
        out = bytes_.first(count);
        bytes_ = bytes_.subspan(count);
        return true;
    }

    // An unsigned 32-bit little-endian integer.
    [[nodiscard]] bool ReadLe32(uint32_t& out) {
        std::span<const uint8_t> field;
        if (!ReadBytes(4, field)) return false;
        out = tk::LoadLe32(field.data());
        return true;
    }

    [[nodiscard]] bool Skip(size_t count) {
        std::span<const uint8_t> skipped;
        return ReadBytes(count, skipped);
    }

  private:
    std::span<const uint8_t> bytes_;
};
