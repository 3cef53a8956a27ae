/*
 * Turns the paths given to a command-line tool into Jobs. Each path's kind is inspected first: a
 * regular file is taken under its own name, and a folder is walked recursively so that every
 * regular file and subfolder under it becomes a job whose relative path begins with the folder's
 * name. Anything else is reported through the callback and skipped. Each skip or listing failure
 * makes the result false, but collection carries on.
 */
#include "app/jobs.h"

#include <system_error>

#include "app/file_operations.h"
#include "container/replacing_output.h"
#include "container/source_file.h"

namespace app {
namespace {

namespace fs = std::filesystem;

// Why a path met in a walk that is neither a regular file nor a folder is skipped.
std::string SkipReason(PathKind kind) {
    switch (kind) {
        case PathKind::kSymbolicLink:
            return "is a symbolic link; skipped (links are never followed)";
        case PathKind::kDevice:
            return "is a device; skipped";
        case PathKind::kFifo:
            return "is a FIFO (named pipe); skipped";
        case PathKind::kSocket:
            return "is a socket; skipped";
        default:
            return {};
    }
}

// Walks the folder `root` (given as `path`), listing its files and folders under `base`.
bool Walk(const std::string& path, std::vector<Job>& jobs, const ReportError& report) {
    const fs::path root = fs::path(path).lexically_normal();
    // A trailing separator leaves no filename: "a/b/" gives "b" through the parent path, as "a/b"
    // does directly.
    const fs::path base = root.has_filename() ? root.filename() : root.parent_path().filename();
    bool complete = true;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::end(it);
         it.increment(error)) {
        // Temporary outputs are left out silently; they neither get reported nor make the walk
        // incomplete.
        if (IsTemporaryOutputName(it->path().filename().string())) continue;
        const std::string entry = it->path().string();
        // Root "data" and entry "data/x/y.txt" give "data/x/y.txt", so outputs recreate the folder
        // itself.
        const fs::path relative = base / it->path().lexically_relative(root);
        PathKind kind = PathKind::kMissing;
        if (InspectPath(entry, kind) != kTkOk || kind == PathKind::kMissing) continue;  // gone meanwhile
        if (kind == PathKind::kRegularFile || kind == PathKind::kFolder) {
            jobs.push_back({entry, relative, false, kind == PathKind::kFolder});
        } else {
            report(entry, SkipReason(kind));
            complete = false;
        }
    }
    // An error also ends the loop; the jobs already gathered are kept.
    if (error) {
        report(path, "cannot list the folder (" + error.message() + ")");
        complete = false;
    }
    return complete;
}

}  // namespace

bool CollectJobs(const std::vector<std::string>& paths, std::vector<Job>& jobs, const ReportError& report) {
    bool complete = true;
    for (const auto& path : paths) {
        PathKind kind = PathKind::kMissing;
        const TkStatus status = InspectPath(path, kind);
        if (status != kTkOk) {
            report(path, DescribeStatus(status));
            complete = false;
        } else if (kind == PathKind::kFolder) {
            // Walk is called first so that it runs even when an earlier path already failed.
            complete = Walk(path, jobs, report) && complete;
        } else if (kind == PathKind::kRegularFile) {
            jobs.push_back({path, fs::path(path).filename(), true, false});
        } else {
            report(path, DescribeFailure(RefusalFor(kind)));
            complete = false;
        }
    }
    return complete;
}

}  // namespace app
