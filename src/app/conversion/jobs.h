#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/run/exit_codes.h"

// What the command-line tools share about the paths they are given: folders expand into what is under them,
// nothing that is not a regular file or a folder is taken (a symbolic link is never followed: the walk goes
// through folder descriptors, and what it found is later opened without following links on the way), and
// the worst outcome decides the exit status.

namespace app {

// One file or folder to work on, and where its result goes relative to an output folder.
struct Job {
    std::string path;  // as named, with any links above the named path resolved (ResolveNamedPath)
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

// The output folder of a walk (-o DIR): the folder the user named, made when missing, and beneath it the
// walk's folders, made component by component without following links, so that a link planted in the output
// tree cannot send a result elsewhere.
class OutputTree {
  public:
    explicit OutputTree(const std::string& root) : root_(root) {}
    // Makes the folder beneath the root that receives `job`'s result (for a folder, its own) and gives the
    // result's path. 0, or the errno of the failure with `failed` naming the folder that could not be made;
    // for the jobs beneath a folder that could not be made, its errno and an empty `failed` (told once).
    [[nodiscard]] int MakeFolderFor(const Job& job, std::string& result, std::string& failed);

    // Why a folder could not be made, in words, for MakeFolderFor's errno.
    [[nodiscard]] static std::string DescribeFailure(int error);

  private:
    std::string root_;
    std::string resolvedRoot_;          // once made
    std::filesystem::path lastMade_;    // the files of a folder follow one another
    std::filesystem::path lastFailed_;  // and so do the jobs beneath a folder that could not be made
    int failedError_ = 0;
    int rootError_ = 0;
};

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
