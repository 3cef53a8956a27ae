// The portable container's UTF-16 header document.

#include <cstdint>
#include <vector>

#include "container/container_header.h"

// After a successful parse, every slot from 0 to 7 is read so that the key lookup is exercised
// too; the results are ignored.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ContainerHeader header;
    if (ParseHeader(header, data, size) == kTkOk) {
        std::vector<uint8_t> wrapped;
        for (uint32_t slot = 0; slot < 8; ++slot) (void)GetWrappedKey(header, slot, wrapped);
    }
    return 0;
}
