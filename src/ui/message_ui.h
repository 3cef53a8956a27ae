#pragma once

#include <string_view>

#include "ui/string_table.h"

// The program's own message dialog, as every layer below the front ends sees it. The front ends implement it
// with a window or a terminal; tests implement it with a scripted double.

enum class MessageButtons {
    kOk,           // a single OK button
    kRetryCancel,  // "Retry" and "cancel", no OK
};

enum class MessageTitle {
    kNormal,   // string 258
    kWarning,  // string 505
};

// The dialog's results; kClosed is its close button or Escape.
enum class MessageResult : int {
    kOk = 1,
    kClosed = 2,
    kRetry = 1075,
    kCancel = 1076,
};

class MessageUi {
  public:
    virtual ~MessageUi() = default;

    // Shows `text` modally with the given buttons and title and returns how the user ended it.
    virtual MessageResult ShowMessageText(std::u16string_view text, MessageButtons buttons,
                                          MessageTitle title) = 0;

    // Tells that a new password breaks the policy's rules: `message` is a heading line, then one line for
    // each rule, marked met or broken. A message of its own, so that a front end can tell it in its own
    // words.
    virtual MessageResult ShowPasswordRules(std::u16string_view message) {
        return ShowMessageText(message, MessageButtons::kOk, MessageTitle::kNormal);
    }

    // Shows string-table message `id` with the normal title.
    MessageResult ShowMessage(StringId id, MessageButtons buttons = MessageButtons::kOk) {
        return ShowMessageText(StringText(id), buttons, MessageTitle::kNormal);
    }
    // Shows string-table message `id` with the warning title.
    MessageResult ShowWarning(StringId id, MessageButtons buttons = MessageButtons::kOk) {
        return ShowMessageText(StringText(id), buttons, MessageTitle::kWarning);
    }
};

// The window title a message dialog carries.
[[nodiscard]] inline std::u16string_view MessageTitleText(MessageTitle title) {
    return StringText(title == MessageTitle::kWarning ? str::kWarningTitle : str::kAppTitle);
}
