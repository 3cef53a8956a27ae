#include "container/source_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "container/link_free_path.h"
#include "container/unique_fd.h"

namespace {

constexpr size_t kWipeChunk = size_t{1} << 20;
// A path whose file keeps being replaced while it is opened is given up after this many tries.
constexpr int kOpenAttempts = 3;

}  // namespace

PathKind KindOfMode(mode_t mode) {
    if (S_ISREG(mode)) return PathKind::kRegularFile;
    if (S_ISDIR(mode)) return PathKind::kFolder;
    if (S_ISLNK(mode)) return PathKind::kSymbolicLink;
    if (S_ISFIFO(mode)) return PathKind::kFifo;
    if (S_ISSOCK(mode)) return PathKind::kSocket;
    return PathKind::kDevice;
}

namespace {

// One attempt: opens and locks what the path names now; kTkFileBusy when the path named another file by the
// time the lock was held.
TkStatus OpenOnce(FileObject& file, const std::string& path, SourceAccess access) {
    struct stat before {};
    if (StatWithoutLinks(path, before) != 0) {
        if (errno == ELOOP) return kTkBadFileRequest;  // a folder on the way is a link
        return errno == ENOENT || errno == ENOTDIR ? kTkNoSuchFile : TkStatusFromErrno(errno);
    }
    if (!S_ISREG(before.st_mode)) return kTkBadFileRequest;
    TkStatus status = FileSetPath(file, path, kFileKindFile);
    const uint32_t flags = access == SourceAccess::kRead ? 0 : kFileExclusive;
    uint32_t saved = kNoSavedAttributes;  // a read-only file's bits are already back on it when this returns
    if (status == kTkOk) {
        status = access == SourceAccess::kRewrite ? FileOpenForRewrite(file, flags | kFileWrite, &saved)
                                                  : FileOpen(file, flags);
    }
    if (status != kTkOk) return status;
    struct stat opened {
    }, now{};
    if (fstat(file.descriptor, &opened) != 0 || StatWithoutLinks(path, now) != 0 ||
        !IsSameFile(opened, before) || !IsSameFile(opened, now)) {
        FileClose(file, false);
        return kTkFileBusy;
    }
    return kTkOk;
}

}  // namespace

bool IsSameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

TkStatus InspectPath(const std::string& path, PathKind& kind) {
    struct stat info {};
    if (StatWithoutLinks(path, info) != 0) {
        kind = errno == ELOOP ? PathKind::kSymbolicLink : PathKind::kMissing;
        return errno == ENOENT || errno == ENOTDIR || errno == ELOOP ? kTkOk : TkStatusFromErrno(errno);
    }
    kind = KindOfMode(info.st_mode);
    return kTkOk;
}

TkStatus OpenSourceFile(FileObject& file, const std::string& path, SourceAccess access) {
    TkStatus status = kTkFileBusy;
    for (int attempt = 0; attempt < kOpenAttempts && status == kTkFileBusy; ++attempt)
        status = OpenOnce(file, path, access);
    return status;
}

unsigned long LinkCountOf(const FileObject& file) {
    struct stat info {};
    return file.descriptor >= 0 && fstat(file.descriptor, &info) == 0 ? info.st_nlink : 0;
}

TkStatus WriteZerosOver(const FileObject& file) {
    uint64_t size = 0;
    TkStatus status = FileGetSize(file, &size);
    const std::vector<uint8_t> zeros(static_cast<size_t>(std::min<uint64_t>(size, kWipeChunk)), 0);
    for (uint64_t offset = 0; status == kTkOk && offset < size; offset += zeros.size()) {
        status = FileWrite(file, zeros.data(),
                           static_cast<size_t>(std::min<uint64_t>(size - offset, zeros.size())), offset);
    }
    return status;
}

TkStatus OverwriteWithZeros(const FileObject& file) {
    TkStatus status = WriteZerosOver(file);
    if (status == kTkOk && fsync(file.descriptor) != 0) status = kTkFileIoFailed;
    return status;
}

TkStatus RemoveOpenFile(FileObject& file) {
    struct stat opened {
    }, named{};
    TkStatus status = kTkOk;
    const UniqueFd folder(OpenWithoutLinks(AT_FDCWD, FolderOf(file.path), O_PATH | O_DIRECTORY));
    const std::string name = LastComponentOf(file.path);
    if (!folder || fstat(file.descriptor, &opened) != 0 ||
        fstatat(folder.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !IsSameFile(opened, named))
        status = kTkFileBusy;  // another file took the name meanwhile: it is not ours to remove
    // Unlinked while still locked, so nobody converts it between the check and the removal.
    if (status == kTkOk && unlinkat(folder.get(), name.c_str(), 0) != 0) status = TkStatusFromErrno(errno);
    // Closed without a flush: whatever had to reach the device of it (a wipe's zeros) was flushed before.
    close(file.descriptor);
    file.descriptor = -1;
    return status;
}

TkStatus WipeAndRemove(FileObject& file) {
    const TkStatus status = OverwriteWithZeros(file);
    if (status != kTkOk) {
        FileClose(file, false);
        return status;
    }
    return RemoveOpenFile(file);
}
