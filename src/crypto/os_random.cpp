#include <sys/random.h>

#include <atomic>
#include <cerrno>

#include "random.h"

namespace {

std::atomic<OsRandomSource> gSource{nullptr};

// getrandom(2) blocks only until the kernel's pool is first initialised; afterwards it never fails for lack
// of entropy. Short reads happen for large requests and on signals, so loop until the buffer is full.
TkStatus KernelRandom(uint8_t* out, size_t length) {
    size_t filled = 0;
    while (filled < length) {
        const ssize_t got = getrandom(out + filled, length - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return kTkNoEntropy;
        }
        filled += static_cast<size_t>(got);
    }
    return kTkOk;
}

}  // namespace

TkStatus OsRandom(uint8_t* out, size_t length) {
    if (out == nullptr && length != 0) return kTkNoEntropy;
    const OsRandomSource source = gSource.load(std::memory_order_acquire);
    return source != nullptr ? source(out, length) : KernelRandom(out, length);
}

void SetOsRandomSource(OsRandomSource source) {
    gSource.store(source, std::memory_order_release);
}
