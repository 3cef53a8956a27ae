#pragma once

#include <QDialog>

#include "ui/wait_dialog_ui.h"

class QLabel;
class QProgressBar;
class QPushButton;

// The modeless window of a long operation: a heading, two progress lines, a bar and a cancel button. While an
// operation runs the caller disables the main window, so this is the only live window; the user cannot close
// it (close box, Alt+F4 and Escape are ignored): its owner ends it by deleting it.
class CWaitDialog : public QDialog {
    Q_OBJECT

  public:
    CWaitDialog(QWidget* parent, WaitMode mode);

    // Shows a progress report; the first report ends the loading mode's busy bar.
    void SetProgress(const QString& line1, const QString& line2, int percent);

    void reject() override {}

  protected:
    void changeEvent(QEvent* event) override;

  Q_SIGNALS:
    // The user asked to cancel the operation (once: the button then stays disabled).
    void cancelRequested();

  private:
    QLabel* line1_;
    QLabel* line2_;
    QProgressBar* bar_;
    QPushButton* cancel_;
};
