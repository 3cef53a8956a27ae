// Cipher constructors under a memory manager that runs out: every failure answers kTkNoMemory, hands back no
// object and leaves nothing allocated.

#include <cstdlib>
#include <functional>

#include "cipher_test_support.h"
#include "common/toolkit_environment.h"

namespace {

// Allows `budget` more allocations and counts the blocks still live.
struct CountingManager {
    // The table handed to TkNewContext; its callbacks receive userData as their first argument.
    TkMemoryMgr manager{};
    // Allocations still allowed; at zero, allocate returns null and counts nothing.
    int budget = 1000;
    // Blocks handed out by allocate and not yet freed; reallocate changes neither counter.
    int live = 0;

    CountingManager() {
        manager.magic = kTkMemoryMgrMagic;
        manager.kind = kTkMemoryMgrStatic;
        // userData points back at this object, so the callbacks reach the counters only while the
        // object stays where it was built.
        manager.userData = this;
        manager.allocate = [](void* self, size_t size, uint32_t) -> void* {
            auto* counting = static_cast<CountingManager*>(self);
            if (counting->budget == 0) return nullptr;
            --counting->budget;
            ++counting->live;
            return std::malloc(size);
        };
        manager.free = [](void* self, void* block, uint32_t) {
            --static_cast<CountingManager*>(self)->live;
            std::free(block);
        };
        manager.reallocate = [](void*, void* block, size_t size, uint32_t) {
            return std::realloc(block, size);
        };
    }
};

TEST(CipherAllocation, ConstructorsLeaveNothingBehindWhenMemoryRunsOut) {
    CountingManager counting;
    TkContext* context = nullptr;
    // The context allocates through this manager too, so its own blocks count in `live` until
    // TkFreeContext.
    ASSERT_EQ(TkNewContext(&counting.manager, &context), kTkOk);
    const Bytes key(32, 8);
    const Bytes ivBase(16, 9);

    // Each constructor returns the object it made (as a header) or null, with its status.
    struct Case {
        const char* what;
        std::function<TkStatus(TkObjectHeader**)> make;
    };
    const Case cases[] = {
        {"cipher",
         [&](TkObjectHeader** out) {
             TkCipher* cipher = nullptr;
             const TkStatus status = TkNewCipher(context, kTkCipherAes256, &cipher);
             *out = cipher == nullptr ? nullptr : &cipher->header;
             return status;
         }},
        {"cbc",
         [&](TkObjectHeader** out) {
             TkCbc* cbc = nullptr;
             const TkStatus status = TkNewCbc(context, kTkCipherAes256, &cbc);
             *out = cbc == nullptr ? nullptr : &cbc->header;
             return status;
         }},
        {"cbc clone",
         [&](TkObjectHeader** out) {
             // The source CBC object is built under an ample budget, and then the budget under
             // test is restored, so only the clone's own allocations are limited; the source is
             // freed whichever way the clone goes.
             const int budget = counting.budget;
             counting.budget = 1000;
             TkCbc* cbc = nullptr;
             EXPECT_EQ(TkNewCbc(context, kTkCipherAes256, &cbc), kTkOk);
             counting.budget = budget;
             const TkStatus status = cbc->header.clone(&cbc->header, out);
             EXPECT_EQ(TkFreeObject(&cbc->header), kTkOk);
             return status;
         }},
        {"sector mode 1",
         [&](TkObjectHeader** out) {
             TkSectorCipher* sector = nullptr;
             const TkStatus status = TkNewSectorCipher(context, kTkSectorModeEme, &sector);
             *out = sector == nullptr ? nullptr : &sector->header;
             return status;
         }},
        {"sector mode 3 with its state",
         [&](TkObjectHeader** out) {
             TkSectorCipher* sector = nullptr;
             TkStatus status = TkNewSectorCipher(context, kTkSectorModeCbcIv, &sector);
             // Init allocates the mode's state as well, so both steps run under the budget; if
             // either fails the object is freed so that nothing stays live.
             if (status == kTkOk) status = TkSectorCipherInit(sector, ivBase.data(), key.data());
             if (status != kTkOk && sector != nullptr) {
                 EXPECT_EQ(TkFreeObject(&sector->header), kTkOk);
             }
             *out = status == kTkOk ? &sector->header : nullptr;
             return status;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The baseline includes the context's own blocks, which stay live through every case.
        const int before = counting.live;
        // Raise the budget one allocation at a time until the constructor succeeds.
        for (int budget = 0;; ++budget) {
            counting.budget = budget;
            TkObjectHeader* object = nullptr;
            const TkStatus status = c.make(&object);
            if (status == kTkOk) {
                ASSERT_NE(object, nullptr);
                EXPECT_EQ(TkFreeObject(object), kTkOk);
                EXPECT_EQ(counting.live, before);
                break;
            }
            // Every failure before success must be kTkNoMemory, hand back null and leave `live` as
            // it was.
            EXPECT_EQ(status, kTkNoMemory) << "budget " << budget;
            EXPECT_EQ(object, nullptr);
            EXPECT_EQ(counting.live, before) << "budget " << budget;
            // A constructor still failing at a budget of 10 stops the test, which also bounds the
            // loop.
            ASSERT_LT(budget, 10);
        }
    }
    TkFreeContext(context);
    // Once the context is freed, every block the manager handed out must have come back.
    EXPECT_EQ(counting.live, 0);
}

}  // namespace
