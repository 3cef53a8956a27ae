#include "policy/attempts.h"

#include <sys/stat.h>

#include <algorithm>

#include "ui/string_table.h"

std::optional<PasswordFileId> PasswordFileOf(int descriptor) {
    struct stat info {};
    if (descriptor < 0 || fstat(descriptor, &info) != 0) return std::nullopt;
    return PasswordFileId{info.st_dev, info.st_ino};
}

std::chrono::steady_clock::time_point PasswordAttempts::Now() const {
    return clock_ ? clock_() : std::chrono::steady_clock::now();
}

void PasswordAttempts::StartFile(std::optional<PasswordFileId> file) {
    prompt_ = remaining_;
    wrong_ = 0;
    locked_ = false;
    file_ = file;
    if (!file_) return;
    const auto found = lockouts_.find(*file_);
    if (found == lockouts_.end()) return;
    if (Now() >= found->second.ends) {
        lockouts_.erase(found);
        return;
    }
    prompt_ = found->second.prompt;
    locked_ = true;
}

void PasswordAttempts::ClearLock() {
    locked_ = false;
    if (file_) lockouts_.erase(*file_);
}

int32_t PasswordAttempts::LockSecondsLeft() const {
    if (!file_) return LockoutCountdown::kSeconds;
    const auto found = lockouts_.find(*file_);
    if (found == lockouts_.end()) return LockoutCountdown::kSeconds;
    // Whole seconds, rounded up: a lock-out with any time left shows at least one.
    const auto left = std::chrono::ceil<std::chrono::seconds>(found->second.ends - Now()).count();
    return static_cast<int32_t>(std::clamp<int64_t>(left, 1, LockoutCountdown::kSeconds));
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
    if (file_) lockouts_[*file_] = {Now() + std::chrono::seconds(LockoutCountdown::kSeconds), prompt_};
}

std::u16string PasswordAttempts::RemainingText() const {
    return FormatCountedString(str::kAttemptsRemaining, int64_t{prompt_} + 1, {int64_t{prompt_} + 1});
}

void LockoutCountdown::Tick() {
    if (state_ != LockoutState::kRunning) return;
    // The dialog's label counts down beside the box and keeps its last value when it reaches 0.
    --dialogSeconds_;
    if (dialogSeconds_ >= 1)
        label_ = FormatCountedString(str::kLockoutSecondsLeft, dialogSeconds_, {int64_t{dialogSeconds_}});
    if (boxSeconds_ == 1) {
        boxSeconds_ = 0;
        state_ = LockoutState::kRanOut;
        label_ = FormatCountedString(str::kAttemptsAfterLockout, int64_t{promptCounter_} + 1,
                                     {int64_t{promptCounter_} + 1});
        return;
    }
    --boxSeconds_;
}

void LockoutCountdown::PressBoxButton() {
    if (state_ == LockoutState::kRunning) state_ = LockoutState::kCutShort;
}

std::u16string LockoutCountdown::BoxMessage() const {
    return FormatCountedString(str::kLockedOut, boxSeconds_, {int64_t{boxSeconds_}});
}

std::u16string_view LockoutCountdown::BoxHeading() {
    return StringText(str::kIncorrectPassword);
}

std::u16string_view LockoutCountdown::BoxButton() {
    return StringText(str::kOk);
}
