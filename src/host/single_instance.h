#pragma once

#include "crypto/status.h"
#include "host/host_paths.h"

// Only one copy of the program runs per user. The first holds an exclusive flock on
// RUNTIME/CorvaneCarryvault.lock for its whole run and listens on the Unix socket
// RUNTIME/CorvaneCarryvault.sock; a later start finds the lock taken and connects to that socket to ask the
// first to bring its window forward.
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

    // Takes every pending request without blocking; true when at least one came from this user, meaning a
    // later start asks for the window (or the warning it shows) to come forward.
    [[nodiscard]] bool TakeRaiseRequest();

    // Stops listening and gives up the lock.
    void Release();

  private:
    int lock_fd_ = -1;
    int listener_ = -1;
    std::string socket_path_;
};

// Asks the first instance to bring its window forward. kTkOk when it was reached.
[[nodiscard]] TkStatus AskFirstInstanceToRaise(const HostPaths& paths);
