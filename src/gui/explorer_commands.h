#pragma once

#include <QObject>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "app/run/explorer_app.h"
#include "app/view/menu_model.h"
#include "app/workflows/add_files.h"
#include "app/workflows/change_tracking.h"
#include "app/workflows/decrypt_workflow.h"
#include "app/workflows/workflow_result.h"

// What the views ask of the window's frame when a command is done.
class QDropEvent;

class Navigator {
  public:
    virtual ~Navigator() = default;
    // Fills the file list with `folder` (and selects it in the tree).
    virtual void ShowFolder(const std::string& folder) = 0;
    // Both views show the drive as it is now.
    virtual void Refresh() = 0;
    // The file list shows its folder again.
    virtual void FillAgain() = 0;
    // Selects the rows of these paths once the list shows them.
    virtual void SelectPaths(std::vector<std::string> paths) = 0;
    // An operation changed these entries of the list: each row showing `from` shows `to` as it is now.
    virtual void UpdateRows(std::vector<std::pair<std::string, std::string>> changed) = 0;
};

// The window's commands: each workflow of the application core started as an operation of its runner (so the
// interface thread never does file work), and the steps of the menus' and keys' decisions carried out. The
// workflows talk to the user themselves, through the window's Ui.
class ExplorerCommands final : public QObject {
    Q_OBJECT

  public:
    ExplorerCommands(app::CCVExplorerApp& app, app::ChangeTracking& tracking, app::DestinationRules& rules,
                     Navigator& navigator, QWidget* window);

    void Encrypt(std::vector<app::SelectedRow> selection);
    void EncryptFolder(std::string folder);
    void DecryptToLocation(std::vector<std::string> paths);
    void DecryptFolderToLocation(std::string folder);
    // `selectAfter`: the row to select once the deleted rows are gone (the one before the first of them).
    void Delete(std::vector<app::SelectedRow> selection, std::string selectAfter);
    void DeleteFolder(std::string folder);
    void AddFiles();
    void AddFolders();
    // Whether files may be pasted or dropped on either view: the core's rule (app::AcceptsAddedFiles).
    [[nodiscard]] bool AcceptsFiles() const;
    // Paste: the clipboard's files copied onto the drive into `destination`, when the drive takes files.
    void Paste(const std::string& destination);
    // A drop of files on a view: copied onto the drive into `destination`, when the drive takes files.
    void Drop(QDropEvent* event, const std::string& destination);
    void SetDefaultPassword();
    void SetDefaultCertificate();

    // Carries out `decision` over `selection` (the rows it was made for, in its order); a deletion selects
    // `selectAfterDelete` afterwards.
    void Run(const app::Decision& decision, const std::vector<app::SelectedRow>& selection,
             const std::string& selectAfterDelete = std::string());

  private:
    // Runs `work` as an operation; `then`, when given, runs on the interface thread once it is done.
    void Operate(std::function<void()> work, std::function<void()> then = nullptr);
    // `sources` copied onto the drive into `destination`.
    void Add(std::vector<std::string> sources, std::string destination);
    void OpenInPlace(const std::string& path);
    void OpenWithDesktop(const std::string& path, bool track, bool xmlNaming);

    app::CCVExplorerApp& app_;
    app::ChangeTracking& tracking_;
    app::DestinationRules& rules_;
    Navigator& navigator_;
    QWidget* window_;  // the owner of plain message boxes
};
