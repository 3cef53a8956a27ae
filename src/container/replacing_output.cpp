#include "container/replacing_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "encoding/encodings.h"
#include "crypto/random.h"

namespace {

constexpr int kNameAttempts = 8;
constexpr size_t kNameRandomBytes = 6;

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Creates a new, empty file with a random hidden name in `folder` (mode 0666 less the umask).
TkStatus CreateTemporary(const std::string& folder, std::string& path) {
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        uint8_t random[kNameRandomBytes];
        const TkStatus status = CryptoRandom(random, sizeof(random));
        if (status != kTkOk) return status;
        path = folder + "/.cvtmp-" + HexBytes(random, sizeof(random));
        const int descriptor = open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
        if (descriptor >= 0) {
            close(descriptor);
            return kTkOk;
        }
        if (errno != EEXIST)
            return errno == EACCES || errno == EPERM || errno == EROFS ? kTkModeDenied
                                                                       : TkStatusFromErrno(errno);
    }
    return kTkOpenFailed;
}

}  // namespace

ReplacingOutput::~ReplacingOutput() {
    Discard();
}

TkStatus ReplacingOutput::Begin(const std::string& destination) {
    return Start(destination, kFileWrite | kFileExclusive, false);
}

TkStatus ReplacingOutput::BeginRewrite(const std::string& path) {
    return Start(path, kFileExclusive, true);
}

TkStatus ReplacingOutput::Start(const std::string& destination, uint32_t existingOpenFlags, bool mustExist) {
    if (destination.empty()) return kTkBadArgument;
    Discard();
    destination_ = destination;
    struct stat info {};
    const bool exists = stat(destination.c_str(), &info) == 0;
    if (!exists && mustExist) return kTkNoSuchFile;
    if (exists) {
        TkStatus status = FileSetPath(existing_, destination, kFileKindFile);
        if (status == kTkOk) status = FileOpen(existing_, existingOpenFlags);
        if (status != kTkOk) return status;
    }
    std::string temporaryPath;
    TkStatus status = CreateTemporary(FolderOf(destination), temporaryPath);
    if (status != kTkOk) return status;
    active_ = true;
    status = FileSetPath(temporary_, temporaryPath, kFileKindFile);
    if (status == kTkOk) status = FileOpen(temporary_, kFileWrite | kFileExclusive);
    if (status == kTkOk && exists && fchmod(temporary_.descriptor, info.st_mode & 07777) != 0) {
        status = TkStatusFromErrno(errno);
    }
    return status;
}

TkStatus ReplacingOutput::Commit() {
    if (!active_) return kTkNotReady;
    TkStatus status = FileClose(temporary_, false);
    if (status == kTkOk && rename(temporary_.path.c_str(), destination_.c_str()) != 0) {
        status = TkStatusFromErrno(errno);
    }
    if (status != kTkOk) return status;
    active_ = false;
    // Make the rename itself durable, then let the replaced file go: while it is still open its blocks are not
    // freed, so the folder's flush does not wait for that.
    const int folder = open(FolderOf(destination_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        fsync(folder);
        close(folder);
    }
    FileClose(existing_, true);
    return kTkOk;
}

void ReplacingOutput::Discard() {
    if (active_) {
        FileClose(temporary_, false);
        unlink(temporary_.path.c_str());
        active_ = false;
    }
    FileClose(temporary_, true);
    FileClose(existing_, true);
}
