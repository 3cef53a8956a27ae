#pragma once

// Internals shared by the toolkit's sources: processor queries, byte-order helpers and the constant-time
// helpers (public in constant_time.h). Not part of the public interface.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "byte_order.h"
#include "constant_time.h"

// Compiles one function for processor extensions that the rest of the build does not assume; callers reach
// such a function only after the matching Cpu*() query said yes.
#define TK_TARGET(features) __attribute__((target(features)))

namespace tk {

// Processor features, read once with CPUID: AES-NI (leaf 1, ECX bit 25), the SHA extensions (leaf 7, EBX bit
// 29), and SSSE3/SSE4.1 which the SHA routines also use.
[[nodiscard]] bool CpuHasAesNi();
[[nodiscard]] bool CpuHasShaNi();
// VAES on 256-bit registers (leaf 7, ECX bit 9) with AVX2 and AES-NI, and an operating system that saves the
// 256-bit registers.
[[nodiscard]] bool CpuHasVaes();
// MULX and ADCX/ADOX (leaf 7, EBX bits 8 and 19), for the big-number multiplication.
[[nodiscard]] bool CpuHasBmi2Adx();

inline void XorBytes(uint8_t* out, const uint8_t* a, const uint8_t* b, size_t length) {
    for (size_t i = 0; i < length; ++i) out[i] = static_cast<uint8_t>(a[i] ^ b[i]);
}

// Rounds `p` up to a multiple of `alignment` (a power of two).
inline uint8_t* AlignUp(void* p, size_t alignment) {
    auto address = reinterpret_cast<uintptr_t>(p);
    return reinterpret_cast<uint8_t*>((address + alignment - 1) & ~(uintptr_t{alignment} - 1));
}

}  // namespace tk

namespace tk {

// Builds the AES lookup tables from the field definitions; idempotent, called by TkInit.
void BuildAesTables();

}  // namespace tk
