#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "crypto/secret.h"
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

// How many chunks of `chunkSize` bytes `bytes` take.
[[nodiscard]] constexpr uint64_t ChunkCount(uint64_t bytes, uint64_t chunkSize) {
    return (bytes + chunkSize - 1) / chunkSize;
}

// The passes of a conversion's threads: each makes a buffer of `bufferSize` bytes (plaintext passes through
// it) and a cipher of its own with `makeCipher` (null when it cannot be had), and runs `chunk` with them.
template <class Cipher>
ChunkPassMaker BufferedPasses(
    size_t bufferSize, std::function<std::shared_ptr<Cipher>()> makeCipher,
    std::function<TkStatus(Cipher& cipher, uint8_t* buffer, uint64_t chunk)> chunk) {
    return [bufferSize, makeCipher, chunk]() -> ChunkPass {
        auto buffer = std::make_shared<SecretBytes>();
        std::shared_ptr<Cipher> cipher = makeCipher();
        if (cipher == nullptr || !ResizeSecret(*buffer, bufferSize)) return {};
        return [buffer, cipher, chunk](uint64_t index) { return chunk(*cipher, buffer->data(), index); };
    };
}
