#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace app {

// Runs the application's operations (every workflow, every copy of an add, every re-encryption of a tracked
// file) one at a time, in the order they were asked for, on one worker thread. The credential state, the key
// holder and the counters are used by one operation at a time because of it.
class OperationRunner {
  public:
    using Operation = std::function<void()>;

    OperationRunner();
    // Runs what is queued, then ends the worker.
    ~OperationRunner();
    OperationRunner(const OperationRunner&) = delete;
    OperationRunner& operator=(const OperationRunner&) = delete;

    // Queues `operation` behind those already asked for.
    void Post(Operation operation);
    // Whether an operation runs or waits.
    [[nodiscard]] bool Busy() const;
    // Waits until every operation asked for so far has run. `whileWaiting`, when given, is called about every
    // 10 ms meanwhile: a thread that answers the operations' questions keeps answering them while it waits.
    void WaitIdle(const std::function<void()>& whileWaiting = nullptr);

  private:
    void Work();

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Operation> queue_;
    size_t unfinished_ = 0;
    bool stopping_ = false;
    std::thread worker_;
};

}  // namespace app
