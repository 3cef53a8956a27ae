#pragma once

#include <string_view>

// The modeless wait window of a long operation: the only live window while it is open.

enum class WaitMode {
    kEncrypting,
    kDecrypting,
    kLoading,
};

class WaitDialogUi {
  public:
    virtual ~WaitDialogUi() = default;

    // Opens the wait window in `mode`; ignored while one is open.
    virtual void ShowWaitDialog(WaitMode mode) = 0;
    // Shows the run's progress: two lines of text and the bar's 0 to 100.
    virtual void ShowWaitProgress(std::u16string_view line1, std::u16string_view line2, int percent) = 0;
    virtual void CloseWaitDialog() = 0;
};
