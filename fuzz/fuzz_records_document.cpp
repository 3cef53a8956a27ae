// The records document: parse, and when it parses, serialise and parse again.

#include <cstdint>

#include "container/key_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    KeySet keySet;
    if (ParseKeySet(keySet, data, size) == kTkOk && SerializeKeySet(keySet) == kTkOk) {
        KeySet again;
        if (ParseKeySet(again, keySet.Document().data(), keySet.Document().size()) != kTkOk) __builtin_trap();
    }
    return 0;
}
