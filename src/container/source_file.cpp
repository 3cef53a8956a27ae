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

// The status of a failed look-up of a source's folder or name.
TkStatus LookupFailure(int error) {
    if (error == ELOOP) return kTkBadFileRequest;  // a folder on the way is a link
    return error == ENOENT || error == ENOTDIR ? kTkNoSuchFile : TkStatusFromErrno(error);
}

// One attempt: opens and locks what the path names now; kTkFileBusy when the path named another file by the
// time the lock was held. Its folder is reached once, without links; the name is looked at, opened and looked
// at again inside it, so that what is opened is what was checked and still has the name once it is locked.
TkStatus OpenOnce(FileObject& file, const std::string& path, SourceAccess access) {
    if (path.empty()) return kTkNoSuchFile;
    const UniqueFd folder(OpenWithoutLinks(AT_FDCWD, FolderOf(path), O_PATH | O_DIRECTORY));
    if (!folder) return LookupFailure(errno);
    const std::string name = LastComponentOf(path);
    struct stat before {};
    if (fstatat(folder.get(), name.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0) return LookupFailure(errno);
    if (!S_ISREG(before.st_mode)) return kTkBadFileRequest;  // a device or FIFO is never opened
    TkStatus status = FileSetPath(file, path, kFileKindFile);
    const uint32_t flags = access == SourceAccess::kRead ? 0 : kFileExclusive;
    uint32_t saved = kNoSavedAttributes;  // a read-only file's bits are already back on it when this returns
    struct stat opened {};
    if (status == kTkOk) {
        status = access == SourceAccess::kRewrite
                     ? FileOpenForRewriteIn(file, folder.get(), name, flags | kFileWrite, &saved, &opened)
                     : FileOpenIn(file, folder.get(), name, flags, &opened);
    }
    if (status != kTkOk) return status;
    struct stat now {};
    if (fstatat(folder.get(), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || !IsSameFile(opened, before) ||
        !IsSameFile(opened, now)) {
        FileClose(file, false);
        return kTkFileBusy;
    }
    file.opened = opened;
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

TkStatus StatOfOpenFile(const FileObject& file, struct stat& info) {
    if (file.descriptor < 0) return kTkNotReady;
    if (file.opened.st_ino != 0) {
        info = file.opened;
        return kTkOk;
    }
    return fstat(file.descriptor, &info) == 0 ? kTkOk : TkStatusFromErrno(errno);
}

TkStatus SizeOfOpenFile(const FileObject& file, uint64_t& size) {
    struct stat info {};
    const TkStatus status = StatOfOpenFile(file, info);
    if (status == kTkOk) size = static_cast<uint64_t>(info.st_size);
    return status;
}

unsigned long LinkCountOf(const FileObject& file) {
    struct stat info {};
    return StatOfOpenFile(file, info) == kTkOk ? info.st_nlink : 0;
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
    if (!folder || StatOfOpenFile(file, opened) != kTkOk ||
        fstatat(folder.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !IsSameFile(opened, named))
        status = kTkFileBusy;  // another file took the name meanwhile: it is not ours to remove
    // Unlinked while still locked, so nobody converts it between the check and the removal.
    if (status == kTkOk && unlinkat(folder.get(), name.c_str(), 0) != 0) status = TkStatusFromErrno(errno);
    // Closed without a flush: whatever had to reach the device of it (a wipe's zeros) was flushed before.
    close(file.descriptor);
    file.descriptor = -1;
    file.opened = {};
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
