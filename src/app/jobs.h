#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/exit_codes.h"

// What the command-line tools share about the files they are given: folders expand into the files under them,
// and the worst outcome decides the exit status.

namespace app {

// One file to work on, and where its result goes relative to an output folder.
struct Job {
    std::string path;
    std::filesystem::path
        relative;  // the file name, or the path inside a given folder (the folder's name first)
    bool named;    // given on the command line rather than found in a folder
};

// Reports a path that could not be worked on and why.
using ReportError = std::function<void(const std::string& path, const std::string& message)>;

// Expands folders into the regular files under them (symbolic links inside folders are not followed); other
// paths are taken as they are. A folder that cannot be listed is reported and makes the result false.
[[nodiscard]] bool CollectJobs(const std::vector<std::string>& paths, std::vector<Job>& jobs,
                               const ReportError& report);

// The worst outcome so far: a credentials failure outranks any other.
class ExitStatus {
  public:
    void Fail(int status) {
        if (status_ != kExitCredentials) status_ = status;
    }
    [[nodiscard]] int value() const { return status_; }

  private:
    int status_ = kExitOk;
};

}  // namespace app
