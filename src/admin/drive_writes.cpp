/*
 * Creates files on a drive, either copied from a source file or written from bytes in memory. Both
 * paths go through CreateOnDrive, which opens a new target, lets a fill step write it through
 * WriteAll, sets the mode and closes it. The target is deleted on any failure. DriveAllocation
 * sizes files for the space check. SystemDriveFileSystem supplies the real fchmod and free-space
 * calls, which the tests replace.
 */
#include "admin/drive_writes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "admin/file_words.h"
#include "container/unique_fd.h"
#include "host/storage_space.h"

namespace fs = std::filesystem;

namespace admin {

namespace {

constexpr uint64_t kLargestCluster = 32 * 1024;
constexpr size_t kCopyChunk = 1 << 20;

std::string Failure(const fs::path& file, int error) {
    return file.string() + ": " + ErrnoWords(error);
}

// Writes all of `data` at the file's position; false with errno set.
bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that returns zero would repeat forever, so it is reported as EIO and the
            // caller still finds errno set.
            if (n == 0) errno = EIO;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Creates `target`, lets `fill` write it, gives it `mode` where the drive keeps permission bits and closes
// it; a failure removes what was written.
template <typename Fill>
bool CreateOnDrive(const fs::path& target, mode_t mode, const DriveFileSystem& drive, std::string& error,
                   Fill fill) {
    // O_EXCL fails with EEXIST on any existing name, a symbolic link included, so nothing already
    // on the drive is overwritten. The file starts at 0600 until `mode` is applied.
    UniqueFd out(open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (out.get() < 0) {
        error = Failure(target, errno);
        return false;
    }
    bool done = fill(out.get());
    if (done && drive.changeMode(out.get(), mode) != 0 && errno != ENOSYS && errno != EPERM &&
        errno != EOPNOTSUPP) {
        error = Failure(target, errno);
        done = false;
    }
    // close can still report a write error, so its result is checked. release hands the descriptor
    // over so UniqueFd does not close it a second time.
    if (done && close(out.release()) != 0) {
        error = Failure(target, errno);
        done = false;
    }
    if (!done) {
        std::error_code ignored;
        fs::remove(target, ignored);
    }
    return done;
}

}  // namespace

DriveFileSystem SystemDriveFileSystem() {
    return {::fchmod, FreeBytesForUser};
}

uint64_t DriveAllocation(uint64_t size) {
    // For example, 1 byte takes 32768; 40000 bytes take (40000 + 32767) / 32768 = 2 clusters,
    // which is 65536; 0 stays 0.
    return (size + kLargestCluster - 1) / kLargestCluster * kLargestCluster;
}

bool CopyOntoDrive(const fs::path& source, const fs::path& target, mode_t mode, const DriveFileSystem& drive,
                   std::string& error) {
    // The source is opened before the target is created, so a missing source leaves nothing on the
    // drive. Inside the fill, a read error names the source and a write error names the target.
    const UniqueFd in(open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) {
        error = Failure(source, errno);
        return false;
    }
    return CreateOnDrive(target, mode, drive, error, [&](int out) {
        std::vector<char> buffer(kCopyChunk);
        for (;;) {
            const ssize_t n = read(in.get(), buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                error = Failure(source, errno);
                return false;
            }
            if (n == 0) return true;
            if (!WriteAll(out, buffer.data(), static_cast<size_t>(n))) {
                error = Failure(target, errno);
                return false;
            }
        }
    });
}

bool WriteOntoDrive(std::string_view bytes, const fs::path& target, mode_t mode, const DriveFileSystem& drive,
                    std::string& error) {
    return CreateOnDrive(target, mode, drive, error, [&](int out) {
        if (WriteAll(out, bytes.data(), bytes.size())) return true;
        error = Failure(target, errno);
        return false;
    });
}

}  // namespace admin
