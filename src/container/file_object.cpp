#include "container/file_object.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "container/link_free_path.h"
#include "container/source_file.h"
#include "container/unique_fd.h"

namespace {

constexpr mode_t kWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;
constexpr int kNoFollowNoWait = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

bool IsOpen(const FileObject& file) {
    return file.descriptor >= 0;
}

bool IsWriteFailureFull(int error) {
    return error == ENOSPC || error == EDQUOT || error == EFBIG;
}

// Opens the descriptor for `file.flags`; the caller maps the errno of a failure. No symbolic link is
// followed on the way to a file, in any component of its path, and opening does not wait: a FIFO would
// otherwise block until a writer came.
// `path` is relative to the folder `at` (or absolute).
int OpenDescriptor(const FileObject& file, int at, const std::string& path) {
    if ((file.flags & kFileKindDirectory) != 0) return OpenWithoutLinks(at, path, O_RDONLY | O_DIRECTORY);
    int mode = (file.flags & kFileWrite) != 0 ? O_RDWR : O_RDONLY;
    if ((file.flags & kFileCreate) != 0) mode |= O_CREAT;
    return OpenWithoutLinks(at, path, mode | kNoFollowNoWait, 0666);
}

TkStatus OpenFailure(int error) {
    if (error == EACCES || error == EPERM || error == EROFS) return kTkModeDenied;
    if (error == EWOULDBLOCK) return kTkAlreadySet;
    if (error == ELOOP || error == ENXIO) return kTkBadFileRequest;  // a symbolic link; a socket or device
    return kTkOpenFailed;
}

// A file object of the kind "file" stands for a regular file only: a device, FIFO or socket is refused before
// anything is read from or written to it. The file keeps the open's no-wait flag, which does nothing to a
// regular file's reads and writes.
TkStatus CheckRegular(const struct stat& info) {
    return S_ISREG(info.st_mode) ? kTkOk : kTkBadFileRequest;
}

// Checks a new descriptor for `file.flags`, takes its lock and keeps it; closes it on failure. `info`
// receives what fstat says of it.
TkStatus Adopt(FileObject& file, int descriptor, struct stat& info) {
    if (descriptor < 0) return OpenFailure(errno);
    TkStatus status = fstat(descriptor, &info) == 0 ? kTkOk : kTkOpenFailed;
    if (status == kTkOk && (file.flags & kFileKindFile) != 0) status = CheckRegular(info);
    // The read-only attribute: no write permission bit refuses writing whoever asks.
    if (status == kTkOk && (file.flags & kFileWrite) != 0 && (info.st_mode & kWriteBits) == 0)
        status = kTkModeDenied;
    if (status != kTkOk) {
        close(descriptor);
        return status;
    }
    const int lock = ((file.flags & kFileExclusive) != 0 ? LOCK_EX : LOCK_SH) | LOCK_NB;
    if (flock(descriptor, lock) != 0) {
        const int error = errno;
        close(descriptor);
        return OpenFailure(error);
    }
    file.descriptor = descriptor;
    return kTkOk;
}

// FileOpen of `path` relative to the folder `at`.
TkStatus OpenAt(FileObject& file, int at, const std::string& path, uint32_t openFlags, struct stat* opened) {
    if (file.path.empty()) return kTkNotReady;
    if (IsOpen(file)) FileClose(file, false);
    file.flags = (file.flags & ~kFileOpenBits) | (openFlags & kFileOpenBits);
    if ((file.flags & kFileKindBits) == 0) return kTkBadFileRequest;
    struct stat info {};
    const TkStatus status = Adopt(file, OpenDescriptor(file, at, path), info);
    if (status == kTkOk && opened != nullptr) *opened = info;
    return status;
}

// FileOpenForRewrite of `path` relative to the folder `at`.
TkStatus OpenForRewriteAt(FileObject& file, int at, const std::string& path, uint32_t openFlags,
                          uint32_t* savedAttributes, struct stat* opened) {
    if (IsOpen(file)) return kTkOk;
    if (file.path.empty() || savedAttributes == nullptr) return kTkBadArgument;
    *savedAttributes = kNoSavedAttributes;
    if ((file.flags & kFileKindBits) == 0) return kTkBadFileRequest;
    file.flags = (file.flags & ~kFileOpenBits) | (openFlags & kFileOpenBits);
    const int mode = (file.flags & kFileWrite) != 0 ? O_RDWR : O_RDONLY;
    struct stat info {};
    // A file that may be written as it is is simply opened; its bits are what the open found.
    const int direct = OpenWithoutLinks(at, path, mode | kNoFollowNoWait);
    if (direct < 0 && errno != EACCES) return OpenFailure(errno);
    if (direct >= 0) {
        const TkStatus status = Adopt(file, direct, info);
        if (status == kTkOk) {
            *savedAttributes = info.st_mode & 07777;
            if (opened != nullptr) *opened = info;
        }
        // A read-only file the open did not refuse (the superuser's) takes the way below.
        if (status != kTkModeDenied) return status;
    }
    // A read-only file: the attribute is read and lifted through a descriptor of the file itself, never
    // through the path, so a link put in its place cannot redirect the change to another file.
    const int probe = OpenWithoutLinks(at, path, O_RDONLY | kNoFollowNoWait);
    if (probe < 0) return OpenFailure(errno);
    TkStatus status = fstat(probe, &info) == 0 ? kTkOk : TkStatusFromErrno(errno);
    if (status == kTkOk && (file.flags & kFileKindFile) != 0 && !S_ISREG(info.st_mode))
        status = kTkBadFileRequest;
    const bool readOnly = status == kTkOk && (info.st_mode & kWriteBits) == 0;
    if (status == kTkOk) *savedAttributes = info.st_mode & 07777;
    if (readOnly && fchmod(probe, (info.st_mode & 07777) | S_IWUSR) != 0) status = TkStatusFromErrno(errno);
    struct stat reopened {};
    if (status == kTkOk) {
        const std::string self = "/proc/self/fd/" + std::to_string(probe);
        status = Adopt(file, open(self.c_str(), mode | O_NONBLOCK | O_NOCTTY | O_CLOEXEC), reopened);
    }
    // The open descriptor keeps its access; the file gets its read-only attribute back at once, or is not
    // opened at all.
    if (readOnly && fchmod(probe, info.st_mode & 07777) != 0 && status == kTkOk) {
        status = TkStatusFromErrno(errno);
        FileClose(file, false);
    }
    close(probe);
    if (status == kTkOk && opened != nullptr) {
        *opened = reopened;
        opened->st_mode = info.st_mode;  // the bits it keeps, not the lifted ones
    }
    return status;
}

}  // namespace

FileObject::FileObject(FileObject&& other) noexcept
    : path(std::move(other.path)), flags(other.flags), descriptor(other.descriptor), opened(other.opened) {
    other.path.clear();
    other.flags = 0;
    other.descriptor = -1;
    other.opened = {};
}

FileObject& FileObject::operator=(FileObject&& other) noexcept {
    if (this != &other) {
        if (descriptor >= 0) close(descriptor);
        path = std::move(other.path);
        flags = other.flags;
        descriptor = other.descriptor;
        opened = other.opened;
        other.path.clear();
        other.flags = 0;
        other.descriptor = -1;
        other.opened = {};
    }
    return *this;
}

FileObject::~FileObject() {
    if (descriptor >= 0) close(descriptor);
}

TkStatus FileSetPath(FileObject& file, const std::string& path, uint32_t flags) {
    if (path.empty()) return kTkBadArgument;
    file.path = path;
    if ((flags & kFileProbe) != 0) return FileProbe(file);
    file.flags = flags;
    return kTkOk;
}

TkStatus FileProbe(FileObject& file) {
    if (file.path.empty()) return kTkNotReady;
    file.flags &= ~kFileKindBits;
    struct stat info {};
    if (StatWithoutLinks(file.path, info) != 0) {
        if (errno == ELOOP) return kTkBadFileRequest;
        return errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG ? kTkNoSuchFile : kTkFileIoFailed;
    }
    file.flags |= S_ISDIR(info.st_mode) ? kFileKindDirectory : kFileKindFile;
    return kTkOk;
}

TkStatus FileOpen(FileObject& file, uint32_t openFlags) {
    return OpenAt(file, AT_FDCWD, file.path, openFlags, nullptr);
}

TkStatus FileOpenIn(FileObject& file, int folder, const std::string& name, uint32_t openFlags,
                    struct stat* opened) {
    return OpenAt(file, folder, name, openFlags, opened);
}

TkStatus FileOpenForReading(FileObject& file, const std::string& path) {
    const TkStatus status = FileSetPath(file, path, kFileKindFile);
    return status == kTkOk ? FileOpen(file, 0) : status;
}

TkStatus FileClose(FileObject& file, bool forgetPath) {
    TkStatus status = kTkOk;
    if (IsOpen(file)) {
        const bool flush = (file.flags & (kFileWrite | kFileKindFile)) == (kFileWrite | kFileKindFile);
        if (flush && fsync(file.descriptor) != 0) status = kTkFileIoFailed;
        close(file.descriptor);
        file.descriptor = -1;
    }
    file.opened = {};
    if (forgetPath) {
        file.path.clear();
        file.flags = 0;
    }
    return status;
}

TkStatus FileDuplicate(const FileObject& file, FileObject& copy) {
    if (!IsOpen(file)) return kTkNotReady;
    const int descriptor = fcntl(file.descriptor, F_DUPFD_CLOEXEC, 0);
    if (descriptor < 0) return TkStatusFromErrno(errno);
    copy = FileObject();
    copy.path = file.path;
    copy.flags = file.flags;
    copy.descriptor = descriptor;
    copy.opened = file.opened;
    return kTkOk;
}

TkStatus FileWriteOut(const FileObject& file, const void* buffer, size_t length, uint64_t offset) {
    constexpr size_t kWritebackFrom = size_t{1} << 20;
    const TkStatus status = FileWrite(file, buffer, length, offset);
    // Best effort: the closing flush still makes sure of every byte.
    if (status == kTkOk && length >= kWritebackFrom)
        (void)sync_file_range(file.descriptor, static_cast<off_t>(offset), static_cast<off_t>(length),
                              SYNC_FILE_RANGE_WRITE);
    return status;
}

TkStatus FileGetSize(const FileObject& file, uint64_t* size) {
    if (!IsOpen(file)) return kTkNotReady;
    if (size == nullptr) return kTkBadArgument;
    struct stat info {};
    if (fstat(file.descriptor, &info) != 0) return kTkFileIoFailed;
    *size = static_cast<uint64_t>(info.st_size);
    return kTkOk;
}

TkStatus FileRead(const FileObject& file, void* buffer, size_t length, uint64_t offset) {
    size_t done = 0;
    return FileReadUpTo(file, buffer, length, offset, done);
}

TkStatus FileReadUpTo(const FileObject& file, void* buffer, size_t length, uint64_t offset, size_t& done) {
    done = 0;
    if (buffer == nullptr) return kTkBadArgument;
    if (!IsOpen(file)) return kTkNotReady;
    auto* bytes = static_cast<uint8_t*>(buffer);
    while (done < length) {
        const ssize_t got =
            pread(file.descriptor, bytes + done, length - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return kTkFileIoFailed;
        if (got == 0) break;  // end of file
        done += static_cast<size_t>(got);
    }
    return kTkOk;
}

TkStatus FileWrite(const FileObject& file, const void* buffer, size_t length, uint64_t offset) {
    if (buffer == nullptr) return kTkBadArgument;
    if (!IsOpen(file)) return kTkNotReady;
    if ((file.flags & kFileWrite) == 0) return kTkBadFileRequest;
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    while (length != 0) {
        const ssize_t done = pwrite(file.descriptor, bytes, length, static_cast<off_t>(offset));
        if (done < 0 && errno == EINTR) continue;
        if (done < 0) return IsWriteFailureFull(errno) ? kTkDiskFull : kTkFileIoFailed;
        bytes += done;
        length -= static_cast<size_t>(done);
        offset += static_cast<uint64_t>(done);
    }
    return kTkOk;
}

TkStatus FileSetLength(const FileObject& file, uint64_t length) {
    if (!IsOpen(file)) return kTkNotReady;
    if ((file.flags & kFileWrite) == 0) return kTkBadFileRequest;
    if (ftruncate(file.descriptor, static_cast<off_t>(length)) != 0) {
        return IsWriteFailureFull(errno) ? kTkDiskFull : kTkFileIoFailed;
    }
    return kTkOk;
}

TkStatus FileDelete(FileObject& file) {
    if (file.path.empty() || (file.flags & kFileKindFile) == 0) return kTkNotReady;
    FileClose(file, false);
    const UniqueFd folder(OpenWithoutLinks(AT_FDCWD, FolderOf(file.path), O_PATH | O_DIRECTORY));
    if (!folder) return kTkFileIoFailed;
    return unlinkat(folder.get(), LastComponentOf(file.path).c_str(), 0) == 0 ? kTkOk : kTkFileIoFailed;
}

TkStatus FileOpenForRewrite(FileObject& file, uint32_t openFlags, uint32_t* savedAttributes) {
    return OpenForRewriteAt(file, AT_FDCWD, file.path, openFlags, savedAttributes, nullptr);
}

TkStatus FileOpenForRewriteIn(FileObject& file, int folder, const std::string& name, uint32_t openFlags,
                              uint32_t* savedAttributes, struct stat* opened) {
    return OpenForRewriteAt(file, folder, name, openFlags, savedAttributes, opened);
}

TkStatus FileCloseAfterRewrite(FileObject& file, uint32_t savedAttributes) {
    if (!IsOpen(file) || file.path.empty()) return kTkBadArgument;
    TkStatus status = kTkOk;
    if (savedAttributes != kNoSavedAttributes && (savedAttributes & kWriteBits) == 0 &&
        fchmod(file.descriptor, savedAttributes) != 0)
        status = TkStatusFromErrno(errno);
    const TkStatus closed = FileClose(file, false);
    return status == kTkOk ? closed : status;
}
