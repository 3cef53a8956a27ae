#pragma once

#include <QTreeView>
#include <string>
#include <vector>

#include "app/run/explorer_app.h"
#include "app/view/menu_model.h"
#include "app/workflows/workflow_result.h"
#include "gui/explorer_commands.h"
#include "gui/folder_loader.h"
#include "gui/folder_rows_model.h"

// The file list: the items of one folder of the drive with their Name, Size, Type, Date Modified and
// Encrypted cells, sorted by header clicks, and where the user selects items and starts the workflows
// (context menus, double-click, Enter, Delete, paste, drops).
class CCVExplorerView final : public QTreeView {
    Q_OBJECT

  public:
    CCVExplorerView(app::CCVExplorerApp& app, FolderLoader& loader, FileIcons& icons,
                    ExplorerCommands& commands, QWidget* parent);

    // Lists `folder`; it becomes the application's current folder.
    void Fill(const std::string& folder);
    // The first fill: the start-up folder (the drive's root, or the folder of a file named on the command
    // line), sorted by Name ascending.
    void ShowStartFolder();
    // Empties the list (the drive has gone).
    void Clear();
    // Shows the entries `to` as they are now in the rows of `from` (the entries an operation changed),
    // without waiting for a listing of the whole folder.
    void UpdateRows(std::vector<std::pair<std::string, std::string>> changed);
    // Selects the rows of `paths` once the list shows them (now, or after the fill under way).
    void SelectPaths(std::vector<std::string> paths);
    // Takes the focus and selects every row (Ctrl+A).
    void SelectAllRows();
    // Takes the focus, keeping the first selected row, or selecting row 0 when none is.
    void TakeFocus();
    // Paste: the clipboard's files into the shown folder.
    void Paste();
    [[nodiscard]] FolderRowsModel& Rows() { return model_; }
    // The selected rows, in list order.
    [[nodiscard]] std::vector<app::SelectedRow> Selection() const;

  Q_SIGNALS:
    // A fill has started for `folder`: the tree follows and the status bar names it.
    void folderShown(const QString& folder);
    // The rows of the last fill are shown.
    void filled();
    void refreshRequested();
    void focusEntered();

  protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void initViewItemOption(QStyleOptionViewItem* option) const override;

  private:
    void ShowRows(FolderLoader::Listing listing);
    void SortBy(int column);
    // Applies the columns' widths to the rows now shown.
    void FitColumns();
    void RunCommand(app::Command command, const std::vector<app::SelectedRow>& selection);
    [[nodiscard]] std::vector<app::SelectedItem> ItemsOf(
        const std::vector<app::SelectedRow>& selection) const;
    [[nodiscard]] app::MenuContext MenuContextNow() const;
    // The path of the row before the first selected one: selected once a deletion is done.
    [[nodiscard]] std::string RowBefore(const std::vector<app::SelectedRow>& selection) const;

    app::CCVExplorerApp& app_;
    FolderLoader& loader_;
    ExplorerCommands& commands_;
    FolderRowsModel model_;
    app::ProgramFiles program_;
    std::string shownFolder_;
    // A fill is under way; the selection asked for meanwhile waits for its rows.
    bool filling_ = false;
    std::vector<std::string> pendingSelection_;
    // The columns' widths, taken once from the list's first width and applied after every fill.
    std::vector<int> widths_;
};
