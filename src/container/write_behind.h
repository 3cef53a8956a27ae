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
// the I/O. The first failure sticks: later writes are not started and report it. The first block is written
// on the caller's thread and the thread starts with the second, so that a file of one block (most files of
// a folder) costs no thread; without a thread (it could not be started) every write runs on the caller's.
class WriteBehind {
  public:
    explicit WriteBehind(const FileObject& file) : file_(file) {}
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
    bool firstWritten_ = false;
    std::thread thread_;
};
