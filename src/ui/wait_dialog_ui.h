#pragma once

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
    virtual void CloseWaitDialog() = 0;
};
