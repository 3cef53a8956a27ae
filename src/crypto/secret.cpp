#include "crypto/secret.h"

#include <sys/mman.h>
#include <unistd.h>

#include "crypto/wipe.h"

namespace {

size_t PageRounded(size_t bytes) {
    const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return (bytes + page - 1) / page * page;
}

}  // namespace

void* AllocateLocked(size_t bytes) {
    if (bytes == 0) bytes = 1;
    const size_t size = PageRounded(bytes);
    if (size < bytes) return nullptr;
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
    (void)munlock(block, size);
    (void)munmap(block, size);
}
