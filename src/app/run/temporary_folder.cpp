#include "app/run/temporary_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "app/conversion/file_operations.h"
#include "app/conversion/outcome.h"
#include "container/path_names.h"
#include "container/unique_fd.h"
#include "crypto/random.h"
#include "host/logging.h"
#include "ui/string_table.h"

namespace app {

namespace {

constexpr char kFolderName[] = "CVTemp";
constexpr size_t kWipeChunk = 65536;
constexpr int kLogChannel = 2;

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

FolderCheck Refused(FolderProblem problem, TkStatus status, const std::string& path) {
    return {status, problem, path};
}

// The open folder `fd` must be a folder of `owner` that no one else may use.
FolderCheck VerifyPrivate(int fd, const std::string& path, uid_t owner) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return Refused(FolderProblem::kUnavailable, TkStatusFromErrno(errno), path);
    if (!S_ISDIR(st.st_mode)) return Refused(FolderProblem::kNotFolder, kTkBadFileRequest, path);
    if (st.st_uid != owner) return Refused(FolderProblem::kForeignOwner, kTkAccessDenied, path);
    if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        return Refused(FolderProblem::kOpenToOthers, kTkAccessDenied, path);
    return {};
}

// Opens the folder `name` of `parentFd` without following a link, creating it 0700 when missing, and
// verifies it; `out` holds it when it passes.
FolderCheck OpenPrivateFolder(int parentFd, const std::string& name, const std::string& path, uid_t owner,
                              UniqueFd& out) {
    bool created = false;
    if (mkdirat(parentFd, name.c_str(), 0700) == 0) {
        created = true;
    } else if (errno != EEXIST) {
        return Refused(FolderProblem::kUnavailable, TkStatusFromErrno(errno), path);
    }
    UniqueFd fd(openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        const int error = errno;
        struct stat st {};
        if (fstatat(parentFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISLNK(st.st_mode)) return Refused(FolderProblem::kSymbolicLink, kTkAccessDenied, path);
            if (!S_ISDIR(st.st_mode)) return Refused(FolderProblem::kNotFolder, kTkBadFileRequest, path);
        }
        return Refused(FolderProblem::kUnavailable, TkStatusFromErrno(error), path);
    }
    // The umask may have taken bits the owner needs.
    if (created && fchmod(fd.get(), 0700) != 0) {
        return Refused(FolderProblem::kUnavailable, TkStatusFromErrno(errno), path);
    }
    FolderCheck check = VerifyPrivate(fd.get(), path, owner);
    if (check.ok()) out = std::move(fd);
    return check;
}

// The names in the open folder `dirFd` other than "." and ".."; false when it cannot be read.
bool ListNames(int dirFd, std::vector<std::string>& names) {
    const int copy = dup(dirFd);
    if (copy < 0) return false;
    DIR* dir = fdopendir(copy);
    if (dir == nullptr) {
        close(copy);
        return false;
    }
    rewinddir(dir);  // the copy shares its position with the folder's descriptor
    errno = 0;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    const bool complete = errno == 0;
    closedir(dir);
    return complete;
}

TkStatus OverwriteWithZeros(int fd, off_t size) {
    static const std::array<uint8_t, kWipeChunk> kZeros{};
    off_t offset = 0;
    while (offset < size) {
        const size_t chunk =
            static_cast<size_t>(std::min<off_t>(static_cast<off_t>(kWipeChunk), size - offset));
        const ssize_t written = pwrite(fd, kZeros.data(), chunk, offset);
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) return TkStatusFromErrno(errno);
        if (written == 0) return kTkFileIoFailed;
        offset += written;
    }
    if (fsync(fd) != 0) return TkStatusFromErrno(errno);
    return kTkOk;
}

// Removes the name `name` of `dirFd` when it still names the file `expected`.
TkStatus RemoveName(int dirFd, const std::string& name, const struct stat& expected) {
    struct stat now {};
    if (fstatat(dirFd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) return TkStatusFromErrno(errno);
    if (!SameFile(now, expected)) return kTkFileBusy;  // another file took the name; the next pass sees it
    if (unlinkat(dirFd, name.c_str(), 0) != 0) return TkStatusFromErrno(errno);
    return kTkOk;
}

// Whether `info` is one of the files `spared`.
bool IsSpared(const struct stat& info, const std::vector<struct stat>& spared) {
    return std::any_of(spared.begin(), spared.end(),
                       [&](const struct stat& file) { return SameFile(file, info); });
}

// Empties the open folder `dirFd`: files are wiped, subfolders emptied and removed, except the files `spared`
// and the folders that hold them. Never follows a link and never enters another file system mounted below
// (what cannot be removed stays, for the caller to report).
void EmptyFolder(int dirFd, dev_t device, const std::vector<struct stat>& spared) {
    std::vector<std::string> names;
    (void)ListNames(dirFd, names);
    for (const std::string& name : names) {
        struct stat st {};
        if (fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISDIR(st.st_mode)) {
            if (!IsSpared(st, spared)) (void)WipeFileAt(dirFd, name);
            continue;
        }
        if (st.st_dev != device) continue;
        // A subfolder the owner cannot list or change could not be emptied.
        if ((st.st_mode & S_IRWXU) != S_IRWXU) {
            (void)fchmodat(dirFd, name.c_str(), (st.st_mode & 07777) | S_IRWXU, AT_SYMLINK_NOFOLLOW);
        }
        UniqueFd sub(openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat opened {};
        if (!sub || fstat(sub.get(), &opened) != 0 || !SameFile(opened, st)) continue;
        EmptyFolder(sub.get(), device, spared);
        (void)unlinkat(dirFd, name.c_str(), AT_REMOVEDIR);  // fails, and the folder stays, when not empty
    }
}

// Whether the open folder `dirFd` holds nothing but files `spared` and folders that hold only such files.
bool OnlySparedLeft(int dirFd, const std::vector<struct stat>& spared) {
    std::vector<std::string> names;
    if (!ListNames(dirFd, names)) return false;
    for (const std::string& name : names) {
        struct stat st {};
        if (fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
        if (IsSpared(st, spared)) continue;
        if (!S_ISDIR(st.st_mode)) return false;
        UniqueFd sub(openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        std::vector<std::string> inside;
        // An empty folder is not a holder of spared files: it should have gone.
        if (!sub || !ListNames(sub.get(), inside) || inside.empty() || !OnlySparedLeft(sub.get(), spared))
            return false;
    }
    return true;
}

}  // namespace

TemporaryFolderRoots DefaultTemporaryFolderRoots(const HostPaths& paths) {
    TemporaryFolderRoots roots;
    roots.runtime_dir = paths.runtime_dir;
    const char* tmpdir = std::getenv("TMPDIR");
    roots.system_temp = tmpdir != nullptr && tmpdir[0] == '/' ? tmpdir : "/tmp";
    roots.owner = geteuid();
    return roots;
}

std::string FolderCheck::Describe() const {
    switch (problem) {
        case FolderProblem::kNone:
            return status == kTkOk ? std::string() : path + ": " + DescribeStatus(status);
        case FolderProblem::kUnavailable:
            return path + ": cannot be found or created: " + DescribeStatus(status);
        case FolderProblem::kSymbolicLink:
            return path + ": is a symbolic link, never followed";
        case FolderProblem::kNotFolder:
            return path + ": is not a folder";
        case FolderProblem::kForeignOwner:
            return path + ": belongs to another user";
        case FolderProblem::kOpenToOthers:
            return path + ": is open to group or others (it must be mode 0700)";
    }
    return path;
}

TkStatus NewGuid(Guid& guid) {
    uint8_t bytes[16];
    const TkStatus status = CryptoRandom(bytes, sizeof bytes);
    if (status != kTkOk) return status;
    guid.data1 = static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
                 static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
    guid.data2 = static_cast<uint16_t>(bytes[4] << 8 | bytes[5]);
    guid.data3 = static_cast<uint16_t>((bytes[6] & 0x0f) << 8 | bytes[7] | 0x4000);  // version 4
    std::copy(bytes + 8, bytes + 16, guid.data4.begin());
    guid.data4[0] = static_cast<uint8_t>((guid.data4[0] & 0x3f) | 0x80);  // the RFC 4122 variant
    return kTkOk;
}

std::string FormatGuid(const Guid& guid) {
    char text[37];
    std::snprintf(text, sizeof text, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                  static_cast<unsigned>(guid.data1), static_cast<unsigned>(guid.data2),
                  static_cast<unsigned>(guid.data3), guid.data4[0], guid.data4[1], guid.data4[2],
                  guid.data4[3], guid.data4[4], guid.data4[5], guid.data4[6], guid.data4[7]);
    return text;
}

TkStatus WipeFileAt(int dirFd, const std::string& name) {
    // O_PATH opens a link, a device or a FIFO without acting on what it names.
    UniqueFd handle(openat(dirFd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!handle) return TkStatusFromErrno(errno);
    struct stat st {};
    if (fstat(handle.get(), &st) != 0) return TkStatusFromErrno(errno);
    // A link or special file only loses its name; so does one name of a file with several, whose data the
    // other names still show.
    if (!S_ISREG(st.st_mode) || st.st_nlink > 1) return RemoveName(dirFd, name, st);

    if ((st.st_mode & S_IWUSR) == 0) {
        (void)fchmodat(dirFd, name.c_str(), (st.st_mode & 07777) | S_IWUSR, AT_SYMLINK_NOFOLLOW);
    }
    TkStatus overwritten = kTkOk;
    UniqueFd file(openat(dirFd, name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file) {
        overwritten = TkStatusFromErrno(errno);
    } else {
        struct stat opened {};
        if (fstat(file.get(), &opened) != 0) return TkStatusFromErrno(errno);
        // Another file took the name since it was looked at: left for the next pass.
        if (!SameFile(opened, st) || !S_ISREG(opened.st_mode) || opened.st_nlink > 1) return kTkFileBusy;
        // Held under an exclusive lock elsewhere: in use, left as it is.
        if (flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
            return errno == EWOULDBLOCK ? kTkFileBusy : TkStatusFromErrno(errno);
        }
        if (opened.st_size > 0) overwritten = OverwriteWithZeros(file.get(), opened.st_size);
    }
    // Removed whether or not it could be overwritten.
    const TkStatus removed = RemoveName(dirFd, name, st);
    return overwritten != kTkOk ? overwritten : removed;
}

TkStatus WipeFile(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return kTkBadArgument;
    UniqueFd dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return TkStatusFromErrno(errno);
    return WipeFileAt(dir.get(), name);
}

FolderCheck TemporaryFolder::Open(const TemporaryFolderRoots& roots, TemporaryFolder& folder) {
    folder = TemporaryFolder();
    UniqueFd fd;
    std::string path;
    FolderCheck check;
    // The run-time folder counts only when it is the user's own and private; otherwise the system temporary
    // folder serves, through a private folder of the user's own.
    UniqueFd runtime;
    if (roots.runtime_dir.starts_with('/')) {
        runtime = UniqueFd(open(roots.runtime_dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (runtime && !VerifyPrivate(runtime.get(), roots.runtime_dir, roots.owner).ok())
            runtime = UniqueFd();
    }
    if (runtime) {
        path = JoinPath(roots.runtime_dir, kFolderName);
        check = OpenPrivateFolder(runtime.get(), kFolderName, path, roots.owner, fd);
    } else {
        const std::string temp = roots.system_temp.empty() ? "/tmp" : roots.system_temp;
        UniqueFd system(open(temp.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!system) return Refused(FolderProblem::kUnavailable, TkStatusFromErrno(errno), temp);
        const std::string userName = "carryvault-" + std::to_string(roots.owner);
        const std::string userPath = JoinPath(temp, userName);
        UniqueFd user;
        check = OpenPrivateFolder(system.get(), userName, userPath, roots.owner, user);
        if (!check.ok()) return check;
        path = JoinPath(userPath, kFolderName);
        check = OpenPrivateFolder(user.get(), kFolderName, path, roots.owner, fd);
    }
    if (!check.ok()) return check;
    folder.fd_ = std::move(fd);
    folder.path_ = path;
    return check;
}

TkStatus TemporaryFolder::NewSubfolder(std::string& subfolder) {
    subfolder.clear();
    if (!fd_) return kTkNotReady;
    for (int attempt = 0; attempt < 4; ++attempt) {
        Guid guid;
        const TkStatus status = NewGuid(guid);
        if (status != kTkOk) return status;
        const std::string name = FormatGuid(guid);
        if (mkdirat(fd_.get(), name.c_str(), 0700) != 0) {
            if (errno == EEXIST) continue;
            return TkStatusFromErrno(errno);
        }
        UniqueFd made(openat(fd_.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!made || fchmod(made.get(), 0700) != 0) return TkStatusFromErrno(errno);
        subfolder = JoinPath(path_, name);
        return kTkOk;
    }
    return kTkDuplicateItem;
}

TkStatus TemporaryFolder::PlainCopyPath(const std::string& encryptedPath, std::string& copyPath) {
    copyPath.clear();
    const size_t slash = encryptedPath.find_last_of('/');
    const std::string name = slash == std::string::npos ? encryptedPath : encryptedPath.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return kTkBadArgument;
    std::string plain = PlainNameFor(name);
    if (plain.empty()) plain = name;  // ".xml" alone would name the subfolder itself
    std::string subfolder;
    const TkStatus status = NewSubfolder(subfolder);
    if (status != kTkOk) return status;
    copyPath = JoinPath(subfolder, plain);
    return kTkOk;
}

bool TemporaryFolder::CleanOnce(const std::vector<std::string>& spared) {
    if (!fd_) return true;
    struct stat st {};
    if (fstat(fd_.get(), &st) != 0) return false;
    std::vector<struct stat> files;
    for (const std::string& path : spared) {
        struct stat file {};
        if (lstat(path.c_str(), &file) == 0 && S_ISREG(file.st_mode)) files.push_back(file);
    }
    EmptyFolder(fd_.get(), st.st_dev, files);
    return OnlySparedLeft(fd_.get(), files);
}

bool TemporaryFolder::Clean(MessageUi& ui, const std::vector<std::string>& spared) {
    while (!CleanOnce(spared)) {
        if (ui.ShowMessage(str::kTemporaryFilesInUse, MessageButtons::kRetryCancel) !=
            MessageResult::kRetry) {
            return false;
        }
    }
    return true;
}

bool TemporaryFolder::IsEmpty() const {
    if (!fd_) return true;
    std::vector<std::string> names;
    return ListNames(fd_.get(), names) && names.empty();
}

bool PrepareTemporaryFolder(const TemporaryFolderRoots& roots, MessageUi& ui, TemporaryFolder& folder) {
    const FolderCheck check = TemporaryFolder::Open(roots, folder);
    if (check.ok()) return true;
    CV_LOG(kLogFailure, kLogChannel, u"CCVExplorerApp::InitInstance",
           u"The temporary folder cannot be used: %s", Utf16Argument(check.Describe()).c_str());
    (void)ui.ShowMessage(str::kInternalError);
    return false;
}

}  // namespace app
