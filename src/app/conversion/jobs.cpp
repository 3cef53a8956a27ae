#include "app/conversion/jobs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <system_error>

#include "app/conversion/file_operations.h"
#include "container/link_free_path.h"
#include "container/replacing_output.h"
#include "container/source_file.h"
#include "container/unique_fd.h"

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

// Lists the open `folder` (at `path`; `relative` under an output folder) and the folders under it, depth
// first and in name order, each folder before what it holds. Every entry is looked at without following it,
// and a subfolder is opened only as a folder and never through a link.
bool Walk(int folder, const std::string& path, const fs::path& relative, std::vector<Job>& jobs,
          const ReportError& report) {
    const int listing = dup(folder);
    DIR* entries = listing >= 0 ? fdopendir(listing) : nullptr;
    if (entries == nullptr) {
        if (listing >= 0) close(listing);
        report(path, "cannot list the folder (" + std::string(std::strerror(errno)) + ")");
        return false;
    }
    std::vector<std::string> names;
    errno = 0;
    while (const dirent* entry = readdir(entries)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != ".." && !IsTemporaryOutputName(name)) names.emplace_back(name);
    }
    const int listError = errno;
    closedir(entries);
    if (listError != 0) {
        report(path, "cannot list the whole folder (" + std::string(std::strerror(listError)) + ")");
        return false;
    }
    std::sort(names.begin(), names.end());
    bool complete = true;
    for (const auto& name : names) {
        const std::string entry = path + "/" + name;
        struct stat info {};
        if (fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
        if (S_ISREG(info.st_mode)) {
            jobs.push_back({entry, relative / name, false, false});
            continue;
        }
        if (!S_ISDIR(info.st_mode)) {
            report(entry, SkipReason(KindOfMode(info.st_mode)));
            complete = false;
            continue;
        }
        jobs.push_back({entry, relative / name, false, true});
        const UniqueFd sub(openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!sub) {
            report(entry, errno == ELOOP || errno == ENOTDIR
                              ? SkipReason(PathKind::kSymbolicLink)
                              : "cannot list the folder (" + std::string(std::strerror(errno)) + ")");
            complete = false;
            continue;
        }
        complete = Walk(sub.get(), entry, relative / name, jobs, report) && complete;
    }
    return complete;
}

// Walks the folder named `path` (`resolved` as ResolveNamedPath gives it); its results go under an output
// folder's subfolder of the same name.
bool WalkNamedFolder(const std::string& path, std::string resolved, std::vector<Job>& jobs,
                     const ReportError& report) {
    const fs::path root = fs::path(path).lexically_normal();
    const fs::path base = root.has_filename() ? root.filename() : root.parent_path().filename();
    while (resolved.size() > 1 && resolved.back() == '/') resolved.pop_back();
    const UniqueFd folder(OpenWithoutLinks(AT_FDCWD, resolved, O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
    if (!folder) {
        report(path, "cannot list the folder (" + std::string(std::strerror(errno)) + ")");
        return false;
    }
    return Walk(folder.get(), resolved, base, jobs, report);
}

}  // namespace

bool CollectJobs(const std::vector<std::string>& paths, std::vector<Job>& jobs, const ReportError& report) {
    bool complete = true;
    for (const auto& path : paths) {
        // The links above what the user named are theirs to go through; the named item itself is judged as it
        // is (a link there is refused).
        const std::string named = ResolveNamedPath(path);
        PathKind kind = PathKind::kMissing;
        const TkStatus status = InspectPath(named, kind);
        if (status != kTkOk) {
            report(path, DescribeStatus(status));
            complete = false;
        } else if (kind == PathKind::kFolder) {
            complete = WalkNamedFolder(path, named, jobs, report) && complete;
        } else if (kind == PathKind::kRegularFile) {
            jobs.push_back({named, fs::path(path).filename(), true, false});
        } else {
            report(path, DescribeFailure(RefusalFor(kind)));
            complete = false;
        }
    }
    return complete;
}

std::string OutputTree::DescribeFailure(int error) {
    if (error == ELOOP) return "is a symbolic link; not followed, nothing is written through it";
    return "cannot create the folder (" + std::string(std::strerror(error)) + ")";
}

int OutputTree::MakeFolderFor(const Job& job, std::string& result, std::string& failed) {
    failed.clear();
    if (rootError_ != 0) return rootError_;
    if (resolvedRoot_.empty()) {
        // The root is the user's own choice, made as they named it (through any link they named).
        std::error_code error;
        fs::create_directories(root_, error);
        if (error && !fs::is_directory(root_)) {
            failed = root_;
            rootError_ = error.value();
            return rootError_;
        }
        resolvedRoot_ = ResolveNamedFolder(root_);
    }
    const fs::path folder = job.folder ? job.relative : job.relative.parent_path();
    result = (fs::path(resolvedRoot_) / job.relative).string();
    if (!lastMade_.empty() && folder == lastMade_) return 0;
    // Beneath a folder that could not be made nothing can be; that folder was named once.
    if (!lastFailed_.empty() &&
        std::mismatch(lastFailed_.begin(), lastFailed_.end(), folder.begin(), folder.end()).first ==
            lastFailed_.end())
        return failedError_;
    if (MakeFoldersBeneath(resolvedRoot_, folder.string(), 0777) != 0) {
        failedError_ = errno;
        lastFailed_ = folder;
        failed = (fs::path(resolvedRoot_) / folder).string();
        return failedError_;
    }
    lastMade_ = folder;
    return 0;
}

}  // namespace app
