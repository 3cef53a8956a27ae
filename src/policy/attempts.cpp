#include "policy/attempts.h"

#include <algorithm>

#include "ui/string_table.h"

void PasswordAttempts::StartFile() {
    prompt_ = remaining_;
    wrong_ = 0;
    locked_ = false;
}

void PasswordAttempts::CountWrongPassword(PasswordFlow flow) {
    ++wrong_;
    // Unlimited attempts: the counter never reaches 0 and no count is shown, so it is left alone.
    if (remaining_ < 0) return;
    if (prompt_ != 0) {
        --prompt_;
        locked_ = false;
        return;
    }
    // The container flow starts one lower; it never goes below 0, so with a single attempt allowed every
    // wrong password still locks.
    prompt_ = flow == PasswordFlow::kNativeFile ? remaining_ : std::max(remaining_ - 1, 0);
    locked_ = true;
}

std::u16string PasswordAttempts::RemainingText() const {
    return FormatString(str::kAttemptsRemaining, {int64_t{prompt_} + 1});
}

void LockoutCountdown::Tick() {
    if (state_ != LockoutState::kRunning) return;
    // The dialog's label counts down beside the box and keeps its last value when it reaches 0.
    --dialogSeconds_;
    if (dialogSeconds_ >= 1) label_ = FormatString(str::kLockoutSecondsLeft, {int64_t{dialogSeconds_}});
    if (boxSeconds_ == 1) {
        boxSeconds_ = 0;
        state_ = LockoutState::kRanOut;
        label_ = FormatString(str::kAttemptsAfterLockout, {int64_t{promptCounter_} + 1});
        return;
    }
    --boxSeconds_;
}

void LockoutCountdown::PressBoxButton() {
    if (state_ == LockoutState::kRunning) state_ = LockoutState::kCutShort;
}

std::u16string LockoutCountdown::BoxMessage() const {
    return FormatString(str::kLockedOut, {int64_t{boxSeconds_}});
}

std::u16string_view LockoutCountdown::BoxHeading() {
    return StringText(str::kIncorrectPassword);
}

std::u16string_view LockoutCountdown::BoxButton() {
    return StringText(str::kOk);
}
