/*
 * Checks that app::ProgressOf builds its percent text and its bar value from a single computation
 * on the done and total byte counters.
 */
#include "app/run/run_counters.h"

#include <gtest/gtest.h>

namespace {

// The wait window's percent text and its bar come from one rounding: they never disagree.
TEST(ProgressOf, TextAndBarShowTheSamePercent) {
    struct Case {
        uint64_t done, total;
        std::u16string_view text;
        int bar;
    };
    // The percent is truncated rather than rounded: 2/3 gives 66 and 999/1000 gives 99. A zero
    // total gives 0, and a done count above the total is capped at 100.
    const Case cases[] = {
        {0, 0, u"0%", 0},           {1, 3, u"33%", 33},      {2, 3, u"66%", 66},
        {995, 1000, u"99%", 99},    {999, 1000, u"99%", 99}, {1000, 1000, u"100%", 100},
        {1200, 1000, u"100%", 100},
    };
    for (const Case& c : cases) {
        app::RunCounters counters;
        counters.totalBytes = c.total;
        counters.doneBytes = c.done;
        const app::ProgressText progress = app::ProgressOf(counters, true);
        EXPECT_EQ(progress.line2, c.text) << c.done << "/" << c.total;
        EXPECT_EQ(progress.percent, c.bar) << c.done << "/" << c.total;
    }
}

}  // namespace
