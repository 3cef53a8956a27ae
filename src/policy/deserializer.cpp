/*
 * Decodes little-endian fields by pulling bytes through Take. Take checks the bytes left before it
 * advances the position, so each read either consumes exactly its bytes or throws
 * DeserializerError and leaves the position unchanged.
 */
#include "policy/deserializer.h"

const uint8_t* Deserializer::Take(size_t count) {
    // Written as length_ - position_ so that a huge count cannot overflow a sum; position_ never
    // passes length_.
    if (count > length_ - position_) throw DeserializerError();
    const uint8_t* start = data_ + position_;
    position_ += count;
    return start;
}

uint32_t Deserializer::ReadUint32() {
    const uint8_t* p = Take(4);
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

bool Deserializer::ReadBool() {
    return *Take(1) != 0;
}

int32_t Deserializer::ReadInt32() {
    return static_cast<int32_t>(ReadUint32());
}

std::vector<uint8_t> Deserializer::ReadBytes() {
    const size_t count = ReadUint32();
    // Take checks the length before the vector is built, so a false count cannot cause a large
    // allocation.
    const uint8_t* bytes = Take(count);
    return {bytes, bytes + count};
}

std::u16string Deserializer::ReadWideString() {
    const size_t count = ReadUint32();
    const uint8_t* bytes = Take(2 * count);
    std::u16string text(count, u'\0');
    // The low byte comes first: bytes 0x41 0x00 give u'A'.
    for (size_t i = 0; i < count; ++i) text[i] = static_cast<char16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    return text;
}
