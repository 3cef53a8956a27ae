/*
 * Implements the toolkit core: memory managers, blocks that carry a hidden header, object and
 * context records, and the process-wide operational flag. TkAlloc puts a 16-byte header naming the
 * manager in front of each block, so TkRealloc and TkFree find the manager from the pointer alone.
 * The default manager's callbacks receive the manager record itself as userData and forward to
 * malloc, free and realloc. Contexts are allocated through the caller's manager and released by
 * TkFreeContext, which wipes them before TkFree. TkInit builds the AES tables and big-number
 * operations once, until TkShutdown clears the initialised flag.
 */
#include "toolkit.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "bignum.h"
#include "inner.h"
#include "wipe.h"

namespace {

// Starts at 1, so the toolkit counts as operational from load; TkIsOperational compares the whole
// word with 1, so any other set bit also reads as not operational.
std::atomic<uint32_t> gOperational{1};
// Lets TkInit skip table building until TkShutdown clears it.
std::atomic<bool> gInitialised{false};

// The hidden header in front of every block: the manager that made it, padded so that the caller's address
// keeps the allocator's natural alignment.
struct alignas(16) HiddenHeader {
    TkMemoryMgr* manager;
    uint64_t zero;
};
// With a 16-byte header the caller's pointer is raw + 16, which keeps the allocator's 16-byte
// alignment.
static_assert(sizeof(HiddenHeader) == 16);

// Steps back 16 bytes from a caller's pointer, so it is meaningful only for pointers returned by
// TkAlloc or TkRealloc.
HiddenHeader* HeaderOf(void* block) {
    return static_cast<HiddenHeader*>(block) - 1;
}

void* DefaultAllocate(void* userData, size_t size, uint32_t) {
    auto* manager = static_cast<TkMemoryMgr*>(userData);
    if (!TkMemoryMgrIsValid(manager) || manager->rawAllocate == nullptr) return nullptr;
    return manager->rawAllocate(size);
}

void DefaultFree(void* userData, void* block, uint32_t) {
    auto* manager = static_cast<TkMemoryMgr*>(userData);
    if (!TkMemoryMgrIsValid(manager) || manager->rawFree == nullptr) return;
    manager->rawFree(block);
}

void* DefaultReallocate(void* userData, void* block, size_t newSize, uint32_t) {
    auto* manager = static_cast<TkMemoryMgr*>(userData);
    if (!TkMemoryMgrIsValid(manager) || manager->rawReallocate == nullptr) return nullptr;
    return manager->rawReallocate(block, newSize);
}

// The program runs no code around vector-unit work; the hooks exist so an embedder could save state there.
void NoVectorHook(void*) {}

}  // namespace

bool TkMemoryMgrIsValid(const TkMemoryMgr* manager) {
    return manager != nullptr && manager->magic == kTkMemoryMgrMagic && manager->allocate != nullptr &&
           manager->free != nullptr && manager->reallocate != nullptr;
}

void* TkAlloc(TkMemoryMgr* manager, size_t size) {
    // Keeps size + 16 from wrapping; for example, SIZE_MAX - 8 would wrap to 7 and yield a block
    // too small for the caller.
    if (!TkMemoryMgrIsValid(manager) || size > SIZE_MAX - sizeof(HiddenHeader)) return nullptr;
    void* raw = manager->allocate(manager->userData, size + sizeof(HiddenHeader), manager->extra);
    if (raw == nullptr) return nullptr;
    auto* header = new (raw) HiddenHeader{manager, 0};
    return header + 1;
}

void* TkAllocZero(TkMemoryMgr* manager, size_t size) {
    void* block = TkAlloc(manager, size);
    if (block != nullptr) std::memset(block, 0, size);
    return block;
}

void* TkRealloc(void* block, size_t newSize) {
    if (block == nullptr || newSize > SIZE_MAX - sizeof(HiddenHeader)) return nullptr;
    TkMemoryMgr* manager = HeaderOf(block)->manager;
    if (!TkMemoryMgrIsValid(manager)) return nullptr;
    // The raw block, header included, is resized, so the header and its manager pointer move with
    // the contents.
    void* raw = manager->reallocate(manager->userData, HeaderOf(block), newSize + sizeof(HiddenHeader),
                                    manager->extra);
    return raw == nullptr ? nullptr : static_cast<HiddenHeader*>(raw) + 1;
}

void TkFree(void* block) {
    if (block == nullptr) return;
    TkMemoryMgr* manager = HeaderOf(block)->manager;
    if (!TkMemoryMgrIsValid(manager)) return;
    manager->free(manager->userData, HeaderOf(block), manager->extra);
}

TkStatus TkNewDefaultMemoryMgr(uint32_t, TkMemoryMgr** out) {
    if (out == nullptr) return kTkBadArgument;
    // calloc zeroes every field, and this record has no hidden header, which is why
    // TkFreeMemoryMgr releases it with std::free.
    auto* manager = static_cast<TkMemoryMgr*>(std::calloc(1, sizeof(TkMemoryMgr)));
    *out = manager;
    // `*out` has already been set to null here.
    if (manager == nullptr) return kTkNoMemory;
    manager->magic = kTkMemoryMgrMagic;
    manager->kind = kTkMemoryMgrHeap;
    manager->rawAllocate = std::malloc;
    manager->rawFree = std::free;
    manager->rawReallocate = std::realloc;
    manager->allocate = DefaultAllocate;
    manager->free = DefaultFree;
    manager->reallocate = DefaultReallocate;
    // Points back at the record so the Default callbacks can reach the raw functions.
    manager->userData = manager;
    manager->extra = 0;
    return kTkOk;
}

void TkFreeMemoryMgr(TkMemoryMgr* manager) {
    if (manager == nullptr || manager->kind == kTkMemoryMgrStatic) return;
    SecureWipe(manager, sizeof(*manager));
    std::free(manager);
}

bool TkObjectHasType(const TkObjectHeader* object, uint32_t type) {
    return object != nullptr && object->magic == kTkObjectMagic && object->type == type;
}

TkStatus TkFreeObject(TkObjectHeader* object) {
    if (object == nullptr || object->magic != kTkObjectMagic || object->destroy == nullptr)
        return kTkBadArgument;
    return object->destroy(object);
}

TkStatus TkNewContext(TkMemoryMgr* manager, TkContext** out) {
    if (out == nullptr) return kTkBadArgument;
    *out = nullptr;
    // Zero-filled, so flags, disabled, the random sources and the vector hooks all start as 0 or
    // null.
    auto* context = static_cast<TkContext*>(TkAllocZero(manager, sizeof(TkContext)));
    if (context == nullptr) return kTkNoMemory;
    context->magic = kTkContextMagic;
    context->objectMgr = manager;
    context->scratchMgr = manager;
    // Without AES-NI, the hooks and vectorSaveArea stay null.
    if (tk::CpuHasAesNi()) {
        context->vectorSaveArea = context->vectorSave;
        context->beginVectorUse = NoVectorHook;
        context->endVectorUse = NoVectorHook;
    }
    *out = context;
    return kTkOk;
}

void TkFreeContext(TkContext* context) {
    if (context == nullptr) return;
    // Only the record is wiped; the hidden header in front of it is untouched, so TkFree can still
    // find the manager.
    SecureWipe(context, sizeof(*context));
    TkFree(context);
}

bool TkContextIsValid(const TkContext* context) {
    return context != nullptr && context->magic == kTkContextMagic && context->disabled == 0;
}

TkMemoryMgr* TkGetContextMemoryMgr(const TkContext* context) {
    return TkContextIsValid(context) ? context->objectMgr : nullptr;
}

bool TkContextUsesAesNi(const TkContext* context) {
    // A null or invalid context does not force the portable code; AES-NI use then depends only on
    // the processor.
    const bool portableOnly = TkContextIsValid(context) && (context->flags & kTkContextPortableOnly) != 0;
    return !portableOnly && tk::CpuHasAesNi();
}

bool TkIsOperational() {
    return gOperational.load(std::memory_order_acquire) == 1;
}

void TkSetNotOperational() {
    // Clears bit 0 and keeps the other bits.
    gOperational.fetch_and(~uint32_t{1}, std::memory_order_acq_rel);
}

TkStatus TkInit() {
    if (gInitialised.load(std::memory_order_acquire)) return kTkOk;
    // Sets the operational bit again, for example after TkShutdown.
    gOperational.fetch_or(1, std::memory_order_acq_rel);
    tk::BuildAesTables();
    tk::BuildBigNumOps();
    // Stored after the tables are built, with release, so a thread that reads true with acquire
    // also sees the tables.
    gInitialised.store(true, std::memory_order_release);
    return kTkOk;
}

TkStatus TkShutdown() {
    // The tables are left in place; the next TkInit builds them again.
    gOperational.fetch_and(~uint32_t{1}, std::memory_order_acq_rel);
    gInitialised.store(false, std::memory_order_release);
    return kTkOk;
}
