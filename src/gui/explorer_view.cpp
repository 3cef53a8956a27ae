/*
 * Shows one folder of the drive as the rows of a tree view without branches and turns the user's
 * clicks, keys, menus and drops into commands. Fill asks the FolderLoader for a listing, and the
 * rows arrive later in ShowRows. Meanwhile filling_ holds back any selection asked for, which
 * ShowRows then applies together with the selection and current row it had before. Column widths
 * are taken once, when the view is first shown, and fitted again after every fill and resize.
 * Menus, Enter, Delete and double-clicks turn the selected rows into items for the core's
 * decisions and hand them to ExplorerCommands.
 */
#include "gui/explorer_view.h"

#include <sys/stat.h>

#include <QContextMenuEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <algorithm>

#include "gui/file_lists.h"
#include "gui/gui_text.h"
#include "gui/pane_keys.h"

namespace {

// lstat does not follow a link, so a link whose target is gone still counts as existing.
bool Exists(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0;
}

}  // namespace

CCVExplorerView::CCVExplorerView(app::CCVExplorerApp& app, FolderLoader& loader, FileIcons& icons,
                                 ExplorerCommands& commands, QWidget* parent)
    : QTreeView(parent),
      app_(app),
      loader_(loader),
      commands_(commands),
      model_(icons, this),
      program_(app.ProgramFile()) {
    // Sorting is done by the model in the core's order; the view's own sorting stays off and
    // header clicks go to SortBy.
    setModel(&model_);
    setObjectName("fileList");
    setAccessibleName(Text(str::kFilesPane));
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setDragEnabled(false);  // the list is not a drag source
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setDropIndicatorShown(false);
    setSortingEnabled(false);  // sorted by the core's order, on header clicks
    header()->setSectionsClickable(true);
    header()->setSortIndicatorShown(true);
    header()->setSortIndicator(0, Qt::AscendingOrder);
    header()->setStretchLastSection(false);
    connect(header(), &QHeaderView::sectionClicked, this, &CCVExplorerView::SortBy);
    ShowFocusInSelection(*this);
}

void CCVExplorerView::Fill(const std::string& folder) {
    // Another folder's rows never show under this one's path while it is listed.
    if (folder != shownFolder_) model_.Clear();
    shownFolder_ = folder;
    if (app_.currentFolder != folder) app_.currentFolder = folder;
    Q_EMIT folderShown(PathToQString(folder));
    setCursor(Qt::BusyCursor);
    // While this is set, SelectPaths stores its paths for ShowRows instead of selecting.
    filling_ = true;
    viewport()->update();
    // The rows arrive later through this callback, which captures this.
    loader_.ListRows(folder, [this](FolderLoader::Listing listing) { ShowRows(std::move(listing)); });
}

void CCVExplorerView::ShowStartFolder() {
    // The default sort order with its indicator on the Name column, ascending.
    model_.Sort(app::SortOrder{});
    header()->setSortIndicator(0, Qt::AscendingOrder);
    Fill(app_.currentFolder);
}

void CCVExplorerView::Clear() {
    // With no shown folder, the next Fill of any nonempty folder clears the model first.
    shownFolder_.clear();
    model_.Clear();
}

void CCVExplorerView::ShowRows(FolderLoader::Listing listing) {
    unsetCursor();
    filling_ = false;
    viewport()->update();
    // A selection asked for during the fill wins; only when there is none are the rows selected
    // now kept. The vector is cleared after the move so the next fill starts with no pending
    // paths.
    std::vector<std::string> keep = std::move(pendingSelection_);
    pendingSelection_.clear();
    if (keep.empty())
        for (const app::SelectedRow& selected : Selection()) keep.push_back(selected.row.path);
    const QModelIndex current = currentIndex();
    // Taken before SetRows replaces the rows, so the current row can be found again by its path.
    const std::string currentPath = current.isValid() ? model_.Row(current.row()).path : std::string();

    if (listing.status != kTkOk) {
        model_.Clear();
        app_.UserInterface().ShowMessage(str::kNoDriveToLoad);
        // The fill counts as done even on failure, so listeners of filled are not left waiting.
        Q_EMIT filled();
        return;
    }
    model_.SetRows(std::move(listing.rows));
    FitColumns();
    SelectPaths(std::move(keep));
    // The current row is restored only when the selection left none, with NoUpdate so the
    // selection just made stays as it is.
    if (const int row = model_.IndexOfPath(currentPath); row >= 0 && !currentIndex().isValid())
        selectionModel()->setCurrentIndex(model_.index(row, 0), QItemSelectionModel::NoUpdate);
    Q_EMIT filled();
}

void CCVExplorerView::FitColumns() {
    // Empty until the first showEvent: before that there are no widths to fit.
    if (widths_.empty()) return;
    // The remembered widths, widened where a cell would be cut (a date, a size, "TAV RS"); the Name column
    // takes the rest of the list's width, keeping room for its title and a short name.
    int others = 0;
    for (int column = 1; column < app::kColumnCount; ++column) {
        // A column other than Name only grows, and the widened width is kept in widths_, so it
        // never shrinks back for a later folder.
        widths_[column] = std::max(widths_[column], sizeHintForColumn(column));
        others += widths_[column];
    }
    const int nameMinimum = 2 * header()->sectionSizeHint(0);
    // For example, with a viewport 800 wide and the other columns 500 in all, Name gets 300. If
    // the others take 780, Name still gets twice its title's size hint.
    widths_[0] = std::max(nameMinimum, viewport()->width() - others);
    for (int column = 0; column < app::kColumnCount; ++column)
        header()->resizeSection(column, widths_[column]);
}

void CCVExplorerView::UpdateRows(std::vector<std::pair<std::string, std::string>> changed) {
    std::vector<std::string> paths;
    for (const auto& [from, to] : changed) paths.push_back(to);
    const auto show = [this, changed = std::move(changed)](std::vector<app::FolderRow> rows) {
        std::vector<std::pair<std::string, app::FolderRow>> replacements;
        // Each returned row replaces the row of every `from` whose `to` is its path. A path that
        // comes back with no row gets no replacement.
        for (app::FolderRow& row : rows)
            for (const auto& [from, to] : changed)
                if (to == row.path) replacements.emplace_back(from, row);
        model_.ReplaceRows(replacements);
    };
    loader_.DescribeRows(std::move(paths), show);
}

void CCVExplorerView::SelectPaths(std::vector<std::string> paths) {
    if (filling_) {
        // Only the last request made during a fill is kept.
        pendingSelection_ = std::move(paths);
        return;
    }
    QItemSelection selection;
    int first = -1;
    for (const std::string& path : paths) {
        const int row = model_.IndexOfPath(path);
        // Paths not in the list are skipped; when none is found, the selection stays unchanged.
        if (row < 0) continue;
        selection.select(model_.index(row, 0), model_.index(row, app::kColumnCount - 1));
        // The current row is the first path found in the given order, not the lowest row.
        if (first < 0) first = row;
    }
    if (first < 0) return;
    selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    selectionModel()->setCurrentIndex(model_.index(first, 0), QItemSelectionModel::NoUpdate);
    scrollTo(model_.index(first, 0));
}

void CCVExplorerView::SelectAllRows() {
    setFocus(Qt::ShortcutFocusReason);
    selectAll();
}

void CCVExplorerView::TakeFocus() {
    setFocus(Qt::TabFocusReason);
    if (model_.rowCount() == 0) return;
    const std::vector<app::SelectedRow> selection = Selection();
    // The first selected row, or row 0. ClearAndSelect then leaves that row alone selected.
    const int row = selection.empty() ? 0 : static_cast<int>(selection.front().index);
    selectionModel()->setCurrentIndex(model_.index(row, 0),
                                      QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void CCVExplorerView::Paste() {
    commands_.Paste(shownFolder_);
}

std::vector<app::SelectedRow> CCVExplorerView::Selection() const {
    std::vector<app::SelectedRow> selection;
    // Null before a model is set.
    if (selectionModel() == nullptr) return selection;
    QModelIndexList rows = selectionModel()->selectedRows(0);
    // The selection model lists rows in the order they were selected; sorting gives list order.
    std::sort(rows.begin(), rows.end(),
              [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    for (const QModelIndex& index : rows)
        selection.push_back({static_cast<size_t>(index.row()), model_.Row(index.row())});
    return selection;
}

std::vector<app::SelectedItem> CCVExplorerView::ItemsOf(
    const std::vector<app::SelectedRow>& selection) const {
    std::vector<app::SelectedItem> items;
    for (const app::SelectedRow& selected : selection)
        items.push_back(app::SelectedItemOf(selected.row, program_));
    return items;
}

app::MenuContext CCVExplorerView::MenuContextNow() const {
    return app::MenuContext{app_.LaunchFlags(), ClipboardHasFiles()};
}

std::string CCVExplorerView::RowBefore(const std::vector<app::SelectedRow>& selection) const {
    // For example, selected rows 4 and 7 give row 3's path; a selection starting at row 0 gives an
    // empty path.
    if (selection.empty() || selection.front().index == 0) return {};
    return model_.Row(static_cast<int>(selection.front().index) - 1).path;
}

void CCVExplorerView::SortBy(int column) {
    app::SortOrder order = model_.Order();
    order.Click(static_cast<app::Column>(column));
    model_.Sort(order);
    // The indicator follows the order the model now has.
    header()->setSortIndicator(column, order.ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
}

void CCVExplorerView::RunCommand(app::Command command, const std::vector<app::SelectedRow>& selection) {
    using app::Command;
    const std::vector<app::SelectedItem> items = ItemsOf(selection);
    switch (command) {
        case Command::kOpenEncrypted:
            commands_.Run(app::OpenEncryptedDecision(items), selection);
            break;
        case Command::kOpen:
            // Open also weighs the launch flags; opening encrypted weighs the items alone.
            commands_.Run(app::OpenDecision(items, app_.LaunchFlags()), selection);
            break;
        case Command::kEncrypt:
            commands_.Encrypt(selection);
            break;
        case Command::kDecryptToLocation: {
            std::vector<std::string> paths;
            // Decrypting needs only the selected rows' paths.
            for (const app::SelectedRow& selected : selection) paths.push_back(selected.row.path);
            commands_.DecryptToLocation(std::move(paths));
            break;
        }
        case Command::kDelete:
            commands_.Delete(selection, RowBefore(selection));
            break;
        case Command::kAddFiles:
            commands_.AddFiles();
            break;
        case Command::kAddFolders:
            commands_.AddFolders();
            break;
        case Command::kRefresh:
            Q_EMIT refreshRequested();
            break;
        case Command::kPaste:
            Paste();
            break;
        default:
            break;  // the menu bar's commands are not in the list's menus
    }
}

void CCVExplorerView::contextMenuEvent(QContextMenuEvent* event) {
    // A right click on empty space is about the folder: the selection goes and the menu is the one for none.
    if (event->reason() == QContextMenuEvent::Mouse && !indexAt(event->pos()).isValid()) clearSelection();
    const std::vector<app::SelectedRow> selection = Selection();
    QPoint at = event->globalPos();
    if (event->reason() == QContextMenuEvent::Keyboard) {
        // From the keyboard the menu opens at the first selected row; without one there is nowhere to open
        // it.
        if (selection.empty()) return;
        const QRect row = visualRect(model_.index(static_cast<int>(selection.front().index), 0));
        // An invalid rectangle leaves no place to open the menu.
        if (!row.isValid()) return;
        at = viewport()->mapToGlobal(row.bottomLeft());
    }
    const std::optional<app::Menu> menu = app::ListContextMenu(ItemsOf(selection), MenuContextNow());
    // No menu for this selection and context: nothing opens.
    if (!menu) return;
    QMenu popup(this);
    for (const app::MenuItem& item : menu->items) {
        QAction* action = popup.addAction(ToQString(item.text));
        action->setEnabled(item.enabled);
        connect(action, &QAction::triggered, this,
                [this, command = item.command, selection] { RunCommand(command, selection); });
    }
    popup.exec(at);
}

void CCVExplorerView::keyPressEvent(QKeyEvent* event) {
    // The copy key is taken here and does nothing, so the base view never acts on it.
    if (IsCopyKey(*event)) return event->accept();
    if (IsContextMenuKey(*event)) return OpenContextMenuFromKeyboard(*this);
    const std::vector<app::SelectedRow> selection = Selection();
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // Enter is consumed even with nothing selected.
            if (!selection.empty()) commands_.Run(app::EnterKeyDecision(ItemsOf(selection)), selection);
            return;
        case Qt::Key_Delete:
            // With any modifier the key goes on to the base view.
            if (event->modifiers() != Qt::NoModifier) break;  // Shift+Delete does nothing
            if (!selection.empty())
                commands_.Run(app::DeleteKeyDecision(ItemsOf(selection), app_.LaunchFlags()), selection,
                              RowBefore(selection));
            return;
        default:
            break;
    }
    QTreeView::keyPressEvent(event);
}

void CCVExplorerView::mouseDoubleClickEvent(QMouseEvent* event) {
    const QModelIndex index = indexAt(event->position().toPoint());
    // Only a left double-click on a row is decided here; anything else goes to the base view.
    if (!index.isValid() || event->button() != Qt::LeftButton) return QTreeView::mouseDoubleClickEvent(event);
    const app::SelectedRow selected{static_cast<size_t>(index.row()), model_.Row(index.row())};
    const app::Decision decision =
        app::DoubleClickDecision(app::SelectedItemOf(selected.row, program_), Exists(selected.row.path),
                                 app_.LaunchFlags(), app_.GetPolicy().encryptedNaming);
    commands_.Run(decision, {selected});
}

void CCVExplorerView::showEvent(QShowEvent* event) {
    QTreeView::showEvent(event);
    // widths_ is filled only on the first show.
    if (!widths_.empty()) return;
    // The widths are taken once, from the width the list first has, and kept for every fill; a column is
    // never narrower than its title.
    const std::array<int, app::kColumnCount> widths = app::InitialColumnWidths(viewport()->width());
    for (int column = 0; column < app::kColumnCount; ++column)
        widths_.push_back(std::max(widths[column], header()->sectionSizeHint(column)));
    for (int column = 0; column < app::kColumnCount; ++column)
        header()->resizeSection(column, widths_[column]);
}

void CCVExplorerView::resizeEvent(QResizeEvent* event) {
    QTreeView::resizeEvent(event);
    FitColumns();
}

void CCVExplorerView::focusInEvent(QFocusEvent* event) {
    QTreeView::focusInEvent(event);
    Q_EMIT focusEntered();
}

void CCVExplorerView::initViewItemOption(QStyleOptionViewItem* option) const {
    QTreeView::initViewItemOption(option);
    DrawSelectionByFocus(*this, *option);
}

void CCVExplorerView::paintEvent(QPaintEvent* event) {
    QTreeView::paintEvent(event);
    // The busy sign of a folder being listed, in place of rows that are not there yet.
    if (!filling_ || model_.rowCount() != 0) return;
    QPainter painter(viewport());
    painter.setPen(palette().color(QPalette::PlaceholderText));
    painter.drawText(viewport()->rect(), Qt::AlignCenter, Text(str::kListingFolder));
}

void CCVExplorerView::dragEnterEvent(QDragEnterEvent* event) {
    AnswerFileDrag(event, commands_.AcceptsFiles());
}

void CCVExplorerView::dragMoveEvent(QDragMoveEvent* event) {
    AnswerFileDrag(event, commands_.AcceptsFiles());
}

void CCVExplorerView::dropEvent(QDropEvent* event) {
    // Drops land in the folder shown, even while its fill is under way.
    commands_.Drop(event, shownFolder_);
}
