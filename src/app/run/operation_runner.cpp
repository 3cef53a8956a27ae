/*
 * One worker thread drains a first-in, first-out queue of operations. A single mutex and condition
 * variable guard the queue, the unfinished count and the stop flag. Every change to these is
 * signalled to all waiters, so the worker and any WaitIdle caller each re-check their own
 * condition.
 */
#include "app/run/operation_runner.h"

#include <chrono>

namespace app {

// The worker starts running in this initializer, so worker_ must stay the last member declared:
// the thread uses the other members from its first instant.
OperationRunner::OperationRunner() : worker_([this] { Work(); }) {}

OperationRunner::~OperationRunner() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    worker_.join();
}

void OperationRunner::Post(Operation operation) {
    {
        const std::lock_guard lock(mutex_);
        queue_.push_back(std::move(operation));
        // The count rises when an operation is queued and falls only after it has returned, so
        // Busy stays true while one runs as well as while others wait.
        ++unfinished_;
    }
    changed_.notify_all();
}

bool OperationRunner::Busy() const {
    const std::lock_guard lock(mutex_);
    return unfinished_ > 0;
}

void OperationRunner::WaitIdle(const std::function<void()>& whileWaiting) {
    std::unique_lock lock(mutex_);
    while (unfinished_ > 0) {
        if (!whileWaiting) {
            changed_.wait(lock, [this] { return unfinished_ == 0; });
            return;
        }
        lock.unlock();
        whileWaiting();
        lock.lock();
        // The short timed wait brings the loop back to whileWaiting about every 10 ms until the
        // count reaches zero.
        changed_.wait_for(lock, std::chrono::milliseconds(10), [this] { return unfinished_ == 0; });
    }
}

void OperationRunner::Work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;  // stopping, and nothing is left to run
        Operation operation = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        operation();
        lock.lock();
        --unfinished_;
        changed_.notify_all();
    }
}

}  // namespace app
