#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/exit_codes.h"

// What the command-line tools share about the paths they are given: folders expand into what is under them,
// nothing that is not a regular file or a folder is taken (a symbolic link is never followed), and the worst
// outcome decides the exit status.

namespace app {

// One file or folder to work on, and where its result goes relative to an output folder.
struct Job {
    std::string path;
    std::filesystem::path relative;  // the name, or the path inside a given folder (the folder's name first)
    bool named = false;              // given on the command line rather than found in a folder
    bool folder = false;             // a folder met in a walk (outputs recreate it, empty or not)
};

// Reports a path that could not be worked on and why.
using ReportError = std::function<void(const std::string& path, const std::string& message)>;

// Expands the folders of `paths` into the files and folders under them and takes the regular files as they
// are. A missing path, a symbolic link, a device, FIFO or socket (given or met in a walk) and a folder that
// cannot be listed are reported and skipped, and make the result false.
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
