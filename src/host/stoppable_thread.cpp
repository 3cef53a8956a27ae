#include "stoppable_thread.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

TkStatus StoppableThread::Start(std::function<void(int stop_fd)> body) {
    if (running_.load()) return kTkAlreadySet;
    Stop();  // joins a body that ended by itself
    stop_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stop_fd_ < 0) return TkStatusFromErrno(errno);
    running_.store(true);
    try {
        thread_ = std::thread([this, body = std::move(body)] {
            body(stop_fd_);
            running_.store(false);
        });
    } catch (const std::system_error& error) {
        running_.store(false);
        close(stop_fd_);
        stop_fd_ = -1;
        return TkStatusFromErrno(error.code().value());
    }
    return kTkOk;
}

void StoppableThread::Stop() {
    if (thread_.joinable()) {
        const uint64_t one = 1;
        // An eventfd write fails only when the counter would overflow, which one write per stop cannot do.
        [[maybe_unused]] ssize_t written = write(stop_fd_, &one, sizeof one);
        thread_.join();
    }
    if (stop_fd_ >= 0) close(stop_fd_);
    stop_fd_ = -1;
}
