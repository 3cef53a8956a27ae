#pragma once

#include <QTreeWidget>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/run/explorer_app.h"
#include "gui/explorer_commands.h"
#include "gui/file_icons.h"
#include "gui/folder_loader.h"

// The drive's folder tree: the root node named after the drive, folders added as their parents are first
// expanded, the selected folder shown in the file list. Its context menu and Delete key run the folder
// workflows; files pasted or dropped on it go to the drive's root.
class CDirView final : public QTreeWidget {
    Q_OBJECT

  public:
    // The root node is named `driveName`.
    CDirView(app::CCVExplorerApp& app, FolderLoader& loader, FileIcons& icons, ExplorerCommands& commands,
             QString driveName, QWidget* parent);

    // Rebuilds the tree from the drive's root, with the folders down to `folder` listed, expanded and
    // `folder` selected.
    void Populate(const std::string& folder);
    // Selects `folder`, expanding its ancestors (and listing those not yet listed).
    void Select(const std::string& folder);
    // Empties the tree (the drive has gone).
    void Release();
    // Paste: the clipboard's files into the drive's root.
    void Paste();

  Q_SIGNALS:
    // The user chose `folder` (selected or expanded its node): the file list shows it.
    void folderChosen(const QString& folder);
    // A Populate is done.
    void populated();
    void focusEntered();

  protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void initViewItemOption(QStyleOptionViewItem* option) const override;

  private:
    void Rebuild(const std::vector<FolderLoader::TreeLevel>& levels, const std::string& folder);
    void AddChildren(QTreeWidgetItem* node, const FolderLoader::TreeLevel& level);
    // The node of `folder` when the tree already has it.
    [[nodiscard]] QTreeWidgetItem* NodeOf(const std::string& folder) const;
    void OnExpanded(QTreeWidgetItem* node);
    void OnCollapsed(QTreeWidgetItem* node);
    void OnCurrentChanged(QTreeWidgetItem* node);
    void RunCommand(app::Command command, const std::string& folder);
    void DeleteSelected();

    app::CCVExplorerApp& app_;
    FolderLoader& loader_;
    FileIcons& icons_;
    ExplorerCommands& commands_;
    const QString driveName_;
    QTreeWidgetItem* root_ = nullptr;
    std::unordered_map<std::string, QTreeWidgetItem*> nodes_;  // by folder path, the root's included
    // The folders whose branches are open: open again whenever the tree is listed afresh.
    std::set<std::string> expanded_;
    // The folder of the rebuild whose listing is under way.
    std::optional<std::string> rebuildTarget_;
    // Set while the tree is built or walked: its own selection and expansion changes are not the user's.
    bool populating_ = false;
};
