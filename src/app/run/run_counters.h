#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace app {

// The planned and finished work of one run of a workflow (an encryption, a decryption, an add) and the
// user's request to cancel it. The cancel request comes from the window's thread while the run works on the
// operation runner's, so every field is atomic.
struct RunCounters {
    std::atomic<uint64_t> totalBytes{0};
    std::atomic<uint64_t> totalFiles{0};
    std::atomic<uint64_t> doneBytes{0};
    std::atomic<uint64_t> doneFiles{0};
    std::atomic<bool> cancelRequested{false};

    // All four counters to 0, and no cancel request.
    void Reset();
    // Adds one file of `size` bytes to the planned work: it counts 1, and its size plus 1 byte.
    void PlanFile(uint64_t size);
    // Adds the planned work of `paths`: each file counts 1 and its size plus 1 byte; a folder adds every file
    // below it. Symbolic links are not followed and count as nothing.
    void CountSizes(const std::vector<std::string>& paths);
};

// The wait window's progress lines: "3 out of 10 files encrypted." (or "decrypted."), "42%" and the bar's
// 0 to 100. `inWork` bytes of the file being worked on count as done too.
struct ProgressText {
    std::u16string line1;
    std::u16string line2;
    int percent = 0;
};
[[nodiscard]] ProgressText ProgressOf(const RunCounters& counters, bool encrypting, uint64_t inWork = 0);

}  // namespace app
