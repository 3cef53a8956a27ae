#include <cpuid.h>

#include "inner.h"

namespace tk {
namespace {

struct CpuFeatures {
    bool aesNi = false;
    bool shaNi = false;
    bool vaes = false;
    bool bmi2Adx = false;
};

// XCR0 bits 1 and 2: the operating system saves the SSE and AVX register state on context switches.
bool OsSavesAvxState() {
    unsigned eax = 0, edx = 0;
    __asm__("xgetbv" : "=a"(eax), "=d"(edx) : "c"(0));
    return (eax & 6) == 6;
}

// One CPUID probe per process. SHA routines also need SSSE3 and SSE4.1 for their byte shuffles and blends.
CpuFeatures ProbeCpu() {
    CpuFeatures features;
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return features;
    const bool ssse3 = (ecx & bit_SSSE3) != 0;
    const bool sse41 = (ecx & bit_SSE4_1) != 0;
    features.aesNi = (ecx & bit_AES) != 0 && ssse3 && sse41;
    const bool avx = (ecx & bit_OSXSAVE) != 0 && (ecx & bit_AVX) != 0 && OsSavesAvxState();
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) != 0) {
        features.shaNi = (ebx & bit_SHA) != 0 && ssse3 && sse41;
        features.vaes = features.aesNi && avx && (ebx & bit_AVX2) != 0 && (ecx & bit_VAES) != 0;
        features.bmi2Adx = (ebx & bit_BMI2) != 0 && (ebx & bit_ADX) != 0;
    }
    return features;
}

const CpuFeatures& Cpu() {
    static const CpuFeatures features = ProbeCpu();
    return features;
}

}  // namespace

bool CpuHasAesNi() {
    return Cpu().aesNi;
}
bool CpuHasShaNi() {
    return Cpu().shaNi;
}
bool CpuHasVaes() {
    return Cpu().vaes;
}
bool CpuHasBmi2Adx() {
    return Cpu().bmi2Adx;
}

}  // namespace tk
