/*
 * Turns errno values into short lower-case phrases that read after "FILE: ". Also reads a whole
 * regular file within a size limit, wiping the buffer whenever the read does not succeed.
 */
#include "admin/file_words.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "crypto/wipe.h"

namespace admin {

std::string ErrnoWords(int error) {
    switch (error) {
        case ENOENT:
            return "no such file";
        case ENOTDIR:
            return "a part of the path is not a folder";
        case EACCES:
        case EPERM:
            return "permission denied";
        case EISDIR:
            return "is a folder";
        case EEXIST:
            return "already exists";
        case ELOOP:
            return "too many levels of symbolic links";
        case ENAMETOOLONG:
            return "the name is too long";
        case ENOSPC:
        case EDQUOT:
            return "the disk is full";
        case EROFS:
            return "the file system is read-only";
        default: {
            std::string text = std::strerror(error);
            // The first letter is lowered when it is a capital, to match the phrases above.
            if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z')
                text[0] = static_cast<char>(text[0] - 'A' + 'a');
            return text;
        }
    }
}

bool ReadWholeFile(const std::string& path, size_t limit, std::vector<uint8_t>& bytes, std::string& error) {
    // Non-blocking, so that a FIFO named by mistake is refused below instead of waiting for a writer.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error = ErrnoWords(errno);
        return false;
    }
    struct stat info {};
    bool ok = false;
    if (fstat(fd, &info) != 0) {
        error = ErrnoWords(errno);
    } else if (S_ISDIR(info.st_mode)) {
        error = "is a folder";
    } else if (!S_ISREG(info.st_mode)) {
        error = "not a regular file";
    } else if (static_cast<uint64_t>(info.st_size) > limit) {
        // limit >> 10 rounds down to whole KiB: a limit of 65536 reads "64 KiB", and one of 1000
        // reads "0 KiB".
        error = "too large (more than " + std::to_string(limit >> 10) + " KiB)";
    } else {
        // Only st_size bytes are read, so a file that grows meanwhile is cut at the size fstat
        // saw.
        bytes.resize(static_cast<size_t>(info.st_size));
        size_t done = 0;
        ok = true;
        while (ok && done < bytes.size()) {
            const ssize_t n = read(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                error = n < 0 ? ErrnoWords(errno) : "the file shrank while it was read";
                ok = false;
            } else {
                done += static_cast<size_t>(n);
            }
        }
    }
    close(fd);
    // Every failure wipes and clears `bytes`, including failures before the resize, where it still
    // holds what the caller passed in.
    if (!ok) {
        // What was read of a key file is not left behind.
        SecureWipe(bytes.data(), bytes.size());
        bytes.clear();
    }
    return ok;
}

}  // namespace admin
