#pragma once

#include <cstdint>
#include <string>

// The progress line cvault draws on standard error while it works on a large file, only when standard error
// is a terminal.

namespace cli {

class ProgressLine {
  public:
    // Shows progress for `name` when it is at least a few megabytes and standard error is a terminal.
    ProgressLine(std::string name, uint64_t size);
    ~ProgressLine();  // clears the line
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    void Update(uint64_t done, uint64_t total);

  private:
    std::string name_;
    bool shown_;
    int lastPercent_ = -1;
};

}  // namespace cli
