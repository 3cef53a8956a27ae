/*
 * Tests PasswordAttempts, which counts wrong passwords for each file and decides whether the next
 * dialog is locked and what count it shows, and LockoutCountdown, which runs a twenty-tick
 * lock-out and then reports the attempts left. Labels drives one PasswordAttempts through a run of
 * wrong passwords and records, after each one, the label the next dialog would show, clearing
 * every lock as the end of a lock-out does. The table shows that the native and container flows
 * differ only after a lock-out. The countdown tests follow the box message, the dialog label and
 * the state from the first tick until the count runs out or the button ends it early.
 */
#include "policy/attempts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// What the next dialog shows after each wrong password: the remaining count, "locked", or nothing.
std::vector<std::u16string> Labels(int32_t maxAttempts, PasswordFlow flow, int wrongPasswords) {
    PasswordAttempts attempts;
    // The setter takes one less than the policy maximum, so maxAttempts 5 gives 4 and the first
    // wrong password shows Left(4); maxAttempts 0 passes -1, which the table's unlimited rows
    // expect never to lock or count.
    attempts.SetRemainingAttempts(maxAttempts - 1);
    attempts.StartFile();
    std::vector<std::u16string> labels;
    for (int i = 0; i < wrongPasswords; ++i) {
        attempts.CountWrongPassword(flow);
        // The lock is checked after every count, and a locked step records "locked" instead of any
        // count text.
        if (attempts.NextLocked()) {
            labels.push_back(u"locked");
            attempts.ClearLock();  // the lock-out ran out
        } else {
            // When ShowRemaining is false the label is empty, which is all the unlimited rows ever
            // see.
            labels.push_back(attempts.ShowRemaining() ? attempts.RemainingText() : u"");
        }
    }
    return labels;
}

// Builds the digit from a single UTF-16 unit, so n must stay within 0 to 9; only n == 1 takes the
// singular, e.g. Left(4) is "Incorrect password. 4 attempts remaining."
std::u16string Left(int n) {
    return u"Incorrect password. " + std::u16string(1, static_cast<char16_t>(u'0' + n)) +
           (n == 1 ? u" attempt remaining." : u" attempts remaining.");
}

TEST(PasswordAttempts, LabelSequences) {
    struct Case {
        int32_t maxAttempts;
        PasswordFlow flow;
        std::vector<std::u16string> labels;
    };
    const Case cases[] = {
        // After a lock-out the native flow counts again from the full value, the container flow from one
        // less.
        {5, PasswordFlow::kNativeFile, {Left(4), Left(3), Left(2), Left(1), u"locked", Left(4), Left(3)}},
        {5, PasswordFlow::kContainer, {Left(4), Left(3), Left(2), Left(1), u"locked", Left(3), Left(2)}},
        // One attempt: every wrong password locks, in both flows.
        {1, PasswordFlow::kNativeFile, {u"locked", u"locked", u"locked"}},
        {1, PasswordFlow::kContainer, {u"locked", u"locked", u"locked"}},
        // Unlimited: never locked, never a count.
        {0, PasswordFlow::kNativeFile, {u"", u"", u"", u"", u"", u""}},
        {0, PasswordFlow::kContainer, {u"", u"", u"", u"", u"", u""}},
    };
    for (const auto& c : cases) {
        // Streaming maxAttempts names the failing case, since both flows share each maximum.
        EXPECT_EQ(Labels(c.maxAttempts, c.flow, static_cast<int>(c.labels.size())), c.labels)
            << c.maxAttempts;
    }
}

TEST(PasswordAttempts, FirstDialogShowsNoCountAndEachFileStartsAfresh) {
    PasswordAttempts attempts;  // no policy: four wrong passwords before a lock-out
    attempts.StartFile();
    // A fresh file's first dialog shows no count, because no wrong password has been counted yet.
    EXPECT_FALSE(attempts.ShowRemaining());
    EXPECT_FALSE(attempts.NextLocked());
    for (int i = 0; i < 3; ++i) attempts.CountWrongPassword(PasswordFlow::kNativeFile);
    EXPECT_FALSE(attempts.NextLocked());
    attempts.CountWrongPassword(PasswordFlow::kNativeFile);
    EXPECT_TRUE(attempts.NextLocked());
    // StartFile clears the lock and the count even though the previous file ended locked.
    attempts.StartFile();  // the next file
    EXPECT_FALSE(attempts.NextLocked());
    EXPECT_FALSE(attempts.ShowRemaining());
    // The counter is back at 3, one less than the four wrong passwords that lock with no policy.
    EXPECT_EQ(attempts.PromptCounter(), 3);
}

TEST(LockoutCountdown, RunsOutAfterTwentyTicks) {
    // The ran-out label shows the constructor's value plus one, so 4 gives "5 password attempts
    // remaining".
    LockoutCountdown countdown(4);  // native flow, maxAttempts 5
    EXPECT_EQ(LockoutCountdown::BoxHeading(), u"Incorrect password");
    EXPECT_EQ(LockoutCountdown::BoxButton(), u"OK");
    EXPECT_EQ(countdown.BoxMessage(),
              u"You have exceeded the maximum number of attempted passwords.  You will be allowed to try "
              u"decryption again in 20 seconds.");
    // The label stays empty until the first tick; after it the dialog counts down from 19.
    EXPECT_TRUE(countdown.DialogLabel().empty());
    countdown.Tick();
    EXPECT_EQ(countdown.DialogLabel(), u"You may attempt decryption again in 19 seconds.");
    // Ticks two through nineteen bring the total to 19, leaving one second, so the next tick ends
    // the count.
    for (int i = 2; i < 20; ++i) countdown.Tick();
    EXPECT_EQ(countdown.State(), LockoutState::kRunning);
    EXPECT_TRUE(countdown.BoxMessage().ends_with(u"decryption again in 1 second."));
    EXPECT_EQ(countdown.DialogLabel(), u"You may attempt decryption again in 1 second.");
    countdown.Tick();
    EXPECT_EQ(countdown.State(), LockoutState::kRanOut);
    // BoxResult is 0 when the count ran out and -1 when the button cut it short.
    EXPECT_EQ(countdown.BoxResult(), 0);
    EXPECT_EQ(countdown.DialogLabel(), u"5 password attempts remaining");
    // After running out, neither a further tick nor the button changes the state or the label.
    countdown.Tick();  // the dialog's own timer ends without changing anything
    countdown.PressBoxButton();
    EXPECT_EQ(countdown.State(), LockoutState::kRanOut);
    EXPECT_EQ(countdown.DialogLabel(), u"5 password attempts remaining");
}

TEST(LockoutCountdown, ButtonCutsItShort) {
    LockoutCountdown countdown(3);
    for (int i = 0; i < 5; ++i) countdown.Tick();
    // After five ticks, 20 - 5 leaves 15 seconds in the message.
    EXPECT_NE(countdown.BoxMessage().find(u"in 15 seconds."), std::u16string::npos);
    countdown.PressBoxButton();
    EXPECT_EQ(countdown.State(), LockoutState::kCutShort);
    EXPECT_EQ(countdown.BoxResult(), -1);
    // Once cut short, ticks no longer change the message, which stays at 15 seconds.
    countdown.Tick();  // no more counting once the box is closed
    EXPECT_EQ(countdown.State(), LockoutState::kCutShort);
    EXPECT_NE(countdown.BoxMessage().find(u"in 15 seconds."), std::u16string::npos);
}

TEST(LockoutCountdown, ContainerFlowReportsOneLess) {
    // With maximum 5, five wrong container passwords lock; the counter handed to the countdown
    // then yields 4, one less than the native flow's 5, and the next wrong password after
    // ClearLock shows 3, as in the container row of LabelSequences.
    PasswordAttempts attempts;
    attempts.SetRemainingAttempts(4);
    attempts.StartFile();
    for (int i = 0; i < 5; ++i) attempts.CountWrongPassword(PasswordFlow::kContainer);
    ASSERT_TRUE(attempts.NextLocked());
    LockoutCountdown countdown(attempts.PromptCounter());
    for (int i = 0; i < LockoutCountdown::kSeconds; ++i) countdown.Tick();
    EXPECT_EQ(countdown.DialogLabel(), u"4 password attempts remaining");
    attempts.ClearLock();
    attempts.CountWrongPassword(PasswordFlow::kContainer);
    EXPECT_EQ(attempts.RemainingText(), u"Incorrect password. 3 attempts remaining.");
    EXPECT_FALSE(attempts.NextLocked());
}

}  // namespace
