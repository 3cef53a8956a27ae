/*
 * Writes WriteBehind's blocks: the first on the caller's thread, later ones handed to a worker
 * thread one at a time. The hand-over uses the mutex-guarded fields, with `pending_` marking a
 * block in flight and `status_` keeping the first failure. Write and Wait block on `changed_`
 * until no block is pending. The destructor waits, then sets `stop_` so Work returns.
 */
#include "container/write_behind.h"

#include <system_error>

WriteBehind::~WriteBehind() {
    (void)Wait();
    if (thread_.joinable()) {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
}

TkStatus WriteBehind::Write(const uint8_t* data, size_t length, uint64_t offset) {
    // The worker starts only on the second Write, and only while no write has failed.
    if (firstWritten_ && !thread_.joinable() && status_ == kTkOk) {
        try {
            thread_ = std::thread(&WriteBehind::Work, this);
        } catch (const std::system_error&) {
            // No second thread: the writes stay on this one.
        }
    }
    firstWritten_ = true;
    if (!thread_.joinable()) {
        if (status_ == kTkOk) status_ = FileWrite(file_, data, length, offset);
        return status_;
    }
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !pending_; });
    if (status_ != kTkOk) return status_;
    data_ = data;
    length_ = length;
    offset_ = offset;
    pending_ = true;
    changed_.notify_all();
    return kTkOk;
}

TkStatus WriteBehind::Wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !pending_; });
    return status_;
}

void WriteBehind::Work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return pending_ || stop_; });
        // Woken with nothing pending means `stop_` was set, so a block handed over is always
        // written before the worker returns.
        if (!pending_) return;
        lock.unlock();
        const TkStatus status = FileWrite(file_, data_, length_, offset_);
        lock.lock();
        // A later success never clears an earlier failure.
        if (status_ == kTkOk) status_ = status;
        pending_ = false;
        changed_.notify_all();
    }
}
