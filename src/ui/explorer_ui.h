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

class ExplorerUi : public Ui, public ExplorerViews {
  public:
    // A folder the user chooses, starting at `start` when it is not empty; nothing when cancelled.
    virtual std::optional<std::string> PickFolder(std::u16string_view title, const std::string& start) = 0;
    // Opens `path` with the application the desktop associates with its type; false when there is none.
    virtual bool OpenWithApplication(const std::string& path) = 0;

    // Delete workflow (and any question with a title of its own): asks `text` modally under the window title
    // `title`, a string-table text ("Confirm File(s) Deletion"); `count` as QuestionUi::Ask.
    virtual QuestionResult AskWithTitle(std::u16string_view text, StringId title, size_t count) = 0;
};
