#pragma once

#include <cstdint>
#include <functional>

// Called after each block of a long file operation with the bytes done and the total.
using PayloadProgress = std::function<void(uint64_t done, uint64_t total)>;

// Reports to `progress` when one was given.
inline void ReportProgress(const PayloadProgress& progress, uint64_t done, uint64_t total) {
    if (progress) progress(done, total);
}
