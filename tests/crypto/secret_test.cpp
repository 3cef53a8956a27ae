#include "crypto/secret.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <fstream>
#include <string>

namespace {

// Locked kilobytes of this process.
long LockedKilobytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmLck:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

TEST(LockedMemory, SecretsAreLockedWhereTheSystemAllows) {
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_MEMLOCK, &limit), 0);
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < 1024 * 1024)
        GTEST_SKIP() << "memory lock limit too low";
    // Blocks this large are never kept for reuse: each is a new mapping, locked when it is made.
    constexpr size_t kLargeUnits = 200000;
    const long before = LockedKilobytes();
    SecretText text(u"abc", u"abc" + 3);
    text.resize(kLargeUnits);  // grows into a new block; the old one is wiped and returned
    EXPECT_EQ(text[2], u'c');
    if (LockedKilobytes() == before) {
        // Some sandboxes lock without reporting it; tell that apart from a lock that was never asked for.
        void* probe = AllocateLocked(2 * kLargeUnits);
        ASSERT_NE(probe, nullptr);
        const bool reported = LockedKilobytes() != before;
        FreeLocked(probe, 2 * kLargeUnits);
        if (!reported) GTEST_SKIP() << "this system does not report locked memory";
    }
    EXPECT_GE(LockedKilobytes(), before + 2 * long{kLargeUnits} / 1024);
}

// A small block is kept for the next allocation of its size, and comes back wiped.
TEST(LockedMemory, AFreedSmallBlockComesBackWiped) {
    constexpr size_t kBytes = 3 * 4096 + 7;
    auto* block = static_cast<uint8_t*>(AllocateLocked(kBytes));
    ASSERT_NE(block, nullptr);
    std::fill(block, block + kBytes, uint8_t{0xA5});
    FreeLocked(block, kBytes);
    auto* again = static_cast<uint8_t*>(AllocateLocked(kBytes));
    ASSERT_EQ(again, block);
    EXPECT_EQ(std::count(again, again + kBytes, uint8_t{0}), static_cast<long>(kBytes));
    FreeLocked(again, kBytes);
}

}  // namespace
