// The native header check and the records document it carries.

#include <cstdint>
#include <vector>

#include "container/key_record.h"
#include "container/native_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    NativeHeader header;
    std::vector<uint8_t> document;
    if (CheckNativeHeader(data, size, &header, &document) == kTkOk) {
        KeySet keySet;
        (void)ParseKeySet(keySet, document.data(), document.size());
    }
    return 0;
}
