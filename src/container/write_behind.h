#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

#include "container/file_object.h"
#include "crypto/status.h"

// Writes one block at a time to a file on a second thread, so that the caller reads and transforms the next
// block while the previous one is written: with two buffers in turn, the cipher costs almost nothing beside
// the I/O. The first failure sticks: later writes are not started and report it. Without a thread (it could
// not be started) the writes run on the caller's thread.
class WriteBehind {
  public:
    explicit WriteBehind(const FileObject& file);
    ~WriteBehind();  // waits for the pending write and stops the thread
    WriteBehind(const WriteBehind&) = delete;
    WriteBehind& operator=(const WriteBehind&) = delete;

    // Waits for the previous write, then starts writing `length` bytes of `data` at `offset`; returns the
    // status so far. `data` must stay untouched until the next Write or Wait returns.
    [[nodiscard]] TkStatus Write(const uint8_t* data, size_t length, uint64_t offset);
    // Waits for the pending write; the status of all writes.
    [[nodiscard]] TkStatus Wait();

  private:
    void Work();

    const FileObject& file_;
    std::mutex mutex_;
    std::condition_variable changed_;
    const uint8_t* data_ = nullptr;
    size_t length_ = 0;
    uint64_t offset_ = 0;
    bool pending_ = false;
    bool stop_ = false;
    TkStatus status_ = kTkOk;
    std::thread thread_;
};
