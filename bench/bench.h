#pragma once

// A small harness: each registered benchmark times our code and a reference (OpenSSL, or a plain copy of the
// same file) on the same work and reports the ratio, or checks another figure against its goal.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace bench {

// Best time of one call of `work` over several rounds, each round repeating it for at least a few
// milliseconds.
template <typename Work>
double SecondsPerCall(Work&& work) {
    using Clock = std::chrono::steady_clock;
    work();  // warm caches and lazy set-up
    double best = 1e30;
    for (int round = 0; round < 7; ++round) {
        size_t calls = 0;
        const auto start = Clock::now();
        std::chrono::duration<double> elapsed{};
        do {
            work();
            ++calls;
            elapsed = Clock::now() - start;
        } while (elapsed.count() < 0.02);
        best = std::min(best, elapsed.count() / static_cast<double>(calls));
    }
    return best;
}

// Records one line of the report. `goal` is the least acceptable ratio (OpenSSL's time / ours: above 1 we are
// faster); `bytes` of 0 prints times per call instead of throughput.
void Report(const std::string& name, size_t bytes, double oursSeconds, double opensslSeconds, double goal);

// Records a goal on a figure that is no ratio (a peak of memory, say): `line` gives the figure and the goal,
// `met` whether it holds; a missed one counts in the summary as the ratios' do.
void ReportGoal(const std::string& line, bool met);

// Stops the run with a message when a call that set up a benchmark failed.
inline void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "cv-bench: %s failed\n", what);
        std::exit(1);
    }
}

std::vector<uint8_t> RandomBytes(size_t length);

struct Registration {
    Registration(const char* name, void (*run)());
};

}  // namespace bench

#define CV_BENCH_CONCAT2(a, b) a##b
#define CV_BENCH_CONCAT(a, b) CV_BENCH_CONCAT2(a, b)
// Defines and registers a benchmark function.
#define CV_BENCH(name)                                                                 \
    static void CV_BENCH_CONCAT(BenchRun_, __LINE__)();                                \
    static const ::bench::Registration CV_BENCH_CONCAT(kBenchRegistration_, __LINE__){ \
        name, CV_BENCH_CONCAT(BenchRun_, __LINE__)};                                   \
    static void CV_BENCH_CONCAT(BenchRun_, __LINE__)()
