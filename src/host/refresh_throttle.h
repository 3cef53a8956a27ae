#pragma once

#include <chrono>
#include <functional>
#include <optional>

// When a stream of folder changes refreshes the views: at once for the first change, then, while changes keep
// coming, once more when they have stopped for a second. A change more than three seconds after the last
// refresh refreshes at once again, so a long stream of changes still shows every few seconds.
//
// A pure state machine: the caller feeds it the times of changes and of quiet wake-ups, and waits until
// Deadline() when one is set.
class RefreshThrottle {
  public:
    using TimePoint = std::chrono::steady_clock::time_point;

    static constexpr std::chrono::milliseconds kQuietPeriod{1000};
    static constexpr std::chrono::milliseconds kImmediateRefreshGap{3000};

    // A change was seen at `now`. True when the views refresh now.
    [[nodiscard]] bool OnChange(TimePoint now);

    // The waiting ended at `now` without a change. True when the pending refresh is due (then it is done).
    [[nodiscard]] bool OnQuiet(TimePoint now);

    // When the pending refresh is due; empty when no change waits to be shown.
    [[nodiscard]] std::optional<TimePoint> Deadline() const;

  private:
    std::optional<TimePoint> last_refresh_;  // empty after a quiet refresh: the next change shows at once
    std::optional<TimePoint> last_unshown_change_;
};

// The clock the watchers wait on; tests inject their own.
using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;
[[nodiscard]] std::chrono::steady_clock::time_point SteadyNow();
