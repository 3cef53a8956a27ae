/*
 * Table-driven test of RefreshThrottle: each scenario starts a fresh throttle with no deadline,
 * then feeds it wake-ups in time order. Each wake-up calls OnChange or OnQuiet and checks both the
 * returned refresh decision and Deadline afterwards. The table fixes the rules. A change more than
 * three seconds after the last refresh refreshes at once. A closer change sets the pending refresh
 * to one second after itself. A quiet wake-up at or past that time refreshes and clears it.
 */
#include "host/refresh_throttle.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

enum Event { kChange, kQuiet };

// One wake-up of the watcher: at `ms` a change was seen, or its wait ended without one. `refresh` is whether
// the views refresh then; `due` the pending refresh's time afterwards (-1: none pending).
struct Step {
    int ms;
    Event event;
    bool refresh;
    int due;
};

struct Scenario {
    const char* name;
    std::vector<Step> steps;
};

// Burst traced: the change at 0 refreshes, the one at 100 puts the refresh off to 1100, and the
// one at 200 moves it to 1200. The quiet wake-up at 1199 is early; the one at 1200 refreshes.
const Scenario kScenarios[] = {
    {"one change refreshes once, with nothing left pending",
     {{0, kChange, true, -1}, {1000, kQuiet, false, -1}, {9000, kQuiet, false, -1}}},
    {"a burst refreshes at its first change and a second after its last",
     {{0, kChange, true, -1},
      {100, kChange, false, 1100},
      {200, kChange, false, 1200},
      {1199, kQuiet, false, 1200},
      {1200, kQuiet, true, -1},
      {1300, kQuiet, false, -1}}},
    {"a late wake-up still brings the pending refresh, once",
     {{0, kChange, true, -1},
      {50, kChange, false, 1050},
      {4000, kQuiet, true, -1},
      {4001, kQuiet, false, -1}}},
    {"after the quiet refresh the next change refreshes at once",
     {{0, kChange, true, -1},
      {500, kChange, false, 1500},
      {1500, kQuiet, true, -1},
      {1600, kChange, true, -1}}},
    {"a stream longer than three seconds refreshes again once the gap exceeds them",
     {{0, kChange, true, -1},
      {800, kChange, false, 1800},
      {1600, kChange, false, 2600},
      {2400, kChange, false, 3400},
      {3000, kChange, false, 4000},  // exactly three seconds: not more
      {3001, kChange, true, -1},
      {3500, kChange, false, 4500},
      {4500, kQuiet, true, -1}}},
    {"a change three seconds after a refresh with nothing pending waits for the quiet one",
     {{0, kChange, true, -1}, {2999, kChange, false, 3999}, {3999, kQuiet, true, -1}}},
    {"a change long after the last refresh refreshes at once",
     {{0, kChange, true, -1}, {10000, kChange, true, -1}}},
};

TEST(RefreshThrottle, FollowsTheTableOfWakeUps) {
    // Every step's time is this origin plus the step's milliseconds, so expected deadlines compare
    // exactly.
    const RefreshThrottle::TimePoint origin{std::chrono::hours(1)};
    for (const Scenario& scenario : kScenarios) {
        SCOPED_TRACE(scenario.name);
        RefreshThrottle throttle;
        EXPECT_FALSE(throttle.Deadline().has_value());
        for (const Step& step : scenario.steps) {
            SCOPED_TRACE(step.ms);
            RefreshThrottle::TimePoint now = origin + std::chrono::milliseconds(step.ms);
            bool refreshed = step.event == kChange ? throttle.OnChange(now) : throttle.OnQuiet(now);
            EXPECT_EQ(refreshed, step.refresh);
            std::optional<RefreshThrottle::TimePoint> due = throttle.Deadline();
            if (step.due < 0) {
                EXPECT_FALSE(due.has_value());
            } else {
                ASSERT_TRUE(due.has_value());
                EXPECT_EQ(*due, origin + std::chrono::milliseconds(step.due));
            }
        }
    }
}

}  // namespace
