/*
 * Runs the registered benchmarks. Each CV_BENCH adds itself to a registry through a Registration
 * object during static initialisation. main starts the toolkit, runs the entries whose name
 * contains the filter, and then shuts the toolkit down. Report and ReportGoal print one line each
 * and count the goals that were missed.
 */
#include <cstring>
#include <random>

#include "bench.h"
#include "crypto/shared_context.h"

namespace bench {
namespace {

struct Entry {
    const char* name;
    void (*run)();
};

// The function-local static is built on first use, so Registration constructors in other files can
// add to it safely during static initialisation.
std::vector<Entry>& Registry() {
    static std::vector<Entry> entries;
    return entries;
}

int gMissedGoals = 0;

}  // namespace

Registration::Registration(const char* name, void (*run)()) {
    Registry().push_back({name, run});
}

void Report(const std::string& name, size_t bytes, double oursSeconds, double opensslSeconds, double goal) {
    // The ratio is OpenSSL's time divided by ours. For example, ours at 2 ms and OpenSSL at 1 ms
    // gives 0.5, so a goal of 0.25 is met.
    const double ratio = opensslSeconds / oursSeconds;
    // With goal 0 any non-negative ratio counts as met, so entries without a goal never add to the
    // count.
    const bool met = ratio >= goal;
    if (!met) ++gMissedGoals;
    char verdict[40] = "no goal";
    if (goal > 0) std::snprintf(verdict, sizeof(verdict), "goal >= %.2f  %s", goal, met ? "met" : "MISSED");
    // When a byte count is given, the line shows throughput: 1 MiB in 0.002 s is 500 MiB/s.
    // Otherwise it shows milliseconds per call.
    if (bytes != 0) {
        const double mib = static_cast<double>(bytes) / (1024.0 * 1024.0);
        std::printf("%-64s ours %9.1f MiB/s  reference %9.1f MiB/s  ratio %5.2f  %s\n", name.c_str(),
                    mib / oursSeconds, mib / opensslSeconds, ratio, verdict);
    } else {
        std::printf("%-64s ours %9.3f ms      reference %9.3f ms      ratio %5.2f  %s\n", name.c_str(),
                    oursSeconds * 1e3, opensslSeconds * 1e3, ratio, verdict);
    }
    // The flush makes each line appear as soon as it is done, even when stdout is a pipe.
    std::fflush(stdout);
}

void ReportGoal(const std::string& line, bool met) {
    if (!met) ++gMissedGoals;
    std::printf("%s  %s\n", line.c_str(), met ? "met" : "MISSED");
    std::fflush(stdout);
}

std::vector<uint8_t> RandomBytes(size_t length) {
    // Seeding with the length makes the bytes repeat from run to run for the same length. The
    // bytes are reproducible test data, not secrets.
    std::mt19937_64 generator(length);
    std::vector<uint8_t> bytes(length);
    for (auto& b : bytes) b = static_cast<uint8_t>(generator());
    return bytes;
}

}  // namespace bench

// Usage: cv-bench [FILTER]  runs the benchmarks whose name contains FILTER (all without one).
int main(int argc, char** argv) {
    // An empty filter matches every name, since strstr finds "" in any string.
    const char* filter = argc > 1 ? argv[1] : "";
    bench::Check(TkInit() == kTkOk && AcquireToolkit() == kTkOk, "toolkit start-up");
    std::printf(
        "ratio = the reference's time / ours (above 1: faster); the reference is OpenSSL, or for whole files "
        "a "
        "plain copy doing the same file-system work\n");
    for (const auto& entry : bench::Registry()) {
        // Entries run in registration order, which follows static initialisation across files.
        if (std::strstr(entry.name, filter) != nullptr) entry.run();
    }
    ReleaseToolkit();
    TkShutdown();
    if (bench::gMissedGoals != 0) std::printf("%d goal(s) missed\n", bench::gMissedGoals);
    // The exit status is 0 even when goals are missed; the count is only printed.
    return 0;
}
