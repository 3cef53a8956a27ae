#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/ui.h"

// What the explorer's workflows ask of its window beyond the dialogs every front end has: its views, while a
// workflow changes the drive under them, and the pickers and the desktop's applications.
class ExplorerViews {
  public:
    virtual ~ExplorerViews() = default;

    // The folder watcher is stopped while a workflow writes to the drive, so that its own writes bring no
    // refreshes, and started again when it is done.
    virtual void StopFolderWatcher() = 0;
    virtual void StartFolderWatcher() = 0;
    // The main window takes no input while an operation runs (the wait window stays live).
    virtual void EnableMainWindow(bool enabled) = 0;
    // The tree and the list show the drive again as it is now.
    virtual void RefreshViews() = 0;
    virtual void SetStatusText(std::u16string_view text) = 0;
};

// Keeps the folder watcher stopped for as long as it lives: a workflow's own writes bring no refreshes.
class FolderWatcherPause {
  public:
    explicit FolderWatcherPause(ExplorerViews& views) : views_(views) { views_.StopFolderWatcher(); }
    ~FolderWatcherPause() { views_.StartFolderWatcher(); }
    FolderWatcherPause(const FolderWatcherPause&) = delete;
    FolderWatcherPause& operator=(const FolderWatcherPause&) = delete;

  private:
    ExplorerViews& views_;
};

class ExplorerUi;

// Keeps the main window disabled and the wait window open in `mode` for as long as it lives: during a run
// the wait window is the only live window.
class BusyWindow {
  public:
    BusyWindow(ExplorerUi& ui, WaitMode mode);
    ~BusyWindow();
    BusyWindow(const BusyWindow&) = delete;
    BusyWindow& operator=(const BusyWindow&) = delete;

  private:
    ExplorerUi& ui_;
};

class ExplorerUi : public Ui, public ExplorerViews {
  public:
    // A folder the user chooses, starting at `start` when it is not empty; nothing when cancelled.
    virtual std::optional<std::string> PickFolder(std::u16string_view title, const std::string& start) = 0;
    // Opens `path` with the application the desktop associates with its type; false when there is none.
    virtual bool OpenWithApplication(const std::string& path) = 0;

    // Files the user chooses (several at once), starting at `start` when it is not empty; none when
    // cancelled.
    virtual std::vector<std::string> PickFiles(std::u16string_view title, const std::string& start) = 0;
    // The question box under a title of its own (string `title`, " Overwrite File/Folder" say) rather than
    // the program's name; `count` as for Ask.
    virtual QuestionResult AskTitled(std::u16string_view text, StringId title, size_t count) = 0;
};

inline BusyWindow::BusyWindow(ExplorerUi& ui, WaitMode mode) : ui_(ui) {
    ui_.EnableMainWindow(false);
    ui_.ShowWaitDialog(mode);
}

inline BusyWindow::~BusyWindow() {
    ui_.EnableMainWindow(true);
    ui_.CloseWaitDialog();
}
