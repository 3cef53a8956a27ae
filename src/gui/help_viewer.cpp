/*
 * Opens help topics in the desktop's browser from a pool thread, falling back to the program's
 * help window on the interface thread when that fails. The window shows shipped pages and follows
 * only links to files in the same folder as the page last shown. ShowHelpWindow keeps one window,
 * made anew when the active modal dialog changes, so that it sits above that dialog.
 */
#include "gui/help_viewer.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QTextBrowser>
#include <QThreadPool>
#include <QUrl>
#include <QVBoxLayout>

#include "gui/gui_text.h"
#include "host/help.h"
#include "host/logging.h"

void OpenHelpTopic(const HostPaths& paths, std::u16string_view topic) {
    // The browser may take a moment to answer: it is started on a pool thread.
    QThreadPool::globalInstance()->start([paths, context = ToQString(topic).toStdString()] {
        const TkStatus status = ShowHelp(paths, context);
        if (status == kTkOk) return;
        CV_LOG(kLogFailure, 2, u"OpenHelpTopic", u"Opening the help page %s failed. Error: %d",
               Utf16Argument(context).c_str(), status);
        const std::string page = HelpPage(paths.help_pages, context);
        // No fallback when the topic has no shipped page or the failure is kTkBadData.
        if (page.empty() || status == kTkBadData) return;
        // Widgets must be made on the interface thread, so the window is opened by a queued call
        // to the application object.
        QMetaObject::invokeMethod(
            qApp, [page = QString::fromStdString(page)] { ShowHelpWindow(page); }, Qt::QueuedConnection);
    });
}

CHelpWindow::CHelpWindow(QWidget* parent) : QDialog(parent, Qt::Window), browser_(new QTextBrowser(this)) {
    setObjectName(QStringLiteral("helpWindow"));
    browser_->setObjectName(QStringLiteral("helpBrowser"));
    // Every link goes through Follow, which keeps to the shipped pages.
    browser_->setOpenLinks(false);
    browser_->setOpenExternalLinks(false);
    connect(browser_, &QTextBrowser::anchorClicked, this, &CHelpWindow::Follow);
    connect(browser_, &QTextBrowser::sourceChanged, this,
            [this] { setWindowTitle(browser_->documentTitle()); });
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(browser_);
    resize(640, 560);
}

void CHelpWindow::ShowPage(const QString& page) {
    const QFileInfo file(page);
    // For a page that does not exist, QFileInfo gives empty canonical paths, and no link's
    // existing file can then match the folder.
    folder_ = file.canonicalPath();
    browser_->setSource(QUrl::fromLocalFile(file.canonicalFilePath()));
}

void CHelpWindow::Follow(const QUrl& link) {
    // Relative links are resolved against the page now shown.
    const QUrl target = browser_->source().resolved(link);
    if (target.isLocalFile()) {
        const QFileInfo file(target.toLocalFile());
        // Canonical paths undo ".." and symbolic links, so a link leading out of the folder fails
        // the match; files in subfolders fail too, as only the same folder matches.
        if (file.isFile() && file.canonicalPath() == folder_) {
            browser_->setSource(target);
            return;
        }
    }
    CV_LOG(kLogFailure, 2, u"CHelpWindow::Follow", u"Refused the link %s, which leads out of the help",
           Utf16Argument(link.toString().toStdString()).c_str());
}

CHelpWindow* ShowHelpWindow(const QString& page) {
    static QPointer<CHelpWindow> window;
    QWidget* const modal = QApplication::activeModalWidget();
    // A window parented to a dialog that is no longer the active modal one is deleted; the
    // QPointer then reads null and a new window is made under the current modal, if any.
    if (window && window->parentWidget() != modal) delete window;
    if (!window) {
        window = new CHelpWindow(modal);
        // The window frees itself on close, which nulls the QPointer, so the next call makes a new
        // one.
        window->setAttribute(Qt::WA_DeleteOnClose);
    }
    window->ShowPage(page);
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}
