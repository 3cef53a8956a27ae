#pragma once

#include <atomic>
#include <functional>
#include <thread>

#include "crypto/status.h"

// A worker thread that waits on descriptors and can be told to end at once: its body receives a stop
// descriptor (an eventfd) to poll beside its own, which becomes readable when Stop is called. Start and Stop
// belong to one controlling thread; the body must never call Stop.
class StoppableThread {
  public:
    StoppableThread() = default;
    ~StoppableThread() { Stop(); }
    StoppableThread(const StoppableThread&) = delete;
    StoppableThread& operator=(const StoppableThread&) = delete;

    // Runs `body(stop_fd)` on a new thread. kTkAlreadySet while a body still runs; a body that has ended is
    // joined first.
    [[nodiscard]] TkStatus Start(std::function<void(int stop_fd)> body);

    // Signals the stop descriptor and waits for the body to return. Nothing happens when none was started.
    void Stop();

    // True from Start until the body returns.
    [[nodiscard]] bool Running() const { return running_.load(); }

  private:
    int stop_fd_ = -1;
    std::thread thread_;
    std::atomic<bool> running_{false};
};
