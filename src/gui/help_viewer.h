#pragma once

#include <QDialog>
#include <QString>
#include <string_view>

#include "host/host_paths.h"

class QTextBrowser;
class QUrl;

// Help for the window: a topic's page opened in the desktop's web browser, or, when the desktop has none
// (no URL handler, or it fails), in the program's own help window.

// Opens the help of `topic` without holding up the interface: the browser is started on a pool thread, and
// only when that fails is the topic's shipped page shown in the help window.
void OpenHelpTopic(const HostPaths& paths, std::u16string_view topic);

// The program's help window: a shipped page in a text browser. Links between the pages of its folder are
// followed; any other link (the web, a file elsewhere) is refused, as the window is no web browser.
class CHelpWindow : public QDialog {
    Q_OBJECT
  public:
    explicit CHelpWindow(QWidget* parent);
    // Shows `page`, a file of the help folder, which becomes the folder links may lead to.
    void ShowPage(const QString& page);
    [[nodiscard]] QTextBrowser* browser() const { return browser_; }

  private:
    void Follow(const QUrl& link);

    QTextBrowser* browser_;
    QString folder_;  // the shipped pages' folder, canonical
};

// Shows `page` in the help window, made once and reused: above the modal dialog open now, if any, whose
// modality would otherwise block it.
CHelpWindow* ShowHelpWindow(const QString& page);
