#pragma once

#include <cstddef>
#include <cstdint>

#include "status.h"

// The toolkit's shared core: the operational flag, pluggable memory managers whose blocks carry a hidden
// header naming their manager, the context every object is created through, and the header every object
// starts with.

// ---- Memory managers
// -------------------------------------------------------------------------------------------

inline constexpr uint32_t kTkMemoryMgrMagic = 0x004D4D67;  // "gMM\0" little-endian
inline constexpr uint32_t kTkMemoryMgrHeap = 3;            // made by TkNewDefaultMemoryMgr
inline constexpr uint32_t kTkMemoryMgrStatic = 1;          // owned elsewhere, never freed by the toolkit

using TkAllocateFn = void* (*)(void* userData, size_t size, uint32_t extra);
using TkFreeFn = void (*)(void* userData, void* block, uint32_t extra);
using TkReallocateFn = void* (*)(void* userData, void* block, size_t newSize, uint32_t extra);

struct TkMemoryMgr {
    uint32_t magic;
    uint32_t kind;
    void* (*rawAllocate)(size_t);
    void (*rawFree)(void*);
    void* (*rawReallocate)(void*, size_t);
    TkAllocateFn allocate;
    TkFreeFn free;
    TkReallocateFn reallocate;
    void* userData;
    uint32_t extra;
};

// A manager is usable only with the right magic and all three callbacks set.
[[nodiscard]] bool TkMemoryMgrIsValid(const TkMemoryMgr* manager);

// Allocates `size` bytes behind a hidden header that records `manager`; null if the manager is unusable or
// the allocation fails. The block is not zeroed.
[[nodiscard]] void* TkAlloc(TkMemoryMgr* manager, size_t size);
// Same, zero-filled.
[[nodiscard]] void* TkAllocZero(TkMemoryMgr* manager, size_t size);
// Grows or shrinks a block from TkAlloc through its own manager; null (block unchanged) on failure.
[[nodiscard]] void* TkRealloc(void* block, size_t newSize);
// Returns a block to the manager named in its hidden header; skipped for null or when that manager is
// unusable.
void TkFree(void* block);

[[nodiscard]] TkStatus TkNewDefaultMemoryMgr(uint32_t flags, TkMemoryMgr** out);
// Frees a manager record made by TkNewDefaultMemoryMgr; managers of kind kTkMemoryMgrStatic are left alone.
void TkFreeMemoryMgr(TkMemoryMgr* manager);

// ---- Objects
// ---------------------------------------------------------------------------------------------------

inline constexpr uint32_t kTkObjectMagic = 0x4E555643;  // "NUVC"

inline constexpr uint32_t kTkTypeCipher = 0xABBADABE;
inline constexpr uint32_t kTkTypeHash = 0xABBADABA;
inline constexpr uint32_t kTkTypeHmac = 0xEBBADBBA;
inline constexpr uint32_t kTkTypeDrbg = 0x44524247;  // "DRBG"
inline constexpr uint32_t kTkTypeCbc = 0xBAAB0957;
inline constexpr uint32_t kTkTypeSector = 0xBAAB0917;
inline constexpr uint32_t kTkTypeKey = 0x58210771;

struct TkObjectHeader;
using TkCloneFn = TkStatus (*)(const TkObjectHeader* object, TkObjectHeader** out);
using TkDestroyFn = TkStatus (*)(TkObjectHeader* object);
using TkIsValidFn = bool (*)(const TkObjectHeader* object);

// Every toolkit object begins with this header; object records place it as their first member.
struct TkObjectHeader {
    uint32_t magic;
    uint32_t type;
    TkMemoryMgr* manager;
    TkCloneFn clone;
    TkDestroyFn destroy;
    TkIsValidFn isValid;
};

// True when `object` is non-null and carries the object magic and `type`.
[[nodiscard]] bool TkObjectHasType(const TkObjectHeader* object, uint32_t type);

// Calls the object's destroy operation; kTkBadArgument when the first word is not the object magic.
TkStatus TkFreeObject(TkObjectHeader* object);

// ---- Context
// ---------------------------------------------------------------------------------------------------

inline constexpr uint32_t kTkContextMagic = 0x436E7479;  // "Cnty"
inline constexpr uint32_t kTkContextPortableOnly = 1;    // flags bit 0: never use processor-specific routines

struct TkDrbg;
using TkRandomCallback = TkStatus (*)(void* userData, const uint8_t* additional, size_t additionalLength,
                                      uint8_t* out, size_t length);
using TkVectorHook = void (*)(void* saveArea);

struct TkContext {
    uint32_t magic;
    TkMemoryMgr* objectMgr;
    TkMemoryMgr* scratchMgr;
    TkDrbg* randomGenerator;  // serves context-level random requests when set
    uint32_t flags;
    void* randomUserData;
    TkRandomCallback randomCallback;  // serves them otherwise
    uint32_t disabled;
    // Bracket runs of vector-unit work; set only when the processor has AES-NI.
    void* vectorSaveArea;
    TkVectorHook beginVectorUse;
    TkVectorHook endVectorUse;
    alignas(16) uint8_t vectorSave[512];
};

[[nodiscard]] TkStatus TkNewContext(TkMemoryMgr* manager, TkContext** out);
void TkFreeContext(TkContext* context);
[[nodiscard]] bool TkContextIsValid(const TkContext* context);
[[nodiscard]] TkMemoryMgr* TkGetContextMemoryMgr(const TkContext* context);
// Whether objects made through `context` may use the processor's AES instructions.
[[nodiscard]] bool TkContextUsesAesNi(const TkContext* context);

// ---- Toolkit life
// ----------------------------------------------------------------------------------------------

// Bit 0 is the operational flag: set at load and by TkInit, cleared by TkShutdown and by a failed self-test.
[[nodiscard]] bool TkIsOperational();
void TkSetNotOperational();

TkStatus TkInit();
TkStatus TkShutdown();
