/*
 * Keeps a workflow's planned and finished counts and turns them into the wait window's text. Reset
 * clears them for a new run, and PlanFile and CountSizes add to the plan before the work starts.
 * The running workflow adds to the done counts. ProgressOf reads all of them to build the display.
 */
#include "app/run/run_counters.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "ui/string_table.h"

namespace app {

namespace fs = std::filesystem;

void RunCounters::Reset() {
    totalBytes = 0;
    totalFiles = 0;
    doneBytes = 0;
    doneFiles = 0;
    cancelRequested = false;
}

void RunCounters::PlanFile(uint64_t size) {
    totalFiles += 1;
    // The extra byte gives an empty file some weight, so a run of empty files still moves the bar:
    // three empty files make totalBytes 3.
    totalBytes += size + 1;
}

void RunCounters::CountSizes(const std::vector<std::string>& paths) {
    const auto countFile = [this](const fs::directory_entry& entry) {
        std::error_code error;
        const uint64_t size = entry.file_size(error);
        PlanFile(error ? 0 : size);
    };
    for (const auto& path : paths) {
        std::error_code error;
        const fs::directory_entry top(path, error);
        // A path that cannot be looked at, or that is a link, adds nothing. A file whose size
        // cannot be read still counts as one file of 0 bytes.
        if (error || top.is_symlink(error)) continue;
        if (top.is_regular_file(error)) {
            countFile(top);
            continue;
        }
        if (!top.is_directory(error)) continue;
        for (fs::recursive_directory_iterator
                 walk(path, fs::directory_options::skip_permission_denied, error),
             end;
             !error && walk != end; walk.increment(error)) {
            if (!walk->is_symlink(error) && walk->is_regular_file(error)) countFile(*walk);
        }
    }
}

ProgressText ProgressOf(const RunCounters& counters, bool encrypting, uint64_t inWork) {
    const uint64_t total = counters.totalBytes;
    const double done = static_cast<double>(counters.doneBytes + inWork);
    // For example, 30 bytes done plus 12 in work out of a total of 60 gives 70%. An empty plan
    // shows 0% instead of dividing by zero.
    const double percent = total == 0 ? 0.0 : std::min(100.0, done / static_cast<double>(total) * 100.0);
    ProgressText text;
    text.line1 = FormatString(
        encrypting ? str::kFilesEncryptedProgress : str::kFilesDecryptedProgress,
        {static_cast<int64_t>(counters.doneFiles.load()), static_cast<int64_t>(counters.totalFiles.load())});
    // One rounding for the text and the bar: down, so that 100% means done.
    text.percent = static_cast<int>(std::clamp(percent, 0.0, 100.0));
    text.line2 = FormatText(u"%d%%", {int64_t{text.percent}});
    return text;
}

}  // namespace app
