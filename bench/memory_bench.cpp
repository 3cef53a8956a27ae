// Memory stays constant whatever the file size: the peak resident memory of one whole-file conversion of each
// kind, above the resident size before it, for a small and a large file.

#include <cstdio>
#include <iterator>
#include <string>

#include "bench.h"
#include "bench_files.h"

namespace {

constexpr size_t kMiB = size_t{1} << 20;
constexpr size_t kSmallBytes = 16 * kMiB;
// The large file where a memory-backed folder has room for it, the smaller one elsewhere.
constexpr size_t kLargeBytes = 512 * kMiB;
constexpr size_t kLargeBytesOnDisk = 256 * kMiB;
// How much more the large file's peak may reach than the small one's.
constexpr double kMarginMiB = 1.0;

struct Conversion {
    const char* name;
    void (*run)(const std::string& path);
};

// In place, as a user converts a file by default; run in this order, a file goes to the native format and
// back, then into its container beside it and back.
constexpr Conversion kConversions[] = {
    {"native encrypt in place", [](const std::string& path) { bench::NativeEncrypt(path, {}); }},
    {"native decrypt in place", [](const std::string& path) { bench::NativeDecrypt(path, {}); }},
    {"container encrypt + wipe",
     [](const std::string& path) { bench::ContainerEncrypt(path, path + ".xml", true); }},
    {"container decrypt + remove",
     [](const std::string& path) { bench::ContainerDecrypt(path + ".xml", path, true); }},
};

}  // namespace

CV_BENCH("peak memory of whole-file conversions") {
    const bench::FileFolder where = bench::FileFolders(3 * kLargeBytes).front();
    const size_t largeBytes = where.path == "/dev/shm" ? kLargeBytes : kLargeBytesOnDisk;
    bench::BenchFolder folder(where.path);
    const std::string small = folder / "small.bin", large = folder / "large.bin";
    bench::WriteRandomFile(small, kSmallBytes);
    bench::WriteRandomFile(large, largeBytes);
    // Once untimed, so that what is set up once a run (the writing thread's stack, tables, the libraries'
    // state) is not counted against the small file.
    for (const auto& conversion : kConversions) conversion.run(small);
    constexpr size_t kCount = std::size(kConversions);
    double smallPeak[kCount], largePeak[kCount];
    for (size_t i = 0; i < kCount; ++i) smallPeak[i] = bench::PeakGrowth([&] { kConversions[i].run(small); });
    for (size_t i = 0; i < kCount; ++i) largePeak[i] = bench::PeakGrowth([&] { kConversions[i].run(large); });
    for (size_t i = 0; i < kCount; ++i) {
        const double smallMiB = smallPeak[i] / kMiB, largeMiB = largePeak[i] / kMiB;
        char line[200];
        std::snprintf(line, sizeof(line),
                      "peak memory, %s [%s]: %zu MiB file +%.1f MiB, %zu MiB file +%.1f MiB  goal large <= "
                      "small + %.0f MiB",
                      kConversions[i].name, where.label.c_str(), kSmallBytes / kMiB, smallMiB,
                      largeBytes / kMiB, largeMiB, kMarginMiB);
        bench::ReportGoal(line, largeMiB <= smallMiB + kMarginMiB);
    }
}
