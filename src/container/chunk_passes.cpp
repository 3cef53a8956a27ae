#include "container/chunk_passes.h"

#include <atomic>
#include <system_error>
#include <thread>

namespace {

// What the two threads share: the next chunk to take, how many are done, and the first failure.
struct SharedPass {
    uint64_t count = 0;
    std::atomic<uint64_t> next{0};
    std::atomic<uint64_t> done{0};
    std::atomic<TkStatus> failure{kTkOk};
};

// Takes chunks until none is left or either thread failed; `afterEach` runs after each chunk this thread did.
void TakeChunks(SharedPass& shared, const ChunkPassMaker& makePass, const ChunksDone& afterEach) {
    const ChunkPass pass = makePass();
    if (!pass) {
        TkStatus expected = kTkOk;
        shared.failure.compare_exchange_strong(expected, kTkNoMemory);
        return;
    }
    while (shared.failure.load() == kTkOk) {
        const uint64_t chunk = shared.next.fetch_add(1);
        if (chunk >= shared.count) return;
        const TkStatus status = pass(chunk);
        if (status != kTkOk) {
            TkStatus expected = kTkOk;
            shared.failure.compare_exchange_strong(expected, status);
            return;
        }
        const uint64_t done = shared.done.fetch_add(1) + 1;
        if (afterEach) afterEach(done);
    }
}

}  // namespace

TkStatus RunChunkPasses(uint64_t count, const ChunkPassMaker& makePass, const ChunksDone& done) {
    SharedPass shared;
    shared.count = count;
    std::thread helper;
    if (count > 1) {
        try {
            helper = std::thread([&] { TakeChunks(shared, makePass, nullptr); });
        } catch (const std::system_error&) {
            // One thread does all.
        }
    }
    TakeChunks(shared, makePass, done);
    if (helper.joinable()) helper.join();
    const TkStatus failure = shared.failure.load();
    if (failure == kTkOk && done) done(shared.done.load());
    return failure;
}
