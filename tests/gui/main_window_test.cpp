// The main window over a fake drive: what the tree and the list show, sorting, the context menus, refresh,
// the panes' focus, and the workflows started from the window end to end.

#include <QClipboard>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QLocale>
#include <QMenu>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>
#include <numeric>

#include "gui/delete_dialog.h"
#include "gui/gui_text.h"
#include "gui/password_dialog.h"
#include "gui/secret_line_edit.h"
#include "window_run.h"

namespace {

// A right-click at the top of the list's rows.
void OpenContextMenu(CCVExplorerView& list) {
    // (4, 4) is a viewport point near the top-left corner. The event carries that local point and
    // its global screen position, as a real right-click does. Which menu appears depends on the
    // selection made beforehand, not on the row under the point: with nothing selected, the menu
    // for none is expected.
    const QPoint at(4, 4);
    // sendEvent delivers the event synchronously, so the callers read what the menu held as soon
    // as this function returns.
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, list.viewport()->mapToGlobal(at));
    QApplication::sendEvent(list.viewport(), &event);
}

// The row of the list named `name`; -1 when there is none.
int RowNamed(CCVExplorerView& list, const QString& name) {
    // A linear scan over column 0 in display order; when two rows share a name, the first one
    // wins.
    for (int row = 0; row < list.Rows().rowCount(); ++row)
        if (list.Rows().index(row, 0).data().toString() == name) return row;
    // Some callers test for -1 themselves. Cell and Select pass the result straight to index().
    return -1;
}

QString Cell(CCVExplorerView& list, const QString& name, app::Column column) {
    // The row is found by its Name text, and this column's display text is read from that row.
    return list.Rows().index(RowNamed(list, name), static_cast<int>(column)).data().toString();
}

// The names come in display order, so comparing this list also checks folders-before-files and the
// current sort.
QStringList Names(CCVExplorerView& list) {
    QStringList names;
    for (int row = 0; row < list.Rows().rowCount(); ++row)
        names << list.Rows().index(row, 0).data().toString();
    return names;
}

void Select(CCVExplorerView& list, const QStringList& names) {
    // The old selection is cleared first, so the result is exactly the named rows. An empty list
    // leaves nothing selected, and the current index is not moved.
    list.clearSelection();
    for (const QString& name : names)
        list.selectionModel()->select(list.Rows().index(RowNamed(list, name), 0),
                                      QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

// The items of the list's context menu for the current selection, as "text" or "text (off)".
QStringList ContextMenu(WindowRun& run) {
    // Disabled actions get " (off)" appended, so one string comparison checks both the texts and
    // their enabled state.
    QStringList items;
    // The handler must be registered before the right-click is sent, because the items are read
    // back as soon as OpenContextMenu returns.
    ModalScript script;
    script.On<QMenu>([&items](QMenu* menu) {
        for (const QAction* action : menu->actions())
            items << action->text() + (action->isEnabled() ? QString() : QStringLiteral(" (off)"));
        // The menu is closed after it is read, so nothing is triggered and the event delivery can
        // finish.
        menu->close();
    });
    OpenContextMenu(run.frame->List());
    return items;
}

// Opens the list's context menu and triggers its item `text`.
void TriggerContextItem(WindowRun& run, const QString& text) {
    ModalScript menuScript;
    // The text must match exactly, ampersand mnemonic included, as in "&Encrypt". Every action
    // with that text is triggered before the menu closes.
    menuScript.On<QMenu>([text](QMenu* menu) {
        for (QAction* action : menu->actions())
            if (action->text() == text) action->trigger();
        menu->close();
    });
    OpenContextMenu(run.frame->List());
}

}  // namespace

// Each slot gets a fresh WindowRun from init and loses it in cleanup. A few tests replace the run
// to start with other host settings or another command line.
class MainWindowTest : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void init() {
        // emplace builds a new run in place. If Start fails, QVERIFY fails this test before its
        // slot runs.
        run.emplace();
        QVERIFY(run->Start());
    }
    // Destroying the run after each test means no window, folder or session state reaches the next
    // one.
    void cleanup() { run.reset(); }

    void listsTheDriveWithItsEncryptedFiles() {
        // The run's password is set before the helpers below make the encrypted files.
        run->SetRunPassword();
        // 1025 bytes is one byte over 1 KB, yet the cell expected below reads "2 KB", so sizes
        // round up to whole kilobytes. The empty file still reads "0 KB".
        run->Write("a.txt", std::string(1025, 'a'));
        run->Write("empty.txt", "");
        // Native and Container return an empty string when they fail. The checks stop the test
        // before the window lists a drive without its encrypted files.
        QVERIFY(!run->Native("secret.txt", "the secret").empty());
        QVERIFY(!run->Container("report.doc", "the report").empty());
        // "sub" gets a subfolder and ".hidden" stays empty, so the tree shows both an expandable
        // and a non-expandable folder. The dot-named folder is listed too.
        QDir(QString::fromStdString(run->drive)).mkpath("sub/deeper");
        QDir(QString::fromStdString(run->drive)).mkpath(".hidden");
        QVERIFY(run->ShowWindow());

        CDirView& tree = run->frame->Tree();
        QCOMPARE(tree.topLevelItemCount(), 1);
        QTreeWidgetItem* root = tree.topLevelItem(0);
        QCOMPARE(root->text(0), QStringLiteral("drive"));
        QVERIFY(root->isExpanded());
        QStringList folders;
        for (int child = 0; child < root->childCount(); ++child) folders << root->child(child)->text(0);
        // Sorted by name with the dot-named folder first. It is not skipped as hidden.
        QCOMPARE(folders, (QStringList{".hidden", "sub"}));
        // The empty folder gets no expand arrow. "sub" shows one because it holds "deeper",
        // although its children are only listed when it is first opened.
        QCOMPARE(root->child(0)->childIndicatorPolicy(), QTreeWidgetItem::DontShowIndicator);
        QCOMPARE(root->child(1)->childIndicatorPolicy(), QTreeWidgetItem::ShowIndicator);

        CCVExplorerView& list = run->frame->List();
        // Folders come first, then files, each group by name. "carryvault" is not written by this
        // test, so it is on the drive from the run's own setup.
        QCOMPARE(Names(list), (QStringList{".hidden", "sub", "a.txt", "carryvault", "empty.txt", "report.doc",
                                           "secret.txt"}));
        QCOMPARE(Cell(list, "a.txt", app::Column::kSize), QStringLiteral("2 KB"));
        QCOMPARE(Cell(list, "empty.txt", app::Column::kSize), QStringLiteral("0 KB"));
        QCOMPARE(Cell(list, "sub", app::Column::kSize), QString());
        QCOMPARE(Cell(list, "a.txt", app::Column::kEncrypted), QStringLiteral("No"));
        QCOMPARE(Cell(list, "secret.txt", app::Column::kEncrypted), QStringLiteral("Yes"));
        // A file from the Container helper shows its own label rather than "Yes".
        QCOMPARE(Cell(list, "report.doc", app::Column::kEncrypted), QStringLiteral("TAV RS"));
        QCOMPARE(Cell(list, "sub", app::Column::kEncrypted), QString());
        // The status text is three spaces followed by the folder shown, here the drive's root.
        QCOMPARE(run->frame->StatusText(), QStringLiteral("   ") + QString::fromStdString(run->drive));

        // The lock is drawn over an encrypted file's icon: a plain and an encrypted text file differ.
        const auto iconImage = [&list](const QString& name) {
            // The decoration icon is rendered at 32×32 so that images, not icon objects, are
            // compared.
            return list.Rows()
                .index(RowNamed(list, name), 0)
                .data(Qt::DecorationRole)
                .value<QIcon>()
                .pixmap(32, 32)
                .toImage();
        };
        QVERIFY(!iconImage("a.txt").isNull());
        QVERIFY(iconImage("a.txt") != iconImage("secret.txt"));
        // Two plain text files give the same image, so the difference from secret.txt comes from
        // its encryption, not from the name or size.
        QCOMPARE(iconImage("a.txt"), iconImage("empty.txt"));
    }

    void theTreeListsFoldersAsTheyOpenAndKeepsTheShownOneAcrossARefresh() {
        run->Write("top.txt", "t");
        QDir(QString::fromStdString(run->drive)).mkpath("sub/deeper");
        run->Write("sub/deeper/inner.txt", "i");
        QVERIFY(run->ShowWindow());
        CDirView& tree = run->frame->Tree();
        QTreeWidgetItem* root = tree.topLevelItem(0);
        // "sub" is the root's only folder, so it is child 0.
        QTreeWidgetItem* sub = root->child(0);
        QCOMPARE(sub->text(0), QStringLiteral("sub"));
        QCOMPARE(sub->childCount(), 0);  // listed when first opened

        sub->setExpanded(true);
        // Opening the branch lists its folders in the background. Idle waits for that before the
        // children are counted.
        QVERIFY(run->Idle());
        QCOMPARE(sub->childCount(), 1);
        tree.setCurrentItem(sub->child(0));  // as a click does
        QVERIFY(run->Idle());
        const std::string deeper = run->drive + "/sub/deeper";
        // Selecting a tree node changes the application's current folder, the list and the status
        // text together.
        QCOMPARE(run->application->currentFolder, deeper);
        QCOMPARE(Names(run->frame->List()), QStringList{"inner.txt"});
        QCOMPARE(run->frame->StatusText(), QStringLiteral("   ") + QString::fromStdString(deeper));

        root->setExpanded(false);  // the root stays open
        QVERIFY(root->isExpanded());

        // F5 goes to the frame, not to a pane, so the refresh is handled window-wide.
        QTest::keyClick(&*run->frame, Qt::Key_F5);
        QVERIFY(run->Idle());
        QTreeWidgetItem* selected = tree.currentItem();
        QVERIFY(selected != nullptr);
        // After the refresh the same folder is current again, and its parent and the root are open
        // above it.
        QCOMPARE(selected->text(0), QStringLiteral("deeper"));
        QVERIFY(selected->parent()->isExpanded() && tree.topLevelItem(0)->isExpanded());
        QCOMPARE(Names(run->frame->List()), QStringList{"inner.txt"});
    }

    // A file opened from a file manager: the window starts in its folder, the tree on that folder, the file
    // selected.
    void aFileOnTheCommandLineStartsTheWindowWithItSelected() {
        // Start is not used here. InitInstance gets the file's path as its one argument, as a file
        // manager would pass it, and must answer kRun.
        run.reset();
        run.emplace();
        run->Write("a.txt", "a");
        QDir(QString::fromStdString(run->drive)).mkpath("sub");
        run->Write("sub/first.txt", "1");
        // Write returns the full path on disk, which is what a command line would carry.
        const std::string file = run->Write("sub/second.txt", "2");
        QVERIFY(run->application->InitInstance({file}) == app::StartResult::kRun);
        QVERIFY(run->ShowWindow());
        QCOMPARE(Names(run->frame->List()), (QStringList{"first.txt", "second.txt"}));
        const QModelIndexList selected = run->frame->List().selectionModel()->selectedRows();
        QCOMPARE(selected.size(), 1);
        QCOMPARE(selected.front().data().toString(), QStringLiteral("second.txt"));
        const QTreeWidgetItem* folder = run->frame->Tree().currentItem();
        QVERIFY(folder != nullptr);
        QCOMPARE(folder->text(0), QStringLiteral("sub"));
    }

    void headerClicksSortAndFlipTheOrder() {
        run->Write("big.txt", std::string(5000, 'b'));
        run->Write("small.txt", "s");
        run->Write("middle.txt", std::string(2000, 'm'));
        QVERIFY(run->ShowWindow());
        CCVExplorerView& list = run->frame->List();
        QHeaderView* header = list.header();
        const auto clickHeader = [header](app::Column column) {
            // The click lands 5 px inside the column's own section, away from its left edge, where
            // a press could start a resize instead of a sort.
            const int at = header->sectionViewportPosition(static_cast<int>(column)) + 5;
            QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(at, header->height() / 2));
        };
        const auto files = [&list] {
            QStringList names = Names(list);
            // Only the files written here are compared. The entry the run's setup adds is dropped.
            names.removeAll("carryvault");
            return names;
        };
        // Sizes are 1, 2000 and 5000 bytes, so ascending gives small, middle, big. A second click
        // on the same column flips the order.
        clickHeader(app::Column::kSize);
        QCOMPARE(files(), (QStringList{"small.txt", "middle.txt", "big.txt"}));
        QCOMPARE(header->sortIndicatorSection(), 1);
        QCOMPARE(header->sortIndicatorOrder(), Qt::AscendingOrder);
        clickHeader(app::Column::kSize);
        QCOMPARE(files(), (QStringList{"big.txt", "middle.txt", "small.txt"}));
        QCOMPARE(header->sortIndicatorOrder(), Qt::DescendingOrder);
        // Name order (big, middle, small) happens to equal the descending size order. The
        // indicator's section and order checks are what prove the switch to Name ascending.
        clickHeader(app::Column::kName);
        QCOMPARE(files(), (QStringList{"big.txt", "middle.txt", "small.txt"}));
        QCOMPARE(header->sortIndicatorSection(), 0);
        QCOMPARE(header->sortIndicatorOrder(), Qt::AscendingOrder);
    }

    void contextMenusFollowTheSelection() {
        run->SetRunPassword();
        run->Write("one.txt", "1");
        run->Write("two.txt", "2");
        QVERIFY(!run->Native("locked.txt", "secret").empty());
        QDir(QString::fromStdString(run->drive)).mkpath("folder");
        QVERIFY(run->ShowWindow());
        CCVExplorerView& list = run->frame->List();
        // The clipboard is emptied so that Paste shows disabled in the empty-selection case.
        QApplication::clipboard()->clear();

        // With nothing selected, the menu has folder actions. One plain file offers Decrypt only
        // as disabled, while a folder has it enabled. A lone encrypted file has no Encrypt. Any
        // multiple selection drops Open, and Decrypt is enabled only when an encrypted file is in
        // it.
        const struct {
            QStringList selection;
            QStringList menu;
        } cases[] = {
            {{}, {"Add Files", "Add Folders", "Refresh", "Paste (off)"}},
            {{"one.txt"}, {"&Open", "&Encrypt", "&Decrypt to location... (off)", "&Delete"}},
            {{"folder"}, {"&Open", "&Encrypt", "&Decrypt to location...", "&Delete"}},
            {{"locked.txt"}, {"&Open", "&Decrypt to location...", "&Delete"}},
            {{"one.txt", "locked.txt"}, {"&Encrypt", "&Decrypt to location...", "&Delete"}},
            {{"one.txt", "two.txt"}, {"&Encrypt", "&Decrypt to location... (off)", "&Delete"}},
        };
        for (const auto& expected : cases) {
            Select(list, expected.selection);
            QCOMPARE(ContextMenu(*run), expected.menu);
        }
    }

    // Shift+F10 opens the pane's menu as the Menu key does: in the list at its first selected row.
    void shiftF10OpensTheContextMenuInBothPanes() {
        run->Write("one.txt", "1");
        run->Write("two.txt", "2");
        QVERIFY(run->ShowWindow());
        CCVExplorerView& list = run->frame->List();
        // The rows are selected in reverse. Since "one.txt" sorts above "two.txt", the menu must
        // open at one.txt's row, the first in list order, not at the first one selected.
        Select(list, {"two.txt", "one.txt"});
        QStringList items;
        QPoint at;
        ModalScript script;
        script.On<QMenu>([&](QMenu* menu) {
            for (const QAction* action : menu->actions()) items << action->text();
            // The menu's top-left corner is recorded and compared with the global bottom-left
            // corner of that row's name cell.
            at = menu->pos();
            menu->close();
        });
        QTest::keyClick(&list, Qt::Key_F10, Qt::ShiftModifier);
        QCOMPARE(items, (QStringList{"&Encrypt", "&Decrypt to location...", "&Delete"}));
        const QRect first = list.visualRect(list.Rows().index(RowNamed(list, "one.txt"), 0));
        QCOMPARE(at, list.viewport()->mapToGlobal(first.bottomLeft()));

        items.clear();
        // A second handler for the tree's menu. Only a non-empty menu is required there.
        script.On<QMenu>([&](QMenu* menu) {
            for (const QAction* action : menu->actions()) items << action->text();
            menu->close();
        });
        QTest::keyClick(&run->frame->Tree(), Qt::Key_F10, Qt::ShiftModifier);
        QVERIFY(!items.isEmpty());
        QVERIFY(script.Done());
    }

    // Backspace and Alt+Up show the parent folder, never above the drive's root; the tree follows.
    void backspaceAndAltUpGoToTheParentFolder() {
        QDir(QString::fromStdString(run->drive)).mkpath("sub/deeper");
        QVERIFY(run->ShowWindow());
        // The list starts two levels down, so two steps reach the root and the last two show that
        // the root is a floor.
        run->frame->ShowFolder(run->drive + "/sub/deeper");
        QVERIFY(run->Idle());
        const struct {
            Qt::Key key;
            Qt::KeyboardModifiers modifiers;
            std::string folder;
            QString node;
        } steps[] = {{Qt::Key_Backspace, Qt::NoModifier, run->drive + "/sub", "sub"},
                     {Qt::Key_Up, Qt::AltModifier, run->drive, "drive"},
                     {Qt::Key_Backspace, Qt::NoModifier, run->drive, "drive"},
                     {Qt::Key_Up, Qt::AltModifier, run->drive, "drive"}};
        for (const auto& step : steps) {
            QTest::keyClick(&run->frame->List(), step.key, step.modifiers);
            QVERIFY(run->Idle());
            QCOMPARE(run->application->currentFolder, step.folder);
            QCOMPARE(run->frame->Tree().currentItem()->text(0), step.node);
        }
    }

    // A right click below the rows clears the selection and opens the menu for none at once.
    void aRightClickOnEmptySpaceClearsTheSelection() {
        run->Write("one.txt", "1");
        QVERIFY(run->ShowWindow());
        CCVExplorerView& list = run->frame->List();
        QApplication::clipboard()->clear();
        Select(list, {"one.txt"});
        QStringList items;
        ModalScript script;
        script.On<QMenu>([&items](QMenu* menu) {
            for (const QAction* action : menu->actions())
                items << action->text() + (action->isEnabled() ? QString() : QStringLiteral(" (off)"));
            menu->close();
        });
        // 4 px above the viewport's bottom edge. With one row, indexAt confirms that no row is
        // under the point.
        const QPoint at(4, list.viewport()->height() - 4);
        QVERIFY(!list.indexAt(at).isValid());
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, list.viewport()->mapToGlobal(at));
        QApplication::sendEvent(list.viewport(), &event);
        QCOMPARE(items, (QStringList{"Add Files", "Add Folders", "Refresh", "Paste (off)"}));
        // The right-click cleared the earlier selection as well as showing the menu for none.
        QVERIFY(list.Selection().empty());
    }

    // The copy keys leave a list of files the user copied on the clipboard, and Paste enabled.
    void copyKeysInThePanesKeepTheClipboardsFiles() {
        run->Write("one.txt", "1");
        QVERIFY(run->ShowWindow());
        // setMimeData hands the object to the clipboard, which then owns it, so it is created with
        // new and not deleted here.
        auto* files = new QMimeData;
        files->setUrls({QUrl::fromLocalFile(QString::fromStdString(run->Path("elsewhere.txt")))});
        QApplication::clipboard()->setMimeData(files);
        CCVExplorerView& list = run->frame->List();
        Select(list, {"one.txt"});
        list.setCurrentIndex(list.Rows().index(RowNamed(list, "one.txt"), 0));
        // Both copy shortcuts are tried in both panes. After each pair the clipboard must still
        // hold the file list set above.
        for (QWidget* pane : {static_cast<QWidget*>(&list), static_cast<QWidget*>(&run->frame->Tree())}) {
            QTest::keyClick(pane, Qt::Key_C, Qt::ControlModifier);
            QTest::keyClick(pane, Qt::Key_Insert, Qt::ControlModifier);
            QVERIFY(QApplication::clipboard()->mimeData()->hasUrls());
        }
        list.clearSelection();
        // With files on the clipboard and nothing selected, Paste is enabled.
        QCOMPARE(ContextMenu(*run), (QStringList{"Add Files", "Add Folders", "Refresh", "Paste"}));
        QApplication::clipboard()->clear();
    }

    // The pane with the keyboard focus draws its selection as active, the other as inactive.
    void theFocusedPaneShowsItsSelectionAsActive() {
        QDir(QString::fromStdString(run->drive)).mkpath("sub");
        QVERIFY(run->ShowWindow());
        // Keyboard focus only counts in the active window. Without this wait hasFocus could fail
        // and both panes would draw the same.
        run->frame->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&*run->frame));
        CCVExplorerView& list = run->frame->List();
        CDirView& tree = run->frame->Tree();
        Select(list, {"sub"});
        // The middle of the folder's empty Size cell: the selection's colour alone.
        const auto selectionColour = [&list] {
            const QModelIndex size =
                list.Rows().index(RowNamed(list, "sub"), static_cast<int>(app::Column::kSize));
            return list.viewport()->grab().toImage().pixelColor(list.visualRect(size).center());
        };
        list.setFocus();
        QVERIFY(list.hasFocus());
        // The same pixel is sampled twice, once with the list focused and once with the tree
        // focused, so only the focus differs between the two samples.
        const QColor focused = selectionColour();
        tree.setFocus();
        QVERIFY(tree.hasFocus());
        const QColor unfocused = selectionColour();
        // Clearly apart, not just the focused row's frame.
        QVERIFY2(qAbs(focused.lightness() - unfocused.lightness()) > 20,
                 qPrintable(focused.name() + " " + unfocused.name()));
    }

    // A wider window widens the Name column and keeps the panes' proportion.
    void theNameColumnAndThePanesFollowTheWindowsWidth() {
        run->Write("one.txt", "1");
        QVERIFY(run->ShowWindow());
        CCVExplorerView& list = run->frame->List();
        CDirView& tree = run->frame->Tree();
        // The tree's fraction of the two panes' combined width, e.g. 200 of 800 px gives 0.25. It
        // must stay within 0.01 after resizing.
        const auto share = [&] { return double(tree.width()) / (tree.width() + list.width()); };
        const auto sections = [&list] {
            QList<int> widths;
            for (int column = 0; column < app::kColumnCount; ++column)
                widths << list.header()->sectionSize(column);
            return widths;
        };
        const double before = share();
        const QList<int> widths = sections();
        // 600 px wider: the Name column must take more than 300 of them while every other column
        // keeps its width.
        run->frame->resize(run->frame->width() + 600, run->frame->height());
        QVERIFY(run->Idle());
        QVERIFY2(qAbs(share() - before) < 0.01,
                 qPrintable(QString::number(share()) + " " + QString::number(before)));
        const QList<int> wider = sections();
        QCOMPARE(wider.mid(1), widths.mid(1));
        QVERIFY(wider[0] > widths[0] + 300);
        // The column widths add up to exactly the viewport's width, so no gap or horizontal
        // overflow is left after the resize.
        QCOMPARE(std::accumulate(wider.begin(), wider.end(), 0), list.viewport()->width());
    }

    // The branches the user opened stay open when the tree is listed again.
    void theTreeKeepsItsOpenBranchesAcrossARefresh() {
        QDir(QString::fromStdString(run->drive)).mkpath("a/inner/deep");
        QDir(QString::fromStdString(run->drive)).mkpath("b/other");
        QVERIFY(run->ShowWindow());
        CDirView& tree = run->frame->Tree();
        // The node is walked down from the drive's root one name at a time. The result is nullptr
        // as soon as a name is missing or a parent is null.
        const auto node = [&tree](const QStringList& names) {
            QTreeWidgetItem* item = tree.topLevelItem(0);
            for (const QString& name : names) {
                QTreeWidgetItem* next = nullptr;
                for (int child = 0; item != nullptr && child < item->childCount(); ++child)
                    if (item->child(child)->text(0) == name) next = item->child(child);
                item = next;
            }
            return item;
        };
        // Each branch is opened and waited for before the next lookup, because its children only
        // exist once its listing has finished.
        node({"a"})->setExpanded(true);
        QVERIFY(run->Idle());
        node({"a", "inner"})->setExpanded(true);
        QVERIFY(run->Idle());
        node({"b"})->setExpanded(true);
        QVERIFY(run->Idle());
        // "b" is closed again to check that a branch the user closed is not reopened by the
        // refresh.
        node({"b"})->setExpanded(false);
        tree.setCurrentItem(tree.topLevelItem(0));  // the drive's root is shown
        QVERIFY(run->Idle());
        QTest::keyClick(&*run->frame, Qt::Key_F5);
        QVERIFY(run->Idle());
        QVERIFY(node({"a"}) != nullptr && node({"a"})->isExpanded());
        QVERIFY(node({"a", "inner"}) != nullptr && node({"a", "inner"})->isExpanded());
        // "deep" was never opened, but it exists after the refresh because its parent "inner" was
        // open and listed.
        QVERIFY(node({"a", "inner", "deep"}) != nullptr);
        QVERIFY(!node({"b"})->isExpanded());
    }

    // Date Modified keeps its short form; its tip gives the full date and time.
    void theDateCellsTipGivesTheFullDateAndTime() {
        const std::string file = run->Write("dated.txt", "d");
        // The time has non-zero minutes and seconds, so the tooltip check can tell a date-only
        // form from a full one.
        const QDateTime when(QDate(2021, 3, 5), QTime(14, 37, 52));
        {
            // setFileTime needs an open file. The scope closes it before the window lists the
            // folder.
            QFile dated(QString::fromStdString(file));
            QVERIFY(dated.open(QIODevice::ReadWrite));
            QVERIFY(dated.setFileTime(when, QFileDevice::FileModificationTime));
        }
        QVERIFY(run->ShowWindow());
        CCVExplorerView& list = run->frame->List();
        const QModelIndex date =
            list.Rows().index(RowNamed(list, "dated.txt"), static_cast<int>(app::Column::kDateModified));
        // The cell shows the short form: abbreviated month, two-digit day and year, joined by
        // hyphens.
        QCOMPARE(date.data().toString(), QStringLiteral("Mar-05-2021"));
        QCOMPARE(date.data(Qt::ToolTipRole).toString(), QLocale().toString(when, QLocale::LongFormat));
        // The long format depends on the locale, so the minutes "37" are checked as well to prove
        // that the time is present.
        QVERIFY(date.data(Qt::ToolTipRole).toString().contains(QStringLiteral("37")));
    }

    void f5ShowsWhatChangedOnDisk() {
        QVERIFY(run->ShowWindow());
        run->frame->StopFolderWatcher();  // only the key refreshes
        run->Write("later.txt", "new");
        // With the watcher stopped, the new file stays unlisted until F5.
        QCOMPARE(RowNamed(run->frame->List(), "later.txt"), -1);
        QTest::keyClick(&*run->frame, Qt::Key_F5);
        QVERIFY(run->Idle());
        QVERIFY(RowNamed(run->frame->List(), "later.txt") >= 0);
    }

    void tabMovesBetweenThePanes() {
        run->Write("first.txt", "1");
        QVERIFY(run->ShowWindow());
        run->frame->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&*run->frame));
        CDirView& tree = run->frame->Tree();
        CCVExplorerView& list = run->frame->List();
        tree.setFocus();
        QVERIFY(tree.hasFocus());
        // With no selection, Tab into the list selects its first row, index 0.
        list.clearSelection();
        QTest::keyClick(&tree, Qt::Key_Tab);
        QVERIFY(list.hasFocus());
        QCOMPARE(list.Selection().size(), size_t{1});
        QCOMPARE(list.Selection().front().index, size_t{0});
        QTest::keyClick(&list, Qt::Key_Tab);
        QVERIFY(tree.hasFocus());
    }

    void encryptsFromTheListEndToEnd() {
        const std::string plain = run->Write("notes.txt", "my notes");
        QVERIFY(run->ShowWindow());
        CCVExplorerView& list = run->frame->List();
        Select(list, {"notes.txt"});

        ModalScript script;
        // Both flags are set inside the handler while the dialog is open, and checked only after
        // the operation ends.
        bool disabledMeanwhile = false;
        bool closeIgnored = false;
        script.On<CQMTRPasswordDlg>([&](CQMTRPasswordDlg* dialog) {
            // The operation runs: the window takes no input and cannot be closed.
            disabledMeanwhile = !run->frame->centralWidget()->isEnabled();
            run->frame->close();
            // close() is attempted during the operation. The frame still being visible afterwards
            // means the close was refused.
            closeIgnored = run->frame->isVisible();
            // The password goes into both named fields. OK then starts the encryption.
            QTest::keyClicks(dialog->findChild<SecretLineEdit*>("password"),
                             QString::fromStdU16String(WindowRun::kPassword));
            QTest::keyClicks(dialog->findChild<SecretLineEdit*>("confirmation"),
                             QString::fromStdU16String(WindowRun::kPassword));
            dialog->findChild<QPushButton*>("okButton")->click();
        });
        TriggerContextItem(*run, "&Encrypt");
        QTRY_VERIFY_WITH_TIMEOUT(script.Done(), 20000);
        QVERIFY(run->Idle());
        QVERIFY(disabledMeanwhile);
        QVERIFY(closeIgnored);
        QVERIFY(run->frame->centralWidget()->isEnabled());
        // The plain file was encrypted in place and keeps its path.
        QCOMPARE(WindowRun::KindOf(plain), FileKind::kNative);
        QCOMPARE(Cell(list, "notes.txt", app::Column::kEncrypted), QStringLiteral("Yes"));
        // The selection survives the operation and still names the same path.
        QVERIFY(list.Selection().size() == 1 && list.Selection().front().row.path == plain);
    }

    void aFileDroppedFromOutsideIsEncryptedOntoTheDrive() {
        // The drive is a folder beside the source: what lies outside it counts as off the drive.
        run.emplace();
        run->host.developerFolder = true;
        QVERIFY(run->Start());
        run->SetRunPassword();
        QVERIFY(run->ShowWindow());
        const std::string outside = run->Path("outside.txt");
        std::ofstream(outside) << "from elsewhere";
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(QString::fromStdString(outside))});
        CCVExplorerView& list = run->frame->List();
        const Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction;
        // A source that only offers to move its files is refused: it would delete them.
        QDragEnterEvent moveOnly(QPoint(5, 5), Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(list.viewport(), &moveOnly);
        QVERIFY(!moveOnly.isAccepted());

        // Whatever keys are held, the drag is answered with the copy effect.
        for (const Qt::KeyboardModifiers keys :
             {Qt::KeyboardModifiers(Qt::NoModifier), Qt::KeyboardModifiers(Qt::ControlModifier)}) {
            QDragEnterEvent enter(QPoint(5, 5), actions, &data, Qt::LeftButton, keys);
            // Each enter proposes a move. Whatever the modifiers, the list must change the answer
            // to a copy.
            enter.setDropAction(Qt::MoveAction);
            QApplication::sendEvent(list.viewport(), &enter);
            QVERIFY(enter.isAccepted());
            QCOMPARE(enter.dropAction(), Qt::CopyAction);
        }
        QDropEvent drop(QPointF(5, 5), actions, &data, Qt::LeftButton, Qt::NoModifier);
        drop.setDropAction(Qt::MoveAction);
        // No handlers are registered. The script only collects the messages shown during the drop.
        ModalScript script;
        QApplication::sendEvent(list.viewport(), &drop);
        QCOMPARE(drop.dropAction(), Qt::CopyAction);  // the source keeps its file
        QVERIFY(run->Idle());
        // Exactly one message appears, and any others are printed joined by "|" if the count
        // differs.
        QVERIFY2(script.messages.size() == 1,
                 qPrintable(QStringList(script.messages.begin(), script.messages.end()).join("|")));
        // The source outside the drive keeps its plain content, and the copy on the drive is
        // encrypted.
        QCOMPARE(WindowRun::Read(outside), std::string("from elsewhere"));
        QCOMPARE(WindowRun::KindOf(run->drive + "/outside.txt"), FileKind::kNative);
        QCOMPARE(Cell(list, "outside.txt", app::Column::kEncrypted), QStringLiteral("Yes"));
    }

    void onACdDvdTheListAndTheTreeBothRefusePastesAndDrops() {
        run.emplace();
        // The run starts as if launched from optical media.
        run->host.flags = kLaunchOptical;
        QVERIFY(run->Start());
        QVERIFY(run->ShowWindow());
        const std::string outside = run->Path("outside.txt");
        std::ofstream(outside) << "from elsewhere";
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(QString::fromStdString(outside))});
        // The clipboard gets its own copy of the URLs, because it takes ownership of what it is
        // given, while the stack object serves the drags.
        auto* clipboard = new QMimeData;
        clipboard->setUrls(data.urls());
        QApplication::clipboard()->setMimeData(clipboard);

        ModalScript script;
        CCVExplorerView& list = run->frame->List();
        CDirView& tree = run->frame->Tree();
        // A drag is refused by the list's viewport and by the tree's.
        for (QWidget* view : {list.viewport(), tree.viewport()}) {
            QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(view, &enter);
            QVERIFY(!enter.isAccepted());
        }
        // Paste is called directly, bypassing any disabled menu item. Nothing may be written and
        // no message shown.
        list.Paste();
        tree.Paste();
        QVERIFY(run->Idle());
        QVERIFY2(script.messages.empty(),
                 qPrintable(QStringList(script.messages.begin(), script.messages.end()).join("|")));
        QVERIFY(!QFileInfo::exists(QString::fromStdString(run->drive + "/outside.txt")));
        QApplication::clipboard()->clear();
    }

    void decryptsToALocationAfterTheOverwriteQuestion() {
        run->SetRunPassword();
        QVERIFY(!run->Native("secret.txt", "the secret").empty());
        const QString destination = QString::fromStdString(run->Path("out"));
        QDir().mkpath(destination);
        // A 3-byte "old" file at the destination triggers the overwrite question. Its size
        // reappears in the question's text.
        std::ofstream((destination + "/secret.txt").toStdString()) << "old";
        QVERIFY(run->ShowWindow());
        Select(run->frame->List(), {"secret.txt"});

        ModalScript script;
        QString question;
        QString pickerTitle;
        script.On<QFileDialog>([&destination, &pickerTitle](QFileDialog* picker) {
            pickerTitle = picker->windowTitle();
            picker->setDirectory(destination);
            // accept is queued so that it runs from the dialog's own event loop after this handler
            // has returned.
            QMetaObject::invokeMethod(picker, "accept", Qt::QueuedConnection);
        });
        script.On<CDeleteDlg>([&question](CDeleteDlg* dialog) {
            question = dialog->findChild<QLabel*>("text")->text();
            // "yesButton" allows the overwrite, so the destination ends with the decrypted
            // content.
            dialog->findChild<QPushButton*>("yesButton")->click();
        });
        TriggerContextItem(*run, "&Decrypt to location...");
        QTRY_VERIFY_WITH_TIMEOUT(script.Done(), 20000);
        QVERIFY(run->Idle());
        // The title's control characters show as a separator, not as boxes.
        QCOMPARE(pickerTitle,
                 QStringLiteral("Carryvault \u2014 Please select a location to decrypt file/folder"));
        // The file it would replace is named, beside the drive's file.
        QVERIFY2(question.startsWith(u'"' + destination + QStringLiteral("/secret.txt\" already exists.")),
                 qPrintable(question));
        QVERIFY2(question.contains(QStringLiteral("The file there now: 3 bytes, modified ")),
                 qPrintable(question));
        QCOMPARE(WindowRun::Read((destination + "/secret.txt").toStdString()), std::string("the secret"));
        // The chosen folder is remembered as the last decrypt location.
        QCOMPARE(run->application->lastDecryptLocation, destination.toStdString());
    }

    // A file still open when the window closes is named, and the user chooses: wait (the window stays and its
    // changes go on reaching the drive) or close after a last write-back.
    void closingWithFilesStillOpenAsksToWaitOrToCloseAfterALastWriteBack() {
        run->SetRunPassword();
        const std::string notes = run->Write("notes.txt", "first");
        QVERIFY(run->ShowWindow());
        CCVExplorerView& list = run->frame->List();
        // Opened with tracking, as a double-click does.
        const QRect row = list.visualRect(list.Rows().index(RowNamed(list, "notes.txt"), 0));
        // A double-click opens the file with tracking. run->opened records it.
        QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, row.center());
        QVERIFY(run->Idle());
        QCOMPARE(run->opened, std::vector<std::string>{notes});
        // An untracked copy that an application (here a child process) still holds open.
        const std::string copy = run->application->Temporary().path() + "/held.txt";
        std::ofstream(copy) << "plain copy";
        QProcess holder;
        // sleep keeps the copy open as its standard input for 60 seconds, so the copy counts as
        // held.
        holder.setStandardInputFile(QString::fromStdString(copy));
        holder.start(QStringLiteral("sleep"), {QStringLiteral("60")});
        QVERIFY(holder.waitForStarted());

        QSignalSpy ended(&*run->frame, &CMainFrame::sessionEnded);
        QString question;
        {
            ModalScript script;
            script.On<CDeleteDlg>([&question](CDeleteDlg* dialog) {
                question = dialog->findChild<QLabel*>("text")->text();
                // "noButton" chooses to wait: the window stays, sessionEnded is not emitted, and
                // the held copy is left in place.
                dialog->findChild<QPushButton*>("noButton")->click();
            });
            run->frame->close();
            QTRY_VERIFY_WITH_TIMEOUT(script.Done(), 20000);
        }
        QVERIFY(question.contains(QString::fromStdString(notes)));
        QVERIFY(question.contains(QStringLiteral("held.txt")));
        QVERIFY(run->Idle());
        QVERIFY(run->frame->isVisible());
        QCOMPARE(ended.count(), 0);
        QVERIFY(QFileInfo::exists(QString::fromStdString(copy)));

        // Saved by its application, then closed anyway: the change reaches the drive before the session ends.
        std::ofstream(notes) << "second";
        ModalScript script;
        script.On<CDeleteDlg>(
            [](CDeleteDlg* dialog) { dialog->findChild<QPushButton*>("yesButton")->click(); });
        run->frame->close();
        QVERIFY(ended.wait(20000));
        holder.kill();
        holder.waitForFinished();
        // The saved change was written back encrypted, and the held copy was removed even though
        // it had been open.
        QCOMPARE(WindowRun::KindOf(notes), FileKind::kNative);
        QVERIFY(!QFileInfo::exists(QString::fromStdString(copy)));
    }

    // The drive removed while a dialog waits for an answer: every dialog closes, the operation's question is
    // answered as cancelled, and the run ends at once, without a word, with exit code 0.
    void removingTheDriveWhileADialogIsOpenEndsTheRunAtOnce() {
        const struct {
            const char* what;
            Qt::Key key;  // pressed on the selected file; 0: Encrypt from its context menu
        } cases[] = {{"the password dialog", Qt::Key(0)}, {"the delete question", Qt::Key_Delete}};
        for (const auto& c : cases) {
            run.emplace();
            QVERIFY(run->Start());
            const std::string file = run->Write("file.txt", "x");
            QVERIFY(run->ShowWindow());
            Select(run->frame->List(), {"file.txt"});
            QSignalSpy ended(&*run->frame, &CMainFrame::sessionEnded);
            ModalScript script;
            bool removed = false;
            // Any dialog of either case triggers the removal while it still waits for an answer.
            script.On<QDialog>([this, &removed](QDialog*) {
                run->frame->Removal().DriveRemoved();
                removed = true;
            });
            if (c.key == 0) {
                TriggerContextItem(*run, "&Encrypt");
            } else {
                QTest::keyClick(&run->frame->List(), c.key);
            }
            QVERIFY2(ended.wait(5000), c.what);
            QVERIFY2(removed, c.what);
            // The first argument of the first sessionEnded emission is the exit code.
            QCOMPARE(ended.front().front().toInt(), 0);
            QVERIFY2(script.messages.empty(),
                     qPrintable(QStringList(script.messages.begin(), script.messages.end()).join("|")));
            QCOMPARE(QApplication::activeModalWidget(), nullptr);
            QVERIFY(!run->frame->isVisible());
            // The file is unchanged, because the pending operation was cancelled, not run.
            QCOMPARE(WindowRun::Read(file), std::string("x"));
        }
    }

    // Another folder chosen: the old folder's rows go at once, the list says it is being listed.
    void anotherFolderClearsTheListAtOnce() {
        run->Write("top.txt", "t");
        QDir(QString::fromStdString(run->drive)).mkpath("sub");
        run->Write("sub/inner.txt", "i");
        QVERIFY(run->ShowWindow());
        CCVExplorerView& list = run->frame->List();
        QVERIFY(RowNamed(list, "top.txt") >= 0);
        // Right after ShowFolder, before any event processing, the list is already empty and the
        // status names the new folder.
        run->frame->ShowFolder(run->drive + "/sub");
        QCOMPARE(list.Rows().rowCount(), 0);
        QCOMPARE(run->frame->StatusText(),
                 QStringLiteral("   ") + QString::fromStdString(run->drive + "/sub"));
        QVERIFY(run->Idle());
        QCOMPARE(Names(list), QStringList{"inner.txt"});
    }

    // The rows an operation changed show what it did as it ends, not once a long listing of their folder is
    // done.
    void anEncryptionShowsItsRowsAsItEnds() {
        run->SetRunPassword();
        // 3000 empty files make the folder's listing long enough to still be running when the
        // encryption ends.
        for (int file = 0; file < 3000; ++file) run->Write("many" + std::to_string(file), "");
        const std::string notes = run->Write("notes.txt", "my notes");
        QVERIFY(run->ShowWindow());
        CCVExplorerView& list = run->frame->List();
        Select(list, {"notes.txt"});
        QSignalSpy filled(&list, &CCVExplorerView::filled);
        ModalScript script;  // answers the run's closing summary
        TriggerContextItem(*run, "&Encrypt");
        QTRY_COMPARE_WITH_TIMEOUT(Cell(list, "notes.txt", app::Column::kEncrypted), QStringLiteral("Yes"),
                                  20000);
        // The row showed "Yes" while filled had not yet been emitted, so the change did not wait
        // for the listing.
        QCOMPARE(filled.count(), 0);  // the folder's listing was still under way
        QCOMPARE(WindowRun::KindOf(notes), FileKind::kNative);
        QVERIFY(run->Idle());
        QCOMPARE(Cell(list, "notes.txt", app::Column::kEncrypted), QStringLiteral("Yes"));
    }

    void closingTheWindowEndsTheSessionWithTheCopiesWiped() {
        QVERIFY(run->ShowWindow());
        // A file in the temporary folder stands for a plain copy left by the session.
        const std::string copy = run->application->Temporary().path() + "/left-over.txt";
        std::ofstream(copy) << "plain copy";
        QSignalSpy ended(&*run->frame, &CMainFrame::sessionEnded);
        run->frame->close();
        QVERIFY(ended.wait(20000));
        QCOMPARE(ended.front().front().toInt(), 0);
        QVERIFY(!run->frame->isVisible());
        // Ending the session empties the temporary folder and stops the folder watcher.
        QVERIFY(run->application->Temporary().IsEmpty());
        QVERIFY(!run->frame->FolderWatcherRunning());
    }

    void removingTheDriveEndsTheRunAndClearsTheViews() {
        run->Write("file.txt", "x");
        QVERIFY(run->ShowWindow());
        QVERIFY(run->frame->List().Rows().rowCount() > 0);
        QSignalSpy ended(&*run->frame, &CMainFrame::sessionEnded);
        // The removal is signalled directly. The session ends with code 0 and both views are
        // emptied.
        run->frame->Removal().DriveRemoved();
        QVERIFY(ended.wait(20000));
        QCOMPARE(ended.front().front().toInt(), 0);
        QCOMPARE(run->frame->Tree().topLevelItemCount(), 0);
        QCOMPARE(run->frame->List().Rows().rowCount(), 0);
        QVERIFY(!run->frame->isVisible());
    }

  private:
    // An optional, so init can build a new run for each test and cleanup can destroy it.
    std::optional<WindowRun> run;
};

QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
