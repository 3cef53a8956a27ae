/*
 * Implements the RefreshThrottle state machine: a change outside the gap refreshes at once, and a
 * change inside it becomes the pending one that OnQuiet shows once it is a quiet period old.
 */
#include "refresh_throttle.h"

bool RefreshThrottle::OnChange(TimePoint now) {
    // With changes at 0 s, 0.5 s and 3.2 s, the first and third refresh at once and the second
    // waits.
    if (!last_refresh_ || now - *last_refresh_ > kImmediateRefreshGap) {
        last_refresh_ = now;
        last_unshown_change_.reset();
        return true;
    }
    last_unshown_change_ = now;
    return false;
}

bool RefreshThrottle::OnQuiet(TimePoint now) {
    std::optional<TimePoint> due = Deadline();
    if (!due || now < *due) return false;
    last_refresh_.reset();
    last_unshown_change_.reset();
    return true;
}

std::optional<RefreshThrottle::TimePoint> RefreshThrottle::Deadline() const {
    if (!last_unshown_change_) return std::nullopt;
    return *last_unshown_change_ + kQuietPeriod;
}

std::chrono::steady_clock::time_point SteadyNow() {
    return std::chrono::steady_clock::now();
}
