// The policy record appended to an issued program.

#include <cstdint>

#include "policy/policy_trailer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    PolicyRecord record;
    (void)DecodePolicyRecord(data, size, record);
    return 0;
}
