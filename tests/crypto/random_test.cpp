/*
 * Tests CryptoRandom and RandomKey32 over the generator held in the shared toolkit context.
 * RandomTest releases and re-acquires the toolkit before each test, so the first successful call
 * seeds a new generator and installs DrbgRandomCallback. ProgramDrbg reads that generator from
 * randomUserData so tests can inspect reseedCounter and poolFill. An injected OS source forces
 * seeding to fail, and TearDown puts the default source back. The tests also check request
 * splitting, forced reseeds, statuses, and that threads and forked children never see the same
 * bytes.
 */
#include "crypto/random.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <set>
#include <thread>
#include <vector>

#include "crypto/drbg.h"
#include "crypto/shared_context.h"

namespace {

// Stands in as the OS source so that seeding cannot succeed.
TkStatus FailingSource(uint8_t*, size_t) {
    return kTkNoEntropy;
}

// Every test here calls it only after a CryptoRandom call has succeeded since SetUp.
TkDrbg* ProgramDrbg() {
    return static_cast<TkDrbg*>(SharedToolkitContext()->randomUserData);
}

// Tests here start from a fresh shared context, so the first request creates the generator.
class RandomTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ReleaseToolkit();
        ASSERT_EQ(AcquireToolkit(), kTkOk);
    }
    void TearDown() override { SetOsRandomSource(nullptr); }
};

// A failed seed must leave randomCallback null, so the next call tries to seed again instead of
// using a half-built generator.
TEST_F(RandomTest, SeedingFailureInstallsNothingAndALaterCallRecovers) {
    SetOsRandomSource(FailingSource);
    uint8_t out[16];
    EXPECT_EQ(CryptoRandom(out, sizeof(out)), kTkNoEntropy);
    EXPECT_EQ(SharedToolkitContext()->randomCallback, nullptr);
    SetOsRandomSource(nullptr);
    EXPECT_EQ(CryptoRandom(out, sizeof(out)), kTkOk);
    EXPECT_EQ(SharedToolkitContext()->randomCallback, DrbgRandomCallback);
}

// reseedCounter grows once per generator request. 200000 bytes is 3 × 65536 + 3392, so the request
// takes four pieces.
TEST_F(RandomTest, LargeRequestsAreSplitIntoGeneratorSizedPieces) {
    uint8_t first[1];
    ASSERT_EQ(CryptoRandom(first, 1), kTkOk);
    const uint32_t before = ProgramDrbg()->reseedCounter;
    std::vector<uint8_t> out(200000);
    ASSERT_EQ(CryptoRandom(out.data(), out.size()), kTkOk);
    EXPECT_EQ(ProgramDrbg()->reseedCounter - before, 4u);  // 65536, 65536, 65536 and 3392 bytes
}

// After the first draw poolFill is 0. Pushing the counter past reseedInterval forces the next call
// to reseed from an empty pool. The expected counter of 2 shows the reseed restarted it before
// this call's one request.
TEST_F(RandomTest, RefillsThePoolWhenAReseedFindsItShort) {
    uint8_t out[32];
    ASSERT_EQ(CryptoRandom(out, sizeof(out)), kTkOk);
    EXPECT_EQ(ProgramDrbg()->poolFill, 0u);
    ProgramDrbg()->reseedCounter = ProgramDrbg()->reseedInterval + 1;
    EXPECT_EQ(CryptoRandom(out, sizeof(out)), kTkOk);
    EXPECT_EQ(ProgramDrbg()->reseedCounter, 2u);
}

TEST_F(RandomTest, ArgumentsAndMissingContext) {
    uint8_t out[4];
    EXPECT_EQ(CryptoRandom(nullptr, 4), kTkBadArgument);
    EXPECT_EQ(CryptoRandom(out, 0), kTkBadArgument);
    EXPECT_EQ(RandomKey32(nullptr), kTkBadArgument);
    // With the toolkit released there is no context, so the call reports kTkNotReady. Re-acquiring
    // afterwards gives TearDown a live context.
    ReleaseToolkit();
    EXPECT_EQ(CryptoRandom(out, sizeof(out)), kTkNotReady);
    ASSERT_EQ(AcquireToolkit(), kTkOk);
}

TEST_F(RandomTest, RandomKeysDiffer) {
    std::array<uint8_t, 32> a{}, b{};
    ASSERT_EQ(RandomKey32(a.data()), kTkOk);
    ASSERT_EQ(RandomKey32(b.data()), kTkOk);
    EXPECT_NE(a, b);
}

// Worker threads and the interface thread share the generator: concurrent callers must never receive the same
// bytes, and the generator's state must stay consistent.
TEST_F(RandomTest, ConcurrentCallersNeverShareBytes) {
    // 2000 requests of 32 bytes each. Every request is one generator call, so the counter should
    // end at 2001, including the 1 it already holds after seeding.
    constexpr int kThreads = 4;
    constexpr int kKeysPerThread = 500;
    std::vector<std::vector<std::array<uint8_t, 32>>> keys(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&keys, t] {
            for (int i = 0; i < kKeysPerThread; ++i) {
                std::array<uint8_t, 32> key{};
                ASSERT_EQ(CryptoRandom(key.data(), key.size()), kTkOk);
                keys[t].push_back(key);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    std::set<std::array<uint8_t, 32>> distinct;
    for (const auto& perThread : keys) distinct.insert(perThread.begin(), perThread.end());
    EXPECT_EQ(distinct.size(), size_t{kThreads * kKeysPerThread});
    EXPECT_EQ(ProgramDrbg()->reseedCounter, uint32_t{kThreads * kKeysPerThread} + 1);
}

// A forked child starts with the parent's generator state; it must re-seed rather than hand out the bytes the
// parent draws next.
TEST_F(RandomTest, AForkedChildDrawsOtherBytesThanItsParent) {
    std::array<uint8_t, 32> before{};
    // Drawing first makes sure the generator exists in the parent before the fork copies it.
    ASSERT_EQ(CryptoRandom(before.data(), before.size()), kTkOk);
    int channel[2];
    ASSERT_EQ(pipe(channel), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::array<uint8_t, 32> drawn{};
        const bool ok = CryptoRandom(drawn.data(), drawn.size()) == kTkOk &&
                        write(channel[1], drawn.data(), drawn.size()) == static_cast<ssize_t>(drawn.size());
        // _exit keeps the child from running the test framework's exit handlers and static
        // destructors a second time.
        _exit(ok ? 0 : 1);
    }
    close(channel[1]);
    std::array<uint8_t, 32> parent{}, fromChild{};
    ASSERT_EQ(CryptoRandom(parent.data(), parent.size()), kTkOk);
    size_t got = 0;
    while (got < fromChild.size()) {
        const ssize_t n = read(channel[0], fromChild.data() + got, fromChild.size() - got);
        // A short or failed read leaves got below 32, which the check after waitpid reports.
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    close(channel[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(got, fromChild.size());
    // The child's bytes must differ both from what the parent draws next and from what it drew
    // before the fork.
    EXPECT_NE(parent, fromChild);
    EXPECT_NE(before, fromChild);
}

}  // namespace
