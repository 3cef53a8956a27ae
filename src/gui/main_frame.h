#pragma once

#include <QLabel>
#include <QMainWindow>
#include <QSocketNotifier>
#include <memory>
#include <optional>

#include "app/run/explorer_app.h"
#include "app/run/session_end.h"
#include "app/workflows/change_tracking.h"
#include "app/workflows/decrypt_workflow.h"
#include "gui/desktop_file_types.h"
#include "gui/dir_view.h"
#include "gui/explorer_commands.h"
#include "gui/explorer_view.h"
#include "gui/file_icons.h"
#include "gui/folder_loader.h"
#include "host/folder_watcher.h"

class GuiUi;
class QSplitter;

// The main window: the logo bar, the menu bar, the folder tree and the file list side by side, the status
// bar naming the shown folder. It keeps the views current (the folder watcher, refreshes asked for by the
// workflows), blocks input while an operation runs, and ends the session when it is closed or the drive is
// removed.
class CMainFrame final : public QMainWindow, public ExplorerViews, public Navigator {
    Q_OBJECT

  public:
    // `app` has started; `ui` is the window's Ui of the run. Attaches itself to `ui`. Decrypted files go
    // where `destinations` accepts (by default, off the drive and off any CD or DVD, judged by the mounts).
    CMainFrame(app::CCVExplorerApp& app, GuiUi& ui, app::DestinationRules* destinations = nullptr);
    ~CMainFrame() override;

    // The deferred start: lists the drive (the loading window shows if that takes a moment), then starts the
    // folder watcher, the change tracking and the drive-removal watch.
    void Start();

    // ExplorerViews
    void StopFolderWatcher() override;
    void StartFolderWatcher() override;
    void EnableMainWindow(bool enabled) override;
    void RefreshViews() override { Refresh(); }
    void SetStatusText(std::u16string_view text) override;

    // Navigator
    void ShowFolder(const std::string& folder) override;
    void Refresh() override;
    void FillAgain() override;
    void SelectPaths(std::vector<std::string> paths) override;
    void UpdateRows(std::vector<std::pair<std::string, std::string>> changed) override;

    // Closes the window as soon as it may: at once, or when the running operation is done.
    void RequestClose();

    [[nodiscard]] CDirView& Tree() { return *tree_; }
    [[nodiscard]] CCVExplorerView& List() { return *list_; }
    [[nodiscard]] FolderLoader& Loader() { return loader_; }
    [[nodiscard]] app::DriveRemoval& Removal() { return *removal_; }
    [[nodiscard]] bool FolderWatcherRunning() const { return watcher_.Running(); }
    [[nodiscard]] QString StatusText() const { return status_->text(); }

  Q_SIGNALS:
    // The session's end (window closed or drive removed) has finished: the program ends with `exitCode`.
    void sessionEnded(int exitCode);
    // The first listing of the drive is shown.
    void started();

  protected:
    void closeEvent(QCloseEvent* event) override;
    bool focusNextPrevChild(bool next) override;

  private:
    void BuildMenus();
    void BuildShortcuts();
    void RunMenuCommand(app::Command command);
    void SwitchPane();
    void PasteInFocusedPane();
    // Shows the shown folder's parent, up to the drive's root.
    void GoToParent();
    void ShowAbout();
    void EndSession(app::SessionEndReason reason);
    void OnSessionEnded(const app::SessionEndResult& result);
    // The drive has gone: every dialog closes at once (a question the running operation waits on is answered
    // as cancelled) and nothing more is shown.
    void CloseDialogsOnRemoval();
    // Closing with files still open (tracked, or held by their applications): the user says whether to close
    // anyway or to wait (false).
    [[nodiscard]] bool MayCloseWithOpenFiles();
    void RaiseOnRequest();

    app::CCVExplorerApp& app_;
    GuiUi& ui_;
    DesktopFileTypes types_;
    FileIcons icons_;
    FolderLoader loader_;
    app::ChangeTracking tracking_;
    app::MountDestinationRules mountDestinations_;
    ExplorerCommands commands_;
    FolderWatcher watcher_;
    std::unique_ptr<app::DriveRemoval> removal_;
    QSplitter* splitter_ = nullptr;
    CDirView* tree_ = nullptr;
    CCVExplorerView* list_ = nullptr;
    QLabel* status_ = nullptr;
    std::unique_ptr<QSocketNotifier> raiseRequests_;
    // Which pane had the keyboard focus last.
    bool treeOwnsFocus_ = true;
    // The session's end runs: the window closes once it is done.
    bool ending_ = false;
    std::optional<int> exitCode_;
};
