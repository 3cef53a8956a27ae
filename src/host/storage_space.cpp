/*
 * Reports the free bytes an unprivileged user may still write on a path's filesystem, using
 * statvfs.
 */
#include "storage_space.h"

#include <sys/statvfs.h>

#include <cerrno>
#include <limits>

TkStatus FreeBytesForUser(const std::string& path, uint64_t& bytes) {
    // Set to zero first, so that a failing statvfs leaves 0.
    bytes = 0;
    struct statvfs info {};
    if (statvfs(path.c_str(), &info) != 0) return TkStatusFromErrno(errno);
    const uint64_t blocks = info.f_bavail;
    // f_bavail counts in units of f_frsize; f_bsize is used only when f_frsize is reported as 0.
    const uint64_t block_size = info.f_frsize != 0 ? info.f_frsize : info.f_bsize;
    // Saturates rather than wraps on a filesystem larger than 64 bits can count.
    bytes = block_size != 0 && blocks > std::numeric_limits<uint64_t>::max() / block_size
                ? std::numeric_limits<uint64_t>::max()
                : blocks * block_size;
    return kTkOk;
}
