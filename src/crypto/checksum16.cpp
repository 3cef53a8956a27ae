// "Checksum16": the sum of all message bytes modulo 65536, written out big-endian.

#include "sha_inner.h"

namespace tk {

void Checksum16Init(void* state) {
    *static_cast<Checksum16State*>(state) = Checksum16State{};
}

void Checksum16Update(void* state, const uint8_t* data, size_t length) {
    auto& s = *static_cast<Checksum16State*>(state);
    uint16_t sum = s.sum;
    for (size_t i = 0; i < length; ++i) sum = static_cast<uint16_t>(sum + data[i]);
    s.sum = sum;
}

const uint8_t* Checksum16Final(void* state) {
    auto& s = *static_cast<Checksum16State*>(state);
    s.digest[0] = static_cast<uint8_t>(s.sum >> 8);
    s.digest[1] = static_cast<uint8_t>(s.sum);
    return s.digest;
}

}  // namespace tk
