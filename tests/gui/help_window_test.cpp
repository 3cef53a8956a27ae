// Help without a browser: the topic's shipped page in the program's help window, whose links keep to the
// shipped pages.

#include <QApplication>
#include <QDialog>
#include <QTextBrowser>
#include <QtTest>

#include "gui/help_viewer.h"

namespace {

// The help window, once one is shown.
CHelpWindow* HelpWindow() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* window = qobject_cast<CHelpWindow*>(widget); window != nullptr && window->isVisible())
            return window;
    }
    return nullptr;
}

QString PageName(const CHelpWindow* window) {
    return QFileInfo(window->browser()->source().toLocalFile()).fileName();
}

HostPaths PathsWithOpener(const QString& opener) {
    HostPaths paths;
    paths.settings_file = "/nonexistent/settings.ini";
    paths.url_opener = opener.toStdString();
    paths.help_pages = CV_HELP_PAGES;
    return paths;
}

}  // namespace

class HelpWindowTest : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void cleanup() { delete HelpWindow(); }

    // No URL handler on the desktop (none installed, or it fails): the page opens in the help window.
    void withoutABrowserTheTopicsPageOpensInTheHelpWindow() {
        for (const char* opener : {"/nonexistent/xdg-open", "false"}) {
            OpenHelpTopic(PathsWithOpener(opener), u"Carryvault_Decrypt_Pass");
            QTRY_VERIFY_WITH_TIMEOUT(HelpWindow() != nullptr, 10000);
            CHelpWindow* window = HelpWindow();
            QCOMPARE(PageName(window), QStringLiteral("Carryvault_Decrypt_Pass.html"));
            QVERIFY(window->browser()->toPlainText().contains(
                QStringLiteral("Opening a file with its password")));
            QCOMPARE(window->windowTitle(),
                     QStringLiteral("Opening a file with its password – Carryvault Help"));
            delete window;
        }
    }

    // A browser that takes the page: no window of the program's own.
    void aBrowserThatOpensThePageLeavesNoHelpWindow() {
        OpenHelpTopic(PathsWithOpener("true"), u"About_Carryvault");
        QTest::qWait(500);
        QVERIFY(HelpWindow() == nullptr);
    }

    // Links between the shipped pages are followed; the web and files elsewhere are refused.
    void linksKeepToTheShippedPages() {
        CHelpWindow* window = ShowHelpWindow(QStringLiteral(CV_HELP_PAGES "/Carryvault_Encrypt_Pass.html"));
        QTextBrowser* browser = window->browser();
        Q_EMIT browser->anchorClicked(QUrl(QStringLiteral("index.html")));
        QCOMPARE(PageName(window), QStringLiteral("index.html"));
        for (const char* refused :
             {"https://example.org/", "../../CMakeLists.txt", "file:///etc/passwd", "missing.html"}) {
            Q_EMIT browser->anchorClicked(QUrl(QString::fromUtf8(refused)));
            QCOMPARE(PageName(window), QStringLiteral("index.html"));
        }
        Q_EMIT browser->anchorClicked(QUrl(QStringLiteral("smart-cards.html")));
        QCOMPARE(PageName(window), QStringLiteral("smart-cards.html"));
    }

    // Opened from a modal dialog (the password dialog's Help), the window is its child: a modal dialog blocks
    // every window but its own.
    void aboveAModalDialogTheWindowIsItsChild() {
        QDialog modal;
        QTimer::singleShot(0, &modal, [&modal] {
            CHelpWindow* window = ShowHelpWindow(QStringLiteral(CV_HELP_PAGES "/index.html"));
            QCOMPARE(window->parentWidget(), &modal);
            modal.reject();
        });
        modal.exec();
    }
};

QTEST_MAIN(HelpWindowTest)
#include "help_window_test.moc"
