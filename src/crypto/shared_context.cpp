/*
 * Keeps one reference-counted toolkit context for the process. The first AcquireToolkit builds a
 * memory manager and a context, and later calls only count. The last ReleaseToolkit frees the
 * program's random generator, the context and its manager. The mutex serializes acquire and
 * release, while SharedToolkitContext reads the atomic pointer without taking the lock.
 */
#include "shared_context.h"

#include <atomic>
#include <mutex>

#include "random.h"

namespace {

std::mutex gToolkitMutex;  // guards the count and the global below
int gReferenceCount = 0;
std::atomic<TkContext*> gSharedContext{nullptr};

}  // namespace

TkStatus AcquireToolkit() {
    std::lock_guard lock(gToolkitMutex);
    if (gReferenceCount != 0) {
        ++gReferenceCount;
        return kTkOk;
    }
    TkMemoryMgr* manager = nullptr;
    TkStatus status = TkNewDefaultMemoryMgr(0, &manager);
    if (status != kTkOk) return status;
    TkContext* context = nullptr;
    status = TkNewContext(manager, &context);
    // On failure the count stays zero, so the next acquire tries again from scratch.
    if (status != kTkOk) {
        TkFreeMemoryMgr(manager);
        return status;
    }
    // The release store pairs with the acquire load in SharedToolkitContext, so a reader that sees
    // the pointer also sees the built context.
    gSharedContext.store(context, std::memory_order_release);
    gReferenceCount = 1;
    return kTkOk;
}

TkStatus ReleaseToolkit() {
    std::lock_guard lock(gToolkitMutex);
    if (gReferenceCount == 0) return kTkOk;
    if (--gReferenceCount > 0) return gReferenceCount;
    ReleaseProgramRandom();
    // The manager is taken from the context before the context is freed, because it cannot be
    // reached afterwards.
    TkContext* context = gSharedContext.exchange(nullptr, std::memory_order_acq_rel);
    TkMemoryMgr* manager = context->objectMgr;
    TkFreeContext(context);
    if (!TkMemoryMgrIsValid(manager)) return kTkBadArgument;
    TkFreeMemoryMgr(manager);
    return kTkOk;
}

TkContext* SharedToolkitContext() {
    return gSharedContext.load(std::memory_order_acquire);
}
