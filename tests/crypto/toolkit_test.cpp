/*
 * Tests the toolkit's memory managers, contexts, object freeing, the reference-counted shared
 * context and the operational flag. CountingManager wraps malloc, realloc and free and counts live
 * blocks, so a test can see which manager each block returns to and whether a context gave back
 * everything it took. The shared-toolkit tests leave the toolkit acquired and operational again
 * for the tests that follow.
 */
#include "crypto/toolkit.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "common/toolkit_environment.h"
#include "crypto/cipher.h"
#include "crypto/hash.h"
#include "crypto/kdf.h"
#include "crypto/shared_context.h"

namespace {

// A memory manager that counts its live blocks, to show where each block returns.
struct CountingManager {
    // The callback record handed to the toolkit. The callbacks cast their first argument back to
    // CountingManager, so they rely on userData being the value passed as self.
    TkMemoryMgr record{};
    int live = 0;

    // userData holds this, so a CountingManager must not be copied or moved once it has been
    // handed out.
    CountingManager() {
        record.magic = kTkMemoryMgrMagic;
        record.kind = kTkMemoryMgrStatic;
        record.allocate = [](void* self, size_t size, uint32_t) -> void* {
            ++static_cast<CountingManager*>(self)->live;
            return std::malloc(size);
        };
        record.free = [](void* self, void* block, uint32_t) {
            --static_cast<CountingManager*>(self)->live;
            std::free(block);
        };
        // Reallocation keeps the number of blocks, so live is left unchanged.
        record.reallocate = [](void*, void* block, size_t size, uint32_t) {
            return std::realloc(block, size);
        };
        record.userData = this;
    }
};

TEST(MemoryManager, BlocksReturnToTheManagerThatMadeThem) {
    CountingManager first, second;
    // TkFree takes no manager, so each block must carry the manager that made it. Freeing b from
    // second leaves first's count at 1.
    void* a = TkAlloc(&first.record, 10);
    void* b = TkAlloc(&second.record, 20);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 16, 0u);
    TkFree(b);
    EXPECT_EQ(second.live, 0);
    EXPECT_EQ(first.live, 1);
    TkFree(a);
    EXPECT_EQ(first.live, 0);
}

// Without reallocate the record is invalid. Allocation returns null, and context creation reports
// kTkNoMemory and overwrites the non-null pointer placed there first with null.
TEST(MemoryManager, IncompleteManagersAreUnusable) {
    CountingManager manager;
    manager.record.reallocate = nullptr;
    EXPECT_FALSE(TkMemoryMgrIsValid(&manager.record));
    EXPECT_EQ(TkAlloc(&manager.record, 8), nullptr);
    TkContext* context = reinterpret_cast<TkContext*>(1);
    EXPECT_EQ(TkNewContext(&manager.record, &context), kTkNoMemory);
    EXPECT_EQ(context, nullptr);

    CountingManager wrongMagic;
    wrongMagic.record.magic = 0;
    EXPECT_EQ(TkAlloc(&wrongMagic.record, 8), nullptr);
}

TEST(MemoryManager, DefaultManager) {
    // A null out-pointer gives kTkBadArgument. The heap manager's userData points at the manager
    // itself.
    EXPECT_EQ(TkNewDefaultMemoryMgr(0, nullptr), kTkBadArgument);
    TkMemoryMgr* manager = nullptr;
    ASSERT_EQ(TkNewDefaultMemoryMgr(0, &manager), kTkOk);
    EXPECT_EQ(manager->kind, kTkMemoryMgrHeap);
    EXPECT_EQ(manager->userData, manager);
    auto* block = static_cast<uint8_t*>(TkAlloc(manager, 4));
    ASSERT_NE(block, nullptr);
    block = static_cast<uint8_t*>(TkRealloc(block, 4096));
    ASSERT_NE(block, nullptr);
    block[4095] = 1;
    TkFree(block);
    TkFreeMemoryMgr(manager);
}

TEST(Context, ValidityAndManagers) {
    CountingManager manager;
    TkContext* context = nullptr;
    ASSERT_EQ(TkNewContext(&manager.record, &context), kTkOk);
    EXPECT_TRUE(TkContextIsValid(context));
    EXPECT_EQ(TkGetContextMemoryMgr(context), &manager.record);
    EXPECT_EQ(context->scratchMgr, &manager.record);
    // beginVectorUse is set exactly when the context uses AES-NI.
    EXPECT_EQ(context->beginVectorUse != nullptr, TkContextUsesAesNi(context));
    // Once disabled, the context is invalid, yields no manager and refuses to make objects. It can
    // still be freed, and live reaching 0 shows it returned every block.
    context->disabled = 1;
    EXPECT_FALSE(TkContextIsValid(context));
    EXPECT_EQ(TkGetContextMemoryMgr(context), nullptr);
    TkCipher* cipher = nullptr;
    EXPECT_EQ(TkNewCipher(context, kTkCipherAes256, &cipher), kTkBadArgument);
    TkFreeContext(context);
    TkFreeContext(nullptr);
    EXPECT_EQ(manager.live, 0);
}

TEST(Objects, FreeObjectChecksTheMagic) {
    uint32_t notAnObject[8] = {0x12345678};
    EXPECT_EQ(TkFreeObject(reinterpret_cast<TkObjectHeader*>(notAnObject)), kTkBadArgument);
    EXPECT_EQ(TkFreeObject(nullptr), kTkBadArgument);
}

TEST(SharedToolkit, ReferenceCounted) {
    // The test starts with the toolkit acquired once. A second acquire shares the same context,
    // the first release returns 1 while one reference is left, the second drops the context, and a
    // surplus release is harmless. The final acquire restores the starting state for later tests.
    TkContext* context = SharedToolkitContext();
    ASSERT_NE(context, nullptr);
    ASSERT_EQ(AcquireToolkit(), kTkOk);
    EXPECT_EQ(SharedToolkitContext(), context) << "a second acquire makes no new context";
    EXPECT_EQ(ReleaseToolkit(), 1);
    EXPECT_EQ(SharedToolkitContext(), context);
    EXPECT_EQ(ReleaseToolkit(), kTkOk);
    EXPECT_EQ(SharedToolkitContext(), nullptr);
    EXPECT_EQ(ReleaseToolkit(), kTkOk) << "releasing more than acquired is harmless";
    ASSERT_EQ(AcquireToolkit(), kTkOk);
}

// After the operational flag clears (as a failed generator self-test does), every operation refuses.
TEST(Operational, EveryOperationRefusedAfterTheFlagClears) {
    TkContext* context = SharedToolkitContext();
    TkHash* hash = nullptr;
    ASSERT_EQ(TkNewHash(context, kTkHashSha256, &hash), kTkOk);
    // Objects made before the flag cleared are refused too, yet they can still be freed.
    // RestoreToolkit sets the flag again so later tests run.
    TkSetNotOperational();
    TkCipher* cipher = nullptr;
    EXPECT_EQ(TkNewCipher(context, kTkCipherAes256, &cipher), kTkNotOperational);
    TkHash* another = nullptr;
    EXPECT_EQ(TkNewHash(context, kTkHashSha256, &another), kTkNotOperational);
    EXPECT_EQ(TkHashUpdate(hash, reinterpret_cast<const uint8_t*>("x"), 1), kTkNotOperational);
    const uint8_t salt[4] = {};
    uint8_t out[32];
    EXPECT_EQ(TkDeriveKey(context, kTkKdfPbkdf2, kTkHashSha256, 1, salt, 4, salt, 4, out, 32),
              kTkNotOperational);
    EXPECT_EQ(TkFreeObject(&hash->header), kTkOk) << "destroy still works";
    RestoreToolkit();
    EXPECT_EQ(TkNewCipher(context, kTkCipherAes256, &cipher), kTkOk);
    EXPECT_EQ(TkFreeObject(&cipher->header), kTkOk);
}

}  // namespace
