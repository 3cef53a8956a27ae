#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>

// Counting wrong passwords while decrypting one file, and the 20-second lock-out that follows the last one
// allowed. Passwords typed to encrypt are not counted.

// The remaining-attempts value of a copy without a policy: four wrong passwords before a lock-out.
inline constexpr int32_t kDefaultRemainingAttempts = 3;

// The two decryption flows differ in where counting starts again after a lock-out.
enum class PasswordFlow {
    kNativeFile,  // from the full remaining-attempts value
    kContainer,   // from one less
};

// A file whose password is asked for, by device and inode.
using PasswordFileId = std::pair<dev_t, ino_t>;
// The open file `descriptor`'s; none when it cannot be told.
[[nodiscard]] std::optional<PasswordFileId> PasswordFileOf(int descriptor);

// The run's remaining-attempts value and the prompt counter of the file being decrypted. Owned by the
// application object. A lock-out is remembered for its file for the run, so that opening that file again
// does not undo it: until it has run out, the file's dialog opens locked for the time that is left.
class PasswordAttempts {
  public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // maxAttempts - 1 from the policy; below 0 means unlimited attempts.
    int32_t RemainingAttempts() const { return remaining_; }
    void SetRemainingAttempts(int32_t remaining) { remaining_ = remaining; }

    // Starts the password decryption of one file (`file`: none when it cannot be told): the counter is full
    // and the next dialog is not locked, unless the file's lock-out has not run out yet.
    void StartFile(std::optional<PasswordFileId> file = std::nullopt);
    // Whether the next dialog shows the remaining count (message 188).
    bool ShowRemaining() const { return prompt_ != remaining_ && remaining_ >= 0; }
    // Whether the next dialog opens with the lock-out.
    bool NextLocked() const { return locked_; }
    // Counts a wrong password with the rule of `flow`.
    void CountWrongPassword(PasswordFlow flow);
    // The dialog ends the lock-out it ran: it ran out.
    void ClearLock();
    // The seconds the next locked dialog counts down from: the full lock-out, or what is left of the file's.
    int32_t LockSecondsLeft() const;
    // Where the time comes from (the steady clock unless set).
    void SetClock(Clock clock) { clock_ = std::move(clock); }

    // Wrong passwords still allowed before the next lock-out, minus one.
    int32_t PromptCounter() const { return prompt_; }
    // Wrong passwords counted since the file's password decryption started.
    int32_t WrongPasswords() const { return wrong_; }
    // Message 188 filled with the prompt counter + 1.
    std::u16string RemainingText() const;

  private:
    struct Lockout {
        std::chrono::steady_clock::time_point ends;
        int32_t prompt = 0;  // the counter the lock-out left
    };
    std::chrono::steady_clock::time_point Now() const;

    int32_t remaining_ = kDefaultRemainingAttempts;
    int32_t prompt_ = kDefaultRemainingAttempts;
    int32_t wrong_ = 0;
    bool locked_ = false;
    std::optional<PasswordFileId> file_;
    std::map<PasswordFileId, Lockout> lockouts_;
    Clock clock_;
};

enum class LockoutState {
    kRunning,   // the box counts down; the password boxes are disabled
    kRanOut,    // the box closed with 0; the password dialog takes passwords again
    kCutShort,  // the box's button was pressed early: the password dialog closes with -1
};

// The lock-out of the password dialog as a state machine driven by one tick per second: the lock-out box
// (VLKLockedDlg) and the dialog's own countdown label (1035), which run side by side from 20 seconds.
class LockoutCountdown {
  public:
    static constexpr int32_t kSeconds = 20;
    static constexpr int32_t kTickMilliseconds = 1000;

    // `promptCounter` is the counter the dialog reports once the lock-out is over (message 289); `seconds`
    // what is left of the lock-out (1 to kSeconds).
    explicit LockoutCountdown(int32_t promptCounter, int32_t seconds = kSeconds)
        : promptCounter_(promptCounter), boxSeconds_(seconds), dialogSeconds_(seconds) {}

    // One timer period of both timers.
    void Tick();
    // The box's only button.
    void PressBoxButton();

    LockoutState State() const { return state_; }
    // What the box returns: 0 when the countdown ran out, -1 when its button cut it short.
    int BoxResult() const { return state_ == LockoutState::kCutShort ? -1 : 0; }
    // The box's message (189) with its seconds left.
    std::u16string BoxMessage() const;
    // The box's first line (119) and button (484).
    static std::u16string_view BoxHeading();
    static std::u16string_view BoxButton();
    // The dialog's label 1035: empty at first, then message 253 with the seconds left, and message 289 once
    // the lock-out is over.
    const std::u16string& DialogLabel() const { return label_; }

  private:
    int32_t promptCounter_;
    int32_t boxSeconds_;
    int32_t dialogSeconds_;
    LockoutState state_ = LockoutState::kRunning;
    std::u16string label_;
};
