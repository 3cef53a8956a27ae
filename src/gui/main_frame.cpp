#include "gui/main_frame.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QMenuBar>
#include <QRegularExpression>
#include <QShortcut>
#include <QSplitter>
#include <QStatusBar>
#include <QTimer>

#include "container/source_file.h"
#include "encoding/display_text.h"
#include "gui/about_dialog.h"
#include "gui/gui_text.h"
#include "gui/gui_ui.h"
#include "gui/help_viewer.h"
#include "gui/logo_bar.h"
#include "gui/password_dialog.h"
#include "host/help.h"
#include "host/volume_label.h"

using app::Command;

namespace {

// The window's and the tree's widths when the window opens; the list takes the rest.
constexpr int kWindowWidth = 900;
constexpr int kTreeWidth = 210;
// How often a close asked for during an operation is tried again.
constexpr int kCloseRetryMs = 500;
// The property of a menu bar action that keeps the enabling the menu model gave it.
constexpr char kMenuEnabled[] = "cvMenuEnabled";
// The loading window shows only when listing the drive takes longer than this.
constexpr int kLoadingWindowDelayMs = 400;

// A menu text without the key hint the string table writes after it ("E&xit Alt+X" gives "E&xit"): the
// menu shows the action's own shortcut in its place.
QString WithoutKeyHint(const QString& text) {
    static const QRegularExpression hint(R"(\s+(Ctrl|Alt|Shift)\+\S+$)");
    return QString(text).remove(hint).trimmed();
}

QKeySequence ShortcutOf(Command command) {
    switch (command) {
        case Command::kExit:
            return QKeySequence(Qt::ALT | Qt::Key_X);
        case Command::kHelp:
            return QKeySequence(Qt::CTRL | Qt::Key_H);
        case Command::kAbout:
            return QKeySequence(Qt::CTRL | Qt::Key_G);
        default:
            return {};
    }
}

// The drive's volume label, else the name of the folder it is mounted at.
QString DriveName(const app::CCVExplorerApp& app) {
    const std::string label = VolumeLabel(app.Paths(), app.DriveRoot());
    return ToQString(label.empty() ? app::RootDisplayName(app.DriveRoot()) : DisplayText(label));
}

QString WindowTitle(const app::CCVExplorerApp& app) {
    QString title = Text(121);
    if (app.DeveloperFolder()) title += Text(str::kDeveloperFolder).arg(PathToQString(app.DriveRoot()));
    return title;
}

}  // namespace

CMainFrame::CMainFrame(app::CCVExplorerApp& app, GuiUi& ui, app::DestinationRules* destinations)
    : app_(app),
      ui_(ui),
      loader_(types_),
      tracking_(app),
      mountDestinations_(app.Paths()),
      commands_(app, tracking_, destinations != nullptr ? *destinations : mountDestinations_, *this, this),
      watcher_([this] { QMetaObject::invokeMethod(this, &CMainFrame::Refresh, Qt::QueuedConnection); }) {
    setObjectName("mainFrame");
    setWindowTitle(WindowTitle(app));
    addToolBar(Qt::TopToolBarArea, new CCVLogoBar(this));

    splitter_ = new QSplitter(Qt::Horizontal, this);
    splitter_->setChildrenCollapsible(false);
    tree_ = new CDirView(app, loader_, icons_, commands_, DriveName(app), splitter_);
    list_ = new CCVExplorerView(app, loader_, icons_, commands_, splitter_);
    splitter_->addWidget(tree_);
    splitter_->addWidget(list_);
    // Without stretch factors of their own, the panes keep their proportion as the window is resized.
    splitter_->setSizes({kTreeWidth, kWindowWidth - kTreeWidth});
    setCentralWidget(splitter_);

    status_ = new QLabel(this);
    status_->setAccessibleName(Text(str::kShownFolder));
    statusBar()->addWidget(status_, 1);

    connect(tree_, &CDirView::folderChosen, this,
            [this](const QString& folder) { list_->Fill(QStringToPath(folder)); });
    connect(list_, &CCVExplorerView::folderShown, this, [this](const QString& folder) {
        tree_->Select(QStringToPath(folder));
        status_->setText(QStringLiteral("   ") + folder);
    });
    connect(list_, &CCVExplorerView::refreshRequested, this, &CMainFrame::Refresh);
    connect(tree_, &CDirView::focusEntered, this, [this] { treeOwnsFocus_ = true; });
    connect(list_, &CCVExplorerView::focusEntered, this, [this] { treeOwnsFocus_ = false; });

    BuildMenus();
    BuildShortcuts();

    ui_.AttachWindow(this, this);
    ui_.SetCancelRequest([&app] { app.counters.cancelRequested = true; });
    removal_ = std::make_unique<app::DriveRemoval>(
        app_, tracking_,
        [this](const app::SessionEndResult& result) {
            QMetaObject::invokeMethod(
                this, [this, result] { OnSessionEnded(result); }, Qt::QueuedConnection);
        },
        [this] {
            QMetaObject::invokeMethod(this, &CMainFrame::CloseDialogsOnRemoval, Qt::QueuedConnection);
        });
    if (const int requests = app_.Instance().RequestDescriptor(); requests >= 0) {
        raiseRequests_ = std::make_unique<QSocketNotifier>(requests, QSocketNotifier::Read);
        connect(raiseRequests_.get(), &QSocketNotifier::activated, this, &CMainFrame::RaiseOnRequest);
    }
    resize(kWindowWidth, 560);
}

CMainFrame::~CMainFrame() {
    ui_.AttachWindow(nullptr, nullptr);
    watcher_.Stop();
    removal_.reset();
    tracking_.Stop();
    // Operations still queued may ask the window something: they run before the views go.
    app_.Operations().WaitIdle([] { QCoreApplication::processEvents(); });
    // The views use the frame's loader and icons: they go first.
    delete takeCentralWidget();
}

void CMainFrame::Start() {
    auto loaded = std::make_shared<bool>(false);
    QTimer::singleShot(kLoadingWindowDelayMs, this, [this, loaded] {
        if (!*loaded) ui_.ShowWaitDialog(WaitMode::kLoading);
    });
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(list_, &CCVExplorerView::filled, this, [this, loaded, connection] {
        disconnect(*connection);
        *loaded = true;
        ui_.CloseWaitDialog();
        StartFolderWatcher();
        Q_EMIT started();
    });
    tree_->Populate(app_.currentFolder);
    list_->ShowStartFolder();
    // A file opened from a file manager is selected once its folder is listed.
    if (!app_.StartFile().empty()) list_->SelectPaths({app_.StartFile()});
    // Nothing changes on a CD or DVD, and without the key objects nothing could be encrypted back.
    if (!app_.OnOpticalDrive() && app_.KeysLoaded()) tracking_.Start();
    (void)removal_->Start(app_.Paths());
}

void CMainFrame::BuildMenus() {
    for (const app::DropDown& dropDown :
         app::MenuBar(app_.LaunchFlags(), app_.GetPolicy().protectionMethod)) {
        QMenu* menu = menuBar()->addMenu(ToQString(dropDown.caption));
        menu->setEnabled(dropDown.enabled);
        for (const app::MenuItem& item : dropDown.items) {
            QAction* action = menu->addAction(WithoutKeyHint(ToQString(item.text)));
            // A greyed drop-down keeps its items' shortcuts from working too.
            action->setProperty(kMenuEnabled, item.enabled && dropDown.enabled);
            action->setEnabled(item.enabled && dropDown.enabled);
            action->setShortcut(ShortcutOf(item.command));
            action->setShortcutContext(Qt::WindowShortcut);
            connect(action, &QAction::triggered, this,
                    [this, command = item.command] { RunMenuCommand(command); });
            addAction(action);
        }
    }
}

void CMainFrame::BuildShortcuts() {
    const auto bind = [this](QKeySequence keys, auto slot) {
        auto* shortcut = new QShortcut(keys, this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, slot);
    };
    bind(QKeySequence(Qt::Key_F5), [this] { Refresh(); });
    bind(QKeySequence(Qt::CTRL | Qt::Key_A), [this] { list_->SelectAllRows(); });
    bind(QKeySequence(Qt::CTRL | Qt::Key_V), [this] { PasteInFocusedPane(); });
    bind(QKeySequence(Qt::SHIFT | Qt::Key_Insert), [this] { PasteInFocusedPane(); });
    bind(QKeySequence(Qt::Key_Backspace), [this] { GoToParent(); });
    bind(QKeySequence(Qt::ALT | Qt::Key_Up), [this] { GoToParent(); });
    // A new document: the tree is listed afresh.
    bind(QKeySequence(Qt::CTRL | Qt::Key_N), [this] { tree_->Populate(app_.currentFolder); });
}

void CMainFrame::RunMenuCommand(Command command) {
    switch (command) {
        case Command::kExit:
            close();
            break;
        case Command::kSetDefaultPassword:
            commands_.SetDefaultPassword();
            break;
        case Command::kSetDefaultCertificate:
            commands_.SetDefaultCertificate();
            break;
        case Command::kHelp:
            OpenHelpTopic(app_.Paths(), std::u16string(kHelpAbout.begin(), kHelpAbout.end()));
            break;
        case Command::kAbout:
            ShowAbout();
            break;
        default:
            break;
    }
}

void CMainFrame::ShowAbout() {
    CAboutDlg about(this);
    about.exec();
}

bool CMainFrame::focusNextPrevChild(bool) {
    SwitchPane();
    return true;
}

void CMainFrame::SwitchPane() {
    if (treeOwnsFocus_) {
        list_->TakeFocus();
    } else {
        tree_->setFocus(Qt::TabFocusReason);
    }
}

void CMainFrame::PasteInFocusedPane() {
    if (treeOwnsFocus_) {
        tree_->Paste();
    } else {
        list_->Paste();
    }
}

void CMainFrame::GoToParent() {
    const std::string& folder = app_.currentFolder;
    if (folder.size() <= app_.DriveRoot().size()) return;
    list_->Fill(FolderOf(folder));
}

void CMainFrame::StopFolderWatcher() {
    watcher_.Stop();
}

void CMainFrame::StartFolderWatcher() {
    if (ending_ || exitCode_) return;
    (void)watcher_.Start(app_.DriveRoot());
}

void CMainFrame::EnableMainWindow(bool enabled) {
    // The frame itself stays enabled so that the dialogs it owns (the wait window among them) stay live.
    centralWidget()->setEnabled(enabled);
    menuBar()->setEnabled(enabled);
    for (QToolBar* bar : findChildren<QToolBar*>()) bar->setEnabled(enabled);
    for (QShortcut* shortcut : findChildren<QShortcut*>()) shortcut->setEnabled(enabled);
    for (QAction* action : actions()) action->setEnabled(enabled && action->property(kMenuEnabled).toBool());
}

void CMainFrame::SetStatusText(std::u16string_view text) {
    status_->setText(ToQString(text));
}

void CMainFrame::ShowFolder(const std::string& folder) {
    list_->Fill(folder);
}

void CMainFrame::Refresh() {
    if (exitCode_) return;
    // A folder removed from under the list gives way to the nearest one still there.
    const std::string folder = app::NearestFolderStillThere(app_.DriveRoot(), app_.currentFolder);
    tree_->Populate(folder);
    list_->Fill(folder);
}

void CMainFrame::FillAgain() {
    list_->Fill(app_.currentFolder);
}

void CMainFrame::SelectPaths(std::vector<std::string> paths) {
    list_->SelectPaths(std::move(paths));
}

void CMainFrame::UpdateRows(std::vector<std::pair<std::string, std::string>> changed) {
    list_->UpdateRows(std::move(changed));
}

void CMainFrame::closeEvent(QCloseEvent* event) {
    if (exitCode_) return event->accept();
    event->ignore();
    // Closing waits for the running operation; the session's end then closes the window itself.
    if (ending_ || app_.Operations().Busy()) return;
    if (!MayCloseWithOpenFiles()) return;
    EndSession(app::SessionEndReason::kWindowClosed);
}

bool CMainFrame::MayCloseWithOpenFiles() {
    const std::vector<std::u16string> open = app::FilesStillOpen(app_, tracking_);
    if (open.empty()) return true;
    std::u16string names;
    for (const std::u16string& name : open) names += (names.empty() ? u"" : u"\n") + name;
    const std::u16string question = FormatString(str::kFilesStillOpen, {std::u16string_view(names)});
    // Checked again afterwards: the session may have ended some other way while the question was open.
    return ui_.Ask(question, MessageTitle::kWarning, 1) == QuestionResult::kYes && !ending_ && !exitCode_;
}

void CMainFrame::CloseDialogsOnRemoval() {
    ui_.Silence();
    watcher_.Stop();
    EnableMainWindow(false);
    // Nested modal loops each end once the one inside them has.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (!widget->isVisible()) continue;
        if (auto* menu = qobject_cast<QMenu*>(widget)) {
            menu->close();
        } else if (auto* password = qobject_cast<CQMTRPasswordDlg*>(widget)) {
            // Its cancel may ask a question first; left without an answer, its result stays cancelled.
            password->done(QDialog::Rejected);
        } else if (auto* dialog = qobject_cast<QDialog*>(widget)) {
            dialog->reject();
        }
    }
}

void CMainFrame::RequestClose() {
    if (ending_ || exitCode_) return;
    if (app_.Operations().Busy()) {
        QTimer::singleShot(kCloseRetryMs, this, &CMainFrame::RequestClose);
        return;
    }
    close();
}

void CMainFrame::EndSession(app::SessionEndReason reason) {
    ending_ = true;
    watcher_.Stop();
    EnableMainWindow(false);
    app::PostSessionEnd(app_, tracking_, reason, [this](const app::SessionEndResult& result) {
        QMetaObject::invokeMethod(
            this, [this, result] { OnSessionEnded(result); }, Qt::QueuedConnection);
    });
}

void CMainFrame::OnSessionEnded(const app::SessionEndResult& result) {
    watcher_.Stop();
    exitCode_ = result.exitCode.value_or(0);
    if (result.exitCode) {
        // The drive has gone: nothing of it stays on screen.
        tree_->Release();
        list_->Clear();
    }
    Q_EMIT sessionEnded(*exitCode_);
    close();
}

void CMainFrame::RaiseOnRequest() {
    const auto bringForward = [](QWidget* window) {
        window->showNormal();
        window->raise();
        window->activateWindow();
    };
    (void)app_.Instance().AnswerRequests([this, &bringForward](RaiseRequest request) {
        if (request == RaiseRequest::kWarning) {
            // A warning of this run, titled as warnings are, comes forward in place of the later start's own.
            for (QWidget* window : QApplication::topLevelWidgets()) {
                if (window->isVisible() && window->windowTitle() == Text(str::kWarningTitle)) {
                    bringForward(window);
                    return true;
                }
            }
            return false;
        }
        QWidget* front = QApplication::activeModalWidget();
        bringForward(front != nullptr ? front : this);
        return true;
    });
}
