#pragma once

#include <cstdint>
#include <functional>

#include "crypto/status.h"

// A whole-file pass (read a chunk, run the cipher over it, write it) on two threads. Chunks are independent
// in both formats, so the calling thread and one more take them in turn: while one reads and ciphers a chunk
// the other writes its own, and both cores are busy. Each thread works in a buffer and with a cipher of its
// own, made by the pass maker on that thread.

// Passes chunk `chunk` of the file; kTkOk or the failure that ends the whole pass.
using ChunkPass = std::function<TkStatus(uint64_t chunk)>;
// Makes one thread's pass with its own buffer and cipher; an empty function when they cannot be had (the
// pass then fails with kTkNoMemory).
using ChunkPassMaker = std::function<ChunkPass()>;
// Told on the calling thread only, after each of its chunks, how many chunks are done in all.
using ChunksDone = std::function<void(uint64_t done)>;

// Runs chunks [0, count); a single chunk, or a second thread that cannot be started, leaves the calling
// thread to do all. The first failure stops both threads and is returned.
[[nodiscard]] TkStatus RunChunkPasses(uint64_t count, const ChunkPassMaker& makePass, const ChunksDone& done);
