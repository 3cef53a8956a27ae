#pragma once

#include <functional>

#include "crypto/status.h"
#include "host/host_paths.h"

// Only one copy of the program runs per user. The first holds an exclusive flock on
// RUNTIME/CorvaneCarryvault.lock for its whole run and listens on the Unix socket
// RUNTIME/CorvaneCarryvault.sock; a later start finds the lock taken and connects to that socket: first to
// ask whether the first shows a warning (then brought forward, and the later start ends without a word),
// else, once it has said that one runs already, to ask the first to bring its window forward.

// What a later start asks of the first. One byte on the socket; the first answers one byte, kShown or
// kNotShown.
enum class RaiseRequest : char {
    kWarning = 'W',  // bring forward the warning you show, if you show one
    kWindow = 'R',   // bring your window forward
};
class SingleInstance {
  public:
    SingleInstance() = default;
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Takes the lock. `first` tells whether this process is the first instance (then it holds the lock until
    // Release). The run-time folder is created (mode 0700) when missing and refused with kTkAccessDenied when
    // it is a link, another user's or writable by others; other failures come from the system.
    [[nodiscard]] TkStatus Acquire(const HostPaths& paths, bool& first);

    // The listening socket, for the window system's notifier; -1 unless this is the first instance.
    [[nodiscard]] int RequestDescriptor() const { return listener_; }

    // Answers every pending request of this user (others' are closed unanswered): `raise` does what was asked
    // and tells whether something was brought forward. True when at least one request was answered.
    bool AnswerRequests(const std::function<bool(RaiseRequest)>& raise);

    // Stops listening and gives up the lock.
    void Release();

  private:
    int lock_fd_ = -1;
    int listener_ = -1;
    std::string socket_path_;
};

// Asks the first instance for `request`; `raised` tells whether it brought something forward. kTkOk when it
// answered (within a second).
[[nodiscard]] TkStatus AskFirstInstanceToRaise(const HostPaths& paths, RaiseRequest request, bool& raised);
