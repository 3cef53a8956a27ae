/*
 * Starts the window's commands on the application's operations runner and carries out the steps of
 * the menus' and keys' decisions. Each workflow runs through Operate as a posted job, so it runs
 * off the interface thread. When a command must touch the views afterwards, a second function is
 * queued back to this object's thread. That function reads what the job left in a shared holder.
 * Commands that need no follow-up discard the workflow's result, and AddFiles, AddFolders and Add
 * call the core directly on the calling thread.
 */
#include "gui/explorer_commands.h"

#include <QMessageBox>
#include <QMetaObject>
#include <memory>

#include "app/credentials/credential_commands.h"
#include "app/workflows/delete_workflow.h"
#include "app/workflows/encrypt_workflow.h"
#include "app/workflows/open_in_place.h"
#include "gui/file_lists.h"
#include "gui/gui_text.h"

using app::Action;

ExplorerCommands::ExplorerCommands(app::CCVExplorerApp& app, app::ChangeTracking& tracking,
                                   app::DestinationRules& rules, Navigator& navigator, QWidget* window)
    : app_(app), tracking_(tracking), rules_(rules), navigator_(navigator), window_(window) {}

// The job captures this, so the object must still exist when the runner reaches it. A queued
// invokeMethod on this runs `then` on this object's thread, never inside the runner, so the
// Navigator is only called from the interface thread.
void ExplorerCommands::Operate(std::function<void()> work, std::function<void()> then) {
    app_.Operations().Post([this, work = std::move(work), then = std::move(then)] {
        work();
        if (then) QMetaObject::invokeMethod(this, then, Qt::QueuedConnection);
    });
}

void ExplorerCommands::Encrypt(std::vector<app::SelectedRow> selection) {
    // The work and the follow-up are separate lambdas. The shared vector carries the (path, shown
    // path) pairs from the runner's job to the interface-thread step, and the follow-up is only
    // queued after the work has returned, so the two never touch it at once.
    auto changed = std::make_shared<std::vector<std::pair<std::string, std::string>>>();
    Operate(
        [this, selection = std::move(selection), changed] {
            // What was encrypted before a cancel or a failure is shown as it is too.
            app::EncryptRunResult result = app::EncryptSelection(app_, selection);
            // Each replaced row gives a pair (its old path, the path it shows now).
            for (const app::RowReplacement& replaced : result.replaced)
                changed->emplace_back(replaced.path, replaced.shownPath);
        },
        [this, changed] {
            std::vector<std::string> shown;
            // The shown paths are copied out before the pairs are moved into UpdateRows; done
            // after the move, this loop would see an emptied vector.
            for (const auto& [from, to] : *changed) shown.push_back(to);
            navigator_.UpdateRows(std::move(*changed));
            navigator_.SelectPaths(std::move(shown));
        });
}

void ExplorerCommands::EncryptFolder(std::string folder) {
    // The folder's result is dropped: nothing on the interface thread follows this operation.
    Operate([this, folder = std::move(folder)] { (void)app::EncryptFolder(app_, folder); });
}

void ExplorerCommands::DecryptToLocation(std::vector<std::string> paths) {
    Operate([this, paths = std::move(paths)] {
        app::DecryptWorkflow(app_, rules_).DecryptSelectionToLocation(paths);
    });
}

void ExplorerCommands::DecryptFolderToLocation(std::string folder) {
    Operate([this, folder = std::move(folder)] {
        app::DecryptWorkflow(app_, rules_).DecryptFolderToLocation(folder);
    });
}

void ExplorerCommands::Delete(std::vector<app::SelectedRow> selection, std::string selectAfter) {
    // Stays false when the user declines the deletion, and then the follow-up leaves the list as
    // it is.
    auto confirmed = std::make_shared<bool>(false);
    Operate([this, selection = std::move(selection),
             confirmed] { *confirmed = app::DeleteSelection(app_, selection).confirmed; },
            [this, confirmed, selectAfter = std::move(selectAfter)] {
                if (!*confirmed) return;
                navigator_.Refresh();
                // An empty path (the first deleted row was row 0, or no row was given) selects
                // nothing.
                if (!selectAfter.empty()) navigator_.SelectPaths({selectAfter});
            });
}

void ExplorerCommands::DeleteFolder(std::string folder) {
    Operate([this, folder = std::move(folder)] { (void)app::DeleteFolder(app_, folder); });
}

void ExplorerCommands::AddFiles() {
    (void)app::AddFiles(app_, app::SystemAddFilesServices(app_));
}

void ExplorerCommands::AddFolders() {
    (void)app::AddFolders(app_, app::SystemAddFilesServices(app_));
}

bool ExplorerCommands::AcceptsFiles() const {
    return app::AcceptsAddedFiles(app_.LaunchFlags());
}

void ExplorerCommands::Paste(const std::string& destination) {
    // Paste alone checks the rule here; Drop hands it to TakeDroppedFiles instead.
    if (!AcceptsFiles()) return;
    std::vector<std::string> files = ClipboardFiles();
    if (!files.empty()) Add(std::move(files), destination);
}

void ExplorerCommands::Drop(QDropEvent* event, const std::string& destination) {
    std::vector<std::string> files = TakeDroppedFiles(event, AcceptsFiles());
    if (!files.empty()) Add(std::move(files), destination);
}

void ExplorerCommands::Add(std::vector<std::string> sources, std::string destination) {
    (void)app::RequestCopyToDrive(app_, app::SystemAddFilesServices(app_), std::move(sources),
                                  std::move(destination));
}

void ExplorerCommands::SetDefaultPassword() {
    Operate([this] { (void)app::SetDefaultPassword(app_.Credentials(), app_.UserInterface()); });
}

void ExplorerCommands::SetDefaultCertificate() {
    Operate([this] { (void)app::SetDefaultCertificate(app_.Credentials(), app_.UserInterface()); });
}

void ExplorerCommands::OpenInPlace(const std::string& path) {
    // `path` is captured by value, so the job keeps its own string after the caller's reference is
    // gone.
    Operate([this, path] { (void)app::OpenEncryptedInPlace(app_, tracking_, path); });
}

void ExplorerCommands::OpenWithDesktop(const std::string& path, bool track, bool xmlNaming) {
    if (track) {
        // A tracked open goes through the change tracking, with the naming flag passed on; the
        // untracked one below only asks the desktop.
        Operate([this, path, xmlNaming] { (void)app::OpenPlainInPlace(app_, tracking_, path, xmlNaming); });
        return;
    }
    // The desktop reads the file's first bytes to tell its type: not on the interface thread.
    Operate([this, path] {
        ExplorerUi& ui = app_.UserInterface();
        if (!ui.OpenWithApplication(path)) ui.ShowMessage(str::kNoApplication);
    });
}

void ExplorerCommands::Run(const app::Decision& decision, const std::vector<app::SelectedRow>& selection,
                           const std::string& selectAfterDelete) {
    for (const app::DecisionStep& step : decision) {
        // A step whose item is out of range gets an empty path: for example, item 3 with a two-row
        // selection.
        const std::string path = step.item < selection.size() ? selection[step.item].row.path : std::string();
        // The steps run in their order, but a step that starts an operation only posts it. A later
        // step, such as a kRefresh after a kDelete, runs before that operation is done.
        switch (step.action) {
            case Action::kShowFolder:
                navigator_.ShowFolder(path);
                break;
            case Action::kOpenInPlace:
                OpenInPlace(path);
                break;
            case Action::kOpenWithDesktop:
                OpenWithDesktop(path, step.track, step.containerNaming);
                break;
            case Action::kDelete:
                // A deletion acts on the whole selection, not on the step's item alone.
                Delete(selection, selectAfterDelete);
                break;
            case Action::kDeleteFolder:
                DeleteFolder(path);
                break;
            case Action::kMessage:
                app_.UserInterface().ShowMessage(step.message);
                break;
            case Action::kMessageBox:
                // A modal box owned by the window: the following steps wait until the user closes
                // it.
                QMessageBox::information(window_, Text(str::kAppTitle), Text(step.message));
                break;
            case Action::kRefresh:
                navigator_.Refresh();
                break;
            case Action::kFillAgain:
                navigator_.FillAgain();
                break;
        }
    }
}
