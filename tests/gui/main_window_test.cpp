// The main window over a fake drive: what the tree and the list show, sorting, the context menus, refresh,
// the panes' focus, and the workflows started from the window end to end.

#include <QClipboard>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

#include "gui/delete_dialog.h"
#include "gui/gui_text.h"
#include "gui/password_dialog.h"
#include "gui/secret_line_edit.h"
#include "window_run.h"

namespace {

// A right-click at the top of the list's rows.
void OpenContextMenu(CCVExplorerView& list) {
    const QPoint at(4, 4);
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, list.viewport()->mapToGlobal(at));
    QApplication::sendEvent(list.viewport(), &event);
}

// The row of the list named `name`; -1 when there is none.
int RowNamed(CCVExplorerView& list, const QString& name) {
    for (int row = 0; row < list.Rows().rowCount(); ++row)
        if (list.Rows().index(row, 0).data().toString() == name) return row;
    return -1;
}

QString Cell(CCVExplorerView& list, const QString& name, app::Column column) {
    return list.Rows().index(RowNamed(list, name), static_cast<int>(column)).data().toString();
}

QStringList Names(CCVExplorerView& list) {
    QStringList names;
    for (int row = 0; row < list.Rows().rowCount(); ++row)
        names << list.Rows().index(row, 0).data().toString();
    return names;
}

void Select(CCVExplorerView& list, const QStringList& names) {
    list.clearSelection();
    for (const QString& name : names)
        list.selectionModel()->select(list.Rows().index(RowNamed(list, name), 0),
                                      QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

// The items of the list's context menu for the current selection, as "text" or "text (off)".
QStringList ContextMenu(WindowRun& run) {
    QStringList items;
    ModalScript script;
    script.On<QMenu>([&items](QMenu* menu) {
        for (const QAction* action : menu->actions())
            items << action->text() + (action->isEnabled() ? QString() : QStringLiteral(" (off)"));
        menu->close();
    });
    OpenContextMenu(run.frame->List());
    return items;
}

// Opens the list's context menu and triggers its item `text`.
void TriggerContextItem(WindowRun& run, const QString& text) {
    ModalScript menuScript;
    menuScript.On<QMenu>([text](QMenu* menu) {
        for (QAction* action : menu->actions())
            if (action->text() == text) action->trigger();
        menu->close();
    });
    OpenContextMenu(run.frame->List());
}

}  // namespace

class MainWindowTest : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void init() {
        run.emplace();
        QVERIFY(run->Start());
    }
    void cleanup() { run.reset(); }

    void listsTheDriveWithItsEncryptedFiles() {
        run->SetRunPassword();
        run->Write("a.txt", std::string(1025, 'a'));
        run->Write("empty.txt", "");
        QVERIFY(!run->Native("secret.txt", "the secret").empty());
        QVERIFY(!run->Container("report.doc", "the report").empty());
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
        QCOMPARE(folders, (QStringList{".hidden", "sub"}));
        QCOMPARE(root->child(0)->childIndicatorPolicy(), QTreeWidgetItem::DontShowIndicator);
        QCOMPARE(root->child(1)->childIndicatorPolicy(), QTreeWidgetItem::ShowIndicator);

        CCVExplorerView& list = run->frame->List();
        QCOMPARE(Names(list), (QStringList{".hidden", "sub", "a.txt", "carryvault", "empty.txt", "report.doc",
                                           "secret.txt"}));
        QCOMPARE(Cell(list, "a.txt", app::Column::kSize), QStringLiteral("2 KB"));
        QCOMPARE(Cell(list, "empty.txt", app::Column::kSize), QStringLiteral("0 KB"));
        QCOMPARE(Cell(list, "sub", app::Column::kSize), QString());
        QCOMPARE(Cell(list, "a.txt", app::Column::kEncrypted), QStringLiteral("No"));
        QCOMPARE(Cell(list, "secret.txt", app::Column::kEncrypted), QStringLiteral("Yes"));
        QCOMPARE(Cell(list, "report.doc", app::Column::kEncrypted), QStringLiteral("TAV RS"));
        QCOMPARE(Cell(list, "sub", app::Column::kEncrypted), QString());
        QCOMPARE(run->frame->StatusText(), QStringLiteral("   ") + QString::fromStdString(run->drive));

        // The lock is drawn over an encrypted file's icon: a plain and an encrypted text file differ.
        const auto iconImage = [&list](const QString& name) {
            return list.Rows()
                .index(RowNamed(list, name), 0)
                .data(Qt::DecorationRole)
                .value<QIcon>()
                .pixmap(32, 32)
                .toImage();
        };
        QVERIFY(!iconImage("a.txt").isNull());
        QVERIFY(iconImage("a.txt") != iconImage("secret.txt"));
        QCOMPARE(iconImage("a.txt"), iconImage("empty.txt"));
    }

    void theTreeListsFoldersAsTheyOpenAndKeepsTheShownOneAcrossARefresh() {
        run->Write("top.txt", "t");
        QDir(QString::fromStdString(run->drive)).mkpath("sub/deeper");
        run->Write("sub/deeper/inner.txt", "i");
        QVERIFY(run->ShowWindow());
        CDirView& tree = run->frame->Tree();
        QTreeWidgetItem* root = tree.topLevelItem(0);
        QTreeWidgetItem* sub = root->child(0);
        QCOMPARE(sub->text(0), QStringLiteral("sub"));
        QCOMPARE(sub->childCount(), 0);  // listed when first opened

        sub->setExpanded(true);
        QVERIFY(run->Idle());
        QCOMPARE(sub->childCount(), 1);
        tree.setCurrentItem(sub->child(0));  // as a click does
        QVERIFY(run->Idle());
        const std::string deeper = run->drive + "/sub/deeper";
        QCOMPARE(run->application->currentFolder, deeper);
        QCOMPARE(Names(run->frame->List()), QStringList{"inner.txt"});
        QCOMPARE(run->frame->StatusText(), QStringLiteral("   ") + QString::fromStdString(deeper));

        root->setExpanded(false);  // the root stays open
        QVERIFY(root->isExpanded());

        QTest::keyClick(&*run->frame, Qt::Key_F5);
        QVERIFY(run->Idle());
        QTreeWidgetItem* selected = tree.currentItem();
        QVERIFY(selected != nullptr);
        QCOMPARE(selected->text(0), QStringLiteral("deeper"));
        QVERIFY(selected->parent()->isExpanded() && tree.topLevelItem(0)->isExpanded());
        QCOMPARE(Names(run->frame->List()), QStringList{"inner.txt"});
    }

    void headerClicksSortAndFlipTheOrder() {
        run->Write("big.txt", std::string(5000, 'b'));
        run->Write("small.txt", "s");
        run->Write("middle.txt", std::string(2000, 'm'));
        QVERIFY(run->ShowWindow());
        CCVExplorerView& list = run->frame->List();
        QHeaderView* header = list.header();
        const auto clickHeader = [header](app::Column column) {
            const int at = header->sectionViewportPosition(static_cast<int>(column)) + 5;
            QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(at, header->height() / 2));
        };
        const auto files = [&list] {
            QStringList names = Names(list);
            names.removeAll("carryvault");
            return names;
        };
        clickHeader(app::Column::kSize);
        QCOMPARE(files(), (QStringList{"small.txt", "middle.txt", "big.txt"}));
        QCOMPARE(header->sortIndicatorSection(), 1);
        QCOMPARE(header->sortIndicatorOrder(), Qt::AscendingOrder);
        clickHeader(app::Column::kSize);
        QCOMPARE(files(), (QStringList{"big.txt", "middle.txt", "small.txt"}));
        QCOMPARE(header->sortIndicatorOrder(), Qt::DescendingOrder);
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
        QApplication::clipboard()->clear();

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

    void f5ShowsWhatChangedOnDisk() {
        QVERIFY(run->ShowWindow());
        run->frame->StopFolderWatcher();  // only the key refreshes
        run->Write("later.txt", "new");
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
        bool disabledMeanwhile = false;
        bool closeIgnored = false;
        script.On<CQMTRPasswordDlg>([&](CQMTRPasswordDlg* dialog) {
            // The operation runs: the window takes no input and cannot be closed.
            disabledMeanwhile = !run->frame->centralWidget()->isEnabled();
            run->frame->close();
            closeIgnored = run->frame->isVisible();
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
        QCOMPARE(WindowRun::KindOf(plain), FileKind::kNative);
        QCOMPARE(Cell(list, "notes.txt", app::Column::kEncrypted), QStringLiteral("Yes"));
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
        // With Ctrl held the drop has the copy effect, which copies nothing.
        QDropEvent copyEffect(QPointF(5, 5), actions, &data, Qt::LeftButton, Qt::ControlModifier);
        QDragEnterEvent enterWithCtrl(QPoint(5, 5), actions, &data, Qt::LeftButton, Qt::ControlModifier);
        QApplication::sendEvent(list.viewport(), &enterWithCtrl);
        QCOMPARE(enterWithCtrl.dropAction(), Qt::CopyAction);
        QApplication::sendEvent(list.viewport(), &copyEffect);
        QVERIFY(run->Idle());
        QVERIFY(!QFileInfo::exists(QString::fromStdString(run->drive + "/outside.txt")));

        QDragEnterEvent enter(QPoint(5, 5), actions, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(list.viewport(), &enter);
        QVERIFY(enter.isAccepted());
        QCOMPARE(enter.dropAction(), Qt::MoveAction);  // without Ctrl the drop copies onto the drive
        QDropEvent drop(QPointF(5, 5), actions, &data, Qt::LeftButton, Qt::NoModifier);
        ModalScript script;
        QApplication::sendEvent(list.viewport(), &drop);
        QCOMPARE(drop.dropAction(), Qt::CopyAction);  // the source keeps its file
        QVERIFY(run->Idle());
        QVERIFY2(script.messages.size() == 1,
                 qPrintable(QStringList(script.messages.begin(), script.messages.end()).join("|")));
        QCOMPARE(WindowRun::Read(outside), std::string("from elsewhere"));
        QCOMPARE(WindowRun::KindOf(run->drive + "/outside.txt"), FileKind::kNative);
        QCOMPARE(Cell(list, "outside.txt", app::Column::kEncrypted), QStringLiteral("Yes"));
    }

    void decryptsToALocationAfterTheOverwriteQuestion() {
        run->SetRunPassword();
        QVERIFY(!run->Native("secret.txt", "the secret").empty());
        const QString destination = QString::fromStdString(run->Path("out"));
        QDir().mkpath(destination);
        std::ofstream((destination + "/secret.txt").toStdString()) << "old";
        QVERIFY(run->ShowWindow());
        Select(run->frame->List(), {"secret.txt"});

        ModalScript script;
        QString question;
        script.On<QFileDialog>([&destination](QFileDialog* picker) {
            picker->setDirectory(destination);
            QMetaObject::invokeMethod(picker, "accept", Qt::QueuedConnection);
        });
        script.On<CDeleteDlg>([&question](CDeleteDlg* dialog) {
            question = dialog->findChild<QLabel*>("text")->text();
            dialog->findChild<QPushButton*>("yesButton")->click();
        });
        TriggerContextItem(*run, "&Decrypt to location...");
        QTRY_VERIFY_WITH_TIMEOUT(script.Done(), 20000);
        QVERIFY(run->Idle());
        // The file it would replace is named, beside the drive's file.
        QVERIFY2(question.startsWith(u'"' + destination + QStringLiteral("/secret.txt\" already exists.")),
                 qPrintable(question));
        QVERIFY2(question.contains(QStringLiteral("The file there now: 3 bytes, modified ")),
                 qPrintable(question));
        QCOMPARE(WindowRun::Read((destination + "/secret.txt").toStdString()), std::string("the secret"));
        QCOMPARE(run->application->lastDecryptLocation, destination.toStdString());
    }

    void closingTheWindowEndsTheSessionWithTheCopiesWiped() {
        QVERIFY(run->ShowWindow());
        const std::string copy = run->application->Temporary().path() + "/left-over.txt";
        std::ofstream(copy) << "plain copy";
        QSignalSpy ended(&*run->frame, &CMainFrame::sessionEnded);
        run->frame->close();
        QVERIFY(ended.wait(20000));
        QCOMPARE(ended.front().front().toInt(), 0);
        QVERIFY(!run->frame->isVisible());
        QVERIFY(run->application->Temporary().IsEmpty());
        QVERIFY(!run->frame->FolderWatcherRunning());
    }

    void removingTheDriveEndsTheRunAndClearsTheViews() {
        run->Write("file.txt", "x");
        QVERIFY(run->ShowWindow());
        QVERIFY(run->frame->List().Rows().rowCount() > 0);
        QSignalSpy ended(&*run->frame, &CMainFrame::sessionEnded);
        run->frame->Removal().DriveRemoved();
        QVERIFY(ended.wait(20000));
        QCOMPARE(ended.front().front().toInt(), 0);
        QCOMPARE(run->frame->Tree().topLevelItemCount(), 0);
        QCOMPARE(run->frame->List().Rows().rowCount(), 0);
        QVERIFY(!run->frame->isVisible());
    }

  private:
    std::optional<WindowRun> run;
};

QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
