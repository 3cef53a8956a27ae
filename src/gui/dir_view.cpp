/*
 * Shows the drive's folders as a tree that is filled lazily. Populate asks the FolderLoader for
 * every level from the drive root down to a folder, and Rebuild turns the answer into nodes,
 * recorded by path in `nodes_`. Deeper levels are listed only when a node is first expanded. The
 * paths of open branches stay in `expanded_` across rebuilds, and `populating_` keeps folderChosen
 * quiet while the code itself clears, expands or selects nodes. The context menu, the Delete key,
 * paste and drops hand a folder or the drive root on to ExplorerCommands.
 */
#include "gui/dir_view.h"

#include <QContextMenuEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QMenu>
#include <utility>

#include "container/path_names.h"
#include "gui/file_lists.h"
#include "gui/gui_text.h"
#include "gui/pane_keys.h"

namespace {

// Each node keeps its folder's path under this role as a QString from PathToQString; PathOf
// converts it back.
constexpr int kPathRole = Qt::UserRole;
constexpr int kListedRole = Qt::UserRole + 1;  // the node's children have been listed

std::string PathOf(const QTreeWidgetItem* node) {
    return QStringToPath(node->data(0, kPathRole).toString());
}

}  // namespace

CDirView::CDirView(app::CCVExplorerApp& app, FolderLoader& loader, FileIcons& icons,
                   ExplorerCommands& commands, QString driveName, QWidget* parent)
    : QTreeWidget(parent),
      app_(app),
      loader_(loader),
      icons_(icons),
      commands_(commands),
      driveName_(std::move(driveName)) {
    setObjectName("folderTree");
    setAccessibleName(Text(str::kFoldersPane));
    setHeaderHidden(true);
    setColumnCount(1);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Drops must be enabled on the viewport as well, since that is where an item view's drag
    // events arrive; dragging out of the tree stays off.
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setDropIndicatorShown(false);
    setDragEnabled(false);
    // The single column widens to fit its content instead of stretching, so long folder names
    // scroll sideways.
    header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    header()->setStretchLastSection(false);
    connect(this, &QTreeWidget::itemExpanded, this, &CDirView::OnExpanded);
    connect(this, &QTreeWidget::itemCollapsed, this, &CDirView::OnCollapsed);
    connect(this, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* node) { OnCurrentChanged(node); });
    ShowFocusInSelection(*this);
}

void CDirView::Populate(const std::string& folder) {
    // Set before the listing starts, so that a Select arriving meanwhile knows a rebuild is
    // pending and for which folder; the callback clears it before rebuilding.
    rebuildTarget_ = folder;
    loader_.ListTreePath(app_.DriveRoot(), folder,
                         [this, folder](std::vector<FolderLoader::TreeLevel> levels) {
                             rebuildTarget_.reset();
                             Rebuild(levels, folder);
                         });
}

void CDirView::Rebuild(const std::vector<FolderLoader::TreeLevel>& levels, const std::string& folder) {
    // Held for the whole rebuild: clearing, adding, expanding and selecting nodes all fire the
    // tree's signals, and none of them may emit folderChosen.
    populating_ = true;
    clear();
    nodes_.clear();
    root_ = nullptr;
    // The first level is the drive root's. Without it the user sees an internal error and the tree
    // stays empty, yet populated is still emitted.
    if (levels.empty() || levels.front().status != kTkOk) {
        populating_ = false;
        app_.UserInterface().ShowMessage(str::kInternalError);
        Q_EMIT populated();
        return;
    }
    const std::string& drive = app_.DriveRoot();
    root_ = new QTreeWidgetItem(this, {driveName_});
    root_->setIcon(0, icons_.DriveIcon());
    root_->setData(0, kPathRole, PathToQString(drive));
    root_->setToolTip(0, PathToQString(drive));
    nodes_[drive] = root_;
    // A level is added only when its folder is already a node, so levels that arrive root first
    // build down the path. A level that failed is skipped, and its node stays unlisted.
    for (const FolderLoader::TreeLevel& level : levels)
        if (QTreeWidgetItem* node = NodeOf(level.folder); node != nullptr && level.status == kTkOk)
            AddChildren(node, level);
    // Expanded only after every level is added, so OnExpanded finds these nodes listed and starts
    // no new listing.
    for (const FolderLoader::TreeLevel& level : levels)
        if (QTreeWidgetItem* node = NodeOf(level.folder)) node->setExpanded(true);
    // Loops over a copy, because each setExpanded runs OnExpanded, which inserts into `expanded_`.
    // Folders not yet in the tree are skipped; AddChildren reopens them once their parent is
    // listed.
    for (const std::string& open : std::set(expanded_))
        if (QTreeWidgetItem* node = NodeOf(open)) node->setExpanded(true);
    QTreeWidgetItem* selected = NodeOf(folder);
    // When `folder` did not come back in the levels, the root is selected instead.
    setCurrentItem(selected != nullptr ? selected : root_);
    populating_ = false;
    Q_EMIT populated();
}

void CDirView::AddChildren(QTreeWidgetItem* node, const FolderLoader::TreeLevel& level) {
    // Marking the node listed stops a later expansion, or a listing of it that arrives late, from
    // adding its children a second time.
    node->setData(0, kListedRole, true);
    // Replaces any children the node had: takeChildren detaches them and qDeleteAll frees them.
    qDeleteAll(node->takeChildren());
    for (const app::TreeFolder& folder : level.folders) {
        auto* child = new QTreeWidgetItem(node, {ToQString(folder.name)});
        child->setIcon(0, icons_.FolderIcon());
        child->setData(0, kPathRole, PathToQString(folder.path));
        // Shows an expand button before the children are known, going by the listing's
        // hasSubfolders flag.
        child->setChildIndicatorPolicy(folder.hasSubfolders ? QTreeWidgetItem::ShowIndicator
                                                            : QTreeWidgetItem::DontShowIndicator);
        nodes_[folder.path] = child;
    }
    // A branch that was open before the tree was listed again opens again, listing its own children.
    const bool populating = std::exchange(populating_, true);
    for (const app::TreeFolder& folder : level.folders)
        if (expanded_.contains(folder.path)) nodes_[folder.path]->setExpanded(true);
    populating_ = populating;
    // A folder without subfolders has no expand button.
    if (level.folders.empty()) node->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicator);
}

QTreeWidgetItem* CDirView::NodeOf(const std::string& folder) const {
    const auto found = nodes_.find(folder);
    return found == nodes_.end() ? nullptr : found->second;
}

void CDirView::Select(const std::string& folder) {
    // A rebuild under way selects its folder itself; the tree is listed again only for another folder.
    if (rebuildTarget_) {
        if (*rebuildTarget_ != folder) Populate(folder);
        return;
    }
    QTreeWidgetItem* node = NodeOf(folder);
    // A folder not yet in the tree causes the whole path to be listed again from the root.
    if (node == nullptr) return Populate(folder);
    populating_ = true;
    // Every ancestor is already listed, since the node hangs beneath it, so these expansions start
    // no listing.
    for (QTreeWidgetItem* parent = node->parent(); parent != nullptr; parent = parent->parent())
        parent->setExpanded(true);
    setCurrentItem(node);
    scrollToItem(node);
    populating_ = false;
}

void CDirView::Release() {
    // Flagged so clear() emits no folderChosen. Unlike Rebuild, this also forgets the open
    // branches.
    populating_ = true;
    clear();
    nodes_.clear();
    expanded_.clear();
    root_ = nullptr;
    populating_ = false;
}

void CDirView::OnExpanded(QTreeWidgetItem* node) {
    const std::string folder = PathOf(node);
    // Recorded whether the user or the code opened the branch, so that a rebuild opens it again.
    expanded_.insert(folder);
    if (!node->data(0, kListedRole).toBool()) {
        // The callback captures the path rather than the node, because a rebuild may delete the
        // node before the listing comes back.
        loader_.ListChildren(folder, [this, folder](FolderLoader::TreeLevel level) {
            // The tree may have been rebuilt while the folder was listed, and the new node listed with it.
            if (QTreeWidgetItem* current = NodeOf(folder);
                current != nullptr && level.status == kTkOk && !current->data(0, kListedRole).toBool())
                AddChildren(current, level);
        });
    }
    // Expanding counts as choosing the folder only when the user did it.
    if (!populating_) Q_EMIT folderChosen(PathToQString(folder));
}

void CDirView::OnCollapsed(QTreeWidgetItem* node) {
    // Any node other than the root just forgets its open state, so a rebuild leaves it closed.
    if (node != root_) {
        expanded_.erase(PathOf(node));
        return;
    }
    // The root stays expanded.
    populating_ = true;
    root_->setExpanded(true);
    populating_ = false;
    if (app_.currentFolder == app_.DriveRoot()) Q_EMIT folderChosen(PathToQString(app_.DriveRoot()));
}

void CDirView::OnCurrentChanged(QTreeWidgetItem* node) {
    // Skips the changes made by Rebuild, Select and Release, and the null current item left by
    // clear().
    if (populating_ || node == nullptr) return;
    Q_EMIT folderChosen(PathToQString(PathOf(node)));
}

void CDirView::RunCommand(app::Command command, const std::string& folder) {
    using app::Command;
    switch (command) {
        case Command::kOpen: {
            app::SelectedRow context;
            context.row.path = folder;
            // The node carries only its path, so IsFolder on that path decides between folder and
            // file.
            context.row.entry = IsFolder(folder) ? app::EntryKind::kFolder : app::EntryKind::kFile;
            commands_.Run(app::TreeOpenDecision(context.row.IsFolder()), {context});
            break;
        }
        case Command::kEncrypt:
            commands_.EncryptFolder(folder);
            break;
        case Command::kDecryptToLocation:
            commands_.DecryptFolderToLocation(folder);
            break;
        case Command::kDelete:
            commands_.DeleteFolder(folder);
            break;
        default:
            break;
    }
}

void CDirView::contextMenuEvent(QContextMenuEvent* event) {
    // A mouse request targets the node under the pointer and makes it current. A keyboard request,
    // or a click on empty space, uses the current node.
    QTreeWidgetItem* node = event->reason() == QContextMenuEvent::Mouse ? itemAt(event->pos()) : nullptr;
    if (node != nullptr) setCurrentItem(node);
    node = currentItem();
    if (node == nullptr) return;
    const std::string folder = PathOf(node);
    const app::Menu menu = app::TreeContextMenu(app::MenuContext{app_.LaunchFlags(), ClipboardHasFiles()},
                                                folder == app_.DriveRoot());
    QMenu popup(this);
    for (const app::MenuItem& item : menu.items) {
        QAction* action = popup.addAction(ToQString(item.text));
        action->setEnabled(item.enabled);
        connect(action, &QAction::triggered, this,
                [this, command = item.command, folder] { RunCommand(command, folder); });
    }
    // From the keyboard, the menu opens at the bottom-left corner of the node's row, mapped from
    // viewport to screen coordinates.
    const QPoint at = event->reason() == QContextMenuEvent::Mouse
                          ? event->globalPos()
                          : viewport()->mapToGlobal(visualItemRect(node).bottomLeft());
    // exec blocks until the menu closes; `popup` and its actions are destroyed when this method
    // returns.
    popup.exec(at);
}

void CDirView::DeleteSelected() {
    const QTreeWidgetItem* node = currentItem();
    if (node == nullptr) return;
    app::SelectedRow context;
    context.row.path = PathOf(node);
    commands_.Run(app::TreeDeleteKeyDecision(app_.LaunchFlags(), IsFolder(context.row.path)), {context});
}

void CDirView::keyPressEvent(QKeyEvent* event) {
    // The copy key is accepted and does nothing, so it is not handed on to QTreeWidget.
    if (IsCopyKey(*event)) return event->accept();
    if (IsContextMenuKey(*event)) return OpenContextMenuFromKeyboard(*this);
    // Delete with any modifier held falls through to QTreeWidget.
    if (event->key() == Qt::Key_Delete && event->modifiers() == Qt::NoModifier) return DeleteSelected();
    QTreeWidget::keyPressEvent(event);
}

void CDirView::initViewItemOption(QStyleOptionViewItem* option) const {
    QTreeWidget::initViewItemOption(option);
    DrawSelectionByFocus(*this, *option);
}

void CDirView::focusInEvent(QFocusEvent* event) {
    QTreeWidget::focusInEvent(event);
    Q_EMIT focusEntered();
}

void CDirView::Paste() {
    // Paste always targets the drive root, whichever node is current.
    commands_.Paste(app_.DriveRoot());
}

void CDirView::dragEnterEvent(QDragEnterEvent* event) {
    // A drag is accepted or refused according to whether the commands can take files, both when it
    // enters and on every move.
    AnswerFileDrag(event, commands_.AcceptsFiles());
}

void CDirView::dragMoveEvent(QDragMoveEvent* event) {
    AnswerFileDrag(event, commands_.AcceptsFiles());
}

void CDirView::dropEvent(QDropEvent* event) {
    // Like paste, a drop goes to the drive root, not to the node under the pointer.
    commands_.Drop(event, app_.DriveRoot());
}
