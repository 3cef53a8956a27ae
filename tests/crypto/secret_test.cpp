#include "crypto/secret.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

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
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < 64 * 1024)
        GTEST_SKIP() << "memory lock limit too low";
    const long before = LockedKilobytes();
    SecretText text(u"abc", u"abc" + 3);
    text.resize(5000);  // grows into a new block; the old one is wiped and returned
    EXPECT_EQ(text[2], u'c');
    if (LockedKilobytes() == before) {
        // Some sandboxes lock without reporting it; tell that apart from a lock that was never asked for.
        void* probe = AllocateLocked(1);
        ASSERT_NE(probe, nullptr);
        const bool reported = LockedKilobytes() != before;
        FreeLocked(probe, 1);
        if (!reported) GTEST_SKIP() << "this system does not report locked memory";
    }
    EXPECT_GE(LockedKilobytes(), before + 12);  // 10000 bytes: three pages at least
}

}  // namespace
