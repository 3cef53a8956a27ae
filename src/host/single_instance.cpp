#include "single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/logging.h"

namespace {

constexpr char kLockName[] = "/CorvaneCarryvault.lock";
constexpr char kSocketName[] = "/CorvaneCarryvault.sock";
constexpr char kShown = 'Y';
constexpr char kNotShown = 'N';
// How long either side waits for the other's byte: a first instance busy starting up does not hold a later
// start for longer.
constexpr int kAnswerWaitMs = 1000;

// Reads one byte from `fd` within kAnswerWaitMs; false on a time-out, an error or the end of the stream.
bool ReadByte(int fd, char& byte) {
    pollfd waiting{fd, POLLIN, 0};
    if (poll(&waiting, 1, kAnswerWaitMs) != 1) return false;
    return read(fd, &byte, 1) == 1;
}

TkStatus StatusFromErrno(int error) {
    return TkStatusFromPlatformResult(PlatformResultFromErrno(error));
}

// The run-time folder must be this user's own: the lock and the socket in it decide who counts as running.
TkStatus PrepareRuntimeFolder(const std::string& folder) {
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return StatusFromErrno(errno);
    struct stat info {};
    if (lstat(folder.c_str(), &info) != 0) return StatusFromErrno(errno);
    if (!S_ISDIR(info.st_mode) || info.st_uid != geteuid() || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return kTkAccessDenied;
    }
    return kTkOk;
}

bool SocketAddress(const std::string& path, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

}  // namespace

SingleInstance::~SingleInstance() {
    Release();
}

TkStatus SingleInstance::Acquire(const HostPaths& paths, bool& first) {
    first = false;
    Release();
    TkStatus status = PrepareRuntimeFolder(paths.runtime_dir);
    if (status != kTkOk) return status;
    int fd = open((paths.runtime_dir + kLockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return StatusFromErrno(errno);
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int error = errno;
        close(fd);
        return error == EWOULDBLOCK ? kTkOk : StatusFromErrno(error);
    }
    lock_fd_ = fd;
    first = true;

    // The lock is ours, so a socket file left by a run that crashed can go.
    socket_path_ = paths.runtime_dir + kSocketName;
    unlink(socket_path_.c_str());
    sockaddr_un address;
    int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener < 0 || !SocketAddress(socket_path_, address) ||
        bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 8) != 0) {
        // Still the only instance; later starts just cannot bring this window forward.
        CV_LOG(kLogFailure, 2, u"SingleInstance::Acquire", u"Listening on %s failed. Error: %d",
               Utf16Argument(socket_path_).c_str(), errno);
        if (listener >= 0) close(listener);
        socket_path_.clear();
        return kTkOk;
    }
    listener_ = listener;
    return kTkOk;
}

bool SingleInstance::AnswerRequests(const std::function<bool(RaiseRequest)>& raise) {
    bool answered = false;
    for (;;) {
        int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) break;
        ucred peer{};
        socklen_t size = sizeof peer;
        char asked = 0;
        if (getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == geteuid() &&
            ReadByte(connection, asked) &&
            (asked == static_cast<char>(RaiseRequest::kWarning) ||
             asked == static_cast<char>(RaiseRequest::kWindow))) {
            const char answer = raise(static_cast<RaiseRequest>(asked)) ? kShown : kNotShown;
            (void)send(connection, &answer, 1, MSG_NOSIGNAL);
            answered = true;
        }
        close(connection);
    }
    return answered;
}

void SingleInstance::Release() {
    if (listener_ >= 0) {
        close(listener_);
        unlink(socket_path_.c_str());
        listener_ = -1;
    }
    socket_path_.clear();
    if (lock_fd_ >= 0) {
        close(lock_fd_);  // releases the lock; the file stays, so no later start can race on its creation
        lock_fd_ = -1;
    }
}

TkStatus AskFirstInstanceToRaise(const HostPaths& paths, RaiseRequest request, bool& raised) {
    raised = false;
    sockaddr_un address;
    if (!SocketAddress(paths.runtime_dir + kSocketName, address)) return kTkBadArgument;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return StatusFromErrno(errno);
    TkStatus status = kTkOk;
    const char asked = static_cast<char>(request);
    char answer = 0;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        status = StatusFromErrno(errno);
    } else if (send(fd, &asked, 1, MSG_NOSIGNAL) != 1) {
        status = StatusFromErrno(errno);
    } else if (!ReadByte(fd, answer)) {
        status = kTkNotReady;  // no answer in time
    } else {
        raised = answer == kShown;
    }
    close(fd);
    return status;
}
