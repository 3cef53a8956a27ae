#include "container/link_free_path.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "container/source_file.h"
#include "container/unique_fd.h"

namespace {

// Set once openat2 turned out to be missing (kernels before 5.6, or a sandbox that filters it).
std::atomic<bool> openat2Missing{false};

// Opens one component under `folder` without following it: a link fails with ELOOP, anything but a folder
// with ENOTDIR.
int OpenFolderComponent(int folder, const std::string& name) {
    const int fd = openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat info {};
    int error = 0;
    if (fstat(fd, &info) != 0) {
        error = errno;
    } else if (S_ISLNK(info.st_mode)) {
        error = ELOOP;
    } else if (!S_ISDIR(info.st_mode)) {
        error = ENOTDIR;
    }
    if (error == 0) return fd;
    close(fd);
    errno = error;
    return -1;
}

// Splits `path` at its slashes, dropping empty components and "."; the last is kept as it is ("." when the
// path names a folder with a trailing slash, or is empty).
std::string SplitLast(const std::string& path, std::vector<std::string>& folders) {
    std::string current;
    for (const char c : path) {
        if (c != '/') {
            current += c;
            continue;
        }
        if (!current.empty() && current != ".") folders.push_back(current);
        current.clear();
    }
    return current.empty() ? "." : current;
}

}  // namespace

int OpenWithoutLinksByComponents(int at, const std::string& path, int flags, mode_t mode) {
    if (path.empty()) {
        errno = ENOENT;
        return -1;
    }
    std::vector<std::string> folders;
    const std::string last = SplitLast(path, folders);
    // The folder reached so far: the caller's `at` until a component has been opened.
    UniqueFd reached;
    if (path.front() == '/') {
        reached.reset(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!reached) return -1;
    }
    for (const auto& name : folders) {
        const int next = OpenFolderComponent(reached ? reached.get() : at, name);
        if (next < 0) return -1;
        reached.reset(next);
    }
    // O_PATH | O_NOFOLLOW opens a link itself; any other open of a link fails with ELOOP.
    return openat(reached ? reached.get() : at, last.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
}

int OpenWithoutLinks(int at, const std::string& path, int flags, mode_t mode) {
    if (!openat2Missing.load(std::memory_order_relaxed)) {
        open_how how{};
        how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
        how.mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? mode : 0;
        how.resolve = RESOLVE_NO_SYMLINKS;
        const long fd = syscall(SYS_openat2, at, path.c_str(), &how, sizeof(how));
        if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return static_cast<int>(fd);
        if (errno == ENOSYS) openat2Missing.store(true, std::memory_order_relaxed);
    }
    return OpenWithoutLinksByComponents(at, path, flags, mode);
}

int StatWithoutLinks(const std::string& path, struct stat& info) {
    const int fd = OpenWithoutLinks(AT_FDCWD, path, O_PATH | O_NOFOLLOW);
    if (fd < 0) return -1;
    const int result = fstat(fd, &info);
    const int error = errno;
    close(fd);
    errno = error;
    return result;
}

int OpenFolderWithoutLinks(const std::string& folder) {
    const int fd = OpenWithoutLinks(AT_FDCWD, folder, O_RDONLY | O_DIRECTORY);
    if (fd >= 0 || errno != EACCES) return fd;
    // A folder that may be written and searched but not listed.
    return OpenWithoutLinks(AT_FDCWD, folder, O_PATH | O_DIRECTORY);
}

std::string LastComponentOf(const std::string& path) {
    std::vector<std::string> ignored;
    return SplitLast(path, ignored);
}

std::string ResolveNamedFolder(const std::string& path) {
    // A path free of links stays as the user wrote it.
    if (UniqueFd(OpenWithoutLinks(AT_FDCWD, path, O_PATH | O_DIRECTORY))) return path;
    const std::unique_ptr<char, decltype(&free)> resolved(realpath(path.c_str(), nullptr), &free);
    return resolved ? std::string(resolved.get()) : path;
}

std::string ResolveNamedPath(const std::string& path) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    const std::string last = LastComponentOf(trimmed);
    if (trimmed == "/" || last == "." || last == "..") return ResolveNamedFolder(path);
    const std::string folder = FolderOf(trimmed);
    const std::string resolved = ResolveNamedFolder(folder);
    if (resolved == folder) return path;
    return resolved == "/" ? "/" + last : resolved + "/" + last;
}

int MakeFolderWithoutLinks(const std::string& path, mode_t mode) {
    const UniqueFd folder(OpenWithoutLinks(AT_FDCWD, FolderOf(path), O_PATH | O_DIRECTORY));
    if (!folder) return -1;
    return mkdirat(folder.get(), LastComponentOf(path).c_str(), mode);
}

int MakeFoldersBeneath(const std::string& root, const std::string& relative, mode_t mode) {
    UniqueFd folder(OpenWithoutLinks(AT_FDCWD, root, O_PATH | O_DIRECTORY));
    if (!folder) return -1;
    std::vector<std::string> names;
    const std::string last = SplitLast(relative, names);
    if (last != ".") names.push_back(last);
    for (const auto& name : names) {
        if (name == "..") {
            errno = EINVAL;  // never above the root
            return -1;
        }
        if (mkdirat(folder.get(), name.c_str(), mode) != 0 && errno != EEXIST) return -1;
        const int next = OpenFolderComponent(folder.get(), name);
        if (next < 0) return -1;
        folder.reset(next);
    }
    return 0;
}
