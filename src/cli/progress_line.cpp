/*
 * Draws a one-line percentage on standard error, redrawing it only when the whole percent changes,
 * and only when standard error is a terminal and the work is at least 4 MiB; the destructor erases
 * the line once anything was drawn.
 */
#include "cli/progress_line.h"

#include <unistd.h>

#include <cstdio>

namespace cli {
namespace {

constexpr uint64_t kShowFrom = uint64_t{4} << 20;

// Asked once: a folder's thousands of files each have a progress line.
bool ErrorsGoToTerminal() {
    static const bool terminal = isatty(STDERR_FILENO) == 1;
    return terminal;
}

}  // namespace

ProgressLine::ProgressLine(std::string name) : name_(std::move(name)), terminal_(ErrorsGoToTerminal()) {}

ProgressLine::~ProgressLine() {
    if (lastPercent_ >= 0) std::fprintf(stderr, "\r\033[K");
}

void ProgressLine::Update(uint64_t done, uint64_t total) {
    if (!terminal_ || total < kShowFrom) return;
    // Whole percent, truncated: 3,000,000 of 8,000,000 bytes gives 37, and total is never zero
    // here because of the check above.
    const int percent = static_cast<int>(done * 100 / total);
    if (percent == lastPercent_) return;
    lastPercent_ = percent;
    std::fprintf(stderr, "\r\033[K%s: %3d%%", name_.c_str(), percent);
    std::fflush(stderr);
}

}  // namespace cli
