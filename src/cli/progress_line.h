#pragma once

#include <cstdint>
#include <string>

#include "container/progress.h"

// The progress line cvault draws on standard error while it works on a large file, only when standard error
// is a terminal.

namespace cli {

class ProgressLine {
  public:
    explicit ProgressLine(std::string name);
    ~ProgressLine();  // clears the line
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // Shows the share done when the work is at least a few megabytes.
    void Update(uint64_t done, uint64_t total);
    // Update as a progress callback of the file operations.
    [[nodiscard]] PayloadProgress Report() {
        return [this](uint64_t done, uint64_t total) { Update(done, total); };
    }

  private:
    std::string name_;
    bool terminal_;
    int lastPercent_ = -1;
};

}  // namespace cli
