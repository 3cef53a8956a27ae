// The group-key side: a key text and an 80-byte group wrap blob opened with a fixed private scalar.

#include <cstdint>
#include <string_view>

#include "crypto/group_key.h"
#include "fuzz_toolkit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    StartToolkitOnce();
    (void)DecodeKeyText(std::string_view(reinterpret_cast<const char*>(data), size));
    uint8_t scalar[32] = {};
    scalar[31] = 7;
    uint8_t key[32];
    (void)UnwrapKeyForGroup(scalar, data, size, key);
    return 0;
}
