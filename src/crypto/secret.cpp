#include "crypto/secret.h"

#include <sys/mman.h>
#include <unistd.h>

#include <iterator>
#include <mutex>
#include <utility>
#include <vector>

#include "crypto/wipe.h"

namespace {

size_t PageRounded(size_t bytes) {
    const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return (bytes + page - 1) / page * page;
}

// Freed blocks kept, wiped and still locked, for the next allocation of their size: the keys and buffers of
// one file's conversion then cost no mapping, locking and unmapping, which a folder of small files would
// otherwise pay for every file. Only small blocks are kept, and only so many bytes in all.
class FreeBlocks {
  public:
    static constexpr size_t kLargestBlock = size_t{256} << 10;
    static constexpr size_t kMostBytes = size_t{1} << 20;

    // The block of exactly `size` bytes kept last (the likeliest still in the caches), or null.
    void* Take(size_t size) {
        const std::lock_guard lock(mutex_);
        for (auto it = blocks_.rbegin(); it != blocks_.rend(); ++it) {
            if (it->second != size) continue;
            void* block = it->first;
            blocks_.erase(std::next(it).base());
            bytes_ -= size;
            return block;
        }
        return nullptr;
    }

    // Keeps a wiped block; false when it is not kept (too large, or enough is kept already).
    bool Keep(void* block, size_t size) {
        if (size > kLargestBlock) return false;
        const std::lock_guard lock(mutex_);
        if (bytes_ + size > kMostBytes) return false;
        blocks_.emplace_back(block, size);
        bytes_ += size;
        return true;
    }

  private:
    std::mutex mutex_;
    std::vector<std::pair<void*, size_t>> blocks_;
    size_t bytes_ = 0;
};

// Never destroyed: secrets of other static objects may be freed at exit after it would be.
FreeBlocks& KeptBlocks() {
    static FreeBlocks* const blocks = new FreeBlocks;
    return *blocks;
}

}  // namespace

void* AllocateLocked(size_t bytes) {
    if (bytes == 0) bytes = 1;
    const size_t size = PageRounded(bytes);
    if (size < bytes) return nullptr;
    if (void* kept = KeptBlocks().Take(size)) return kept;
    // A mapping of its own: unlocking it later cannot unlock a neighbour's secret on a shared page.
    void* block = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) return nullptr;
    (void)mlock(block, size);  // refused beyond RLIMIT_MEMLOCK: the secret is still kept, only pageable
    (void)madvise(block, size, MADV_DONTDUMP);
    return block;
}

void FreeLocked(void* block, size_t bytes) noexcept {
    if (block == nullptr) return;
    if (bytes == 0) bytes = 1;
    const size_t size = PageRounded(bytes);
    SecureWipe(block, size);
    if (KeptBlocks().Keep(block, size)) return;
    (void)munlock(block, size);
    (void)munmap(block, size);
}
