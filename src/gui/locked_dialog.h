#pragma once

#include <QDialog>

#include "ui/password_dialog_ui.h"

class QLabel;
class QPushButton;

// The lock-out box, modal over the password dialog while its model counts down. It owns no timer: the
// password dialog ticks the model and calls Refresh(), which also closes the box once the countdown is over.
// Escape and the close box do nothing; its button cuts the countdown short. exec() returns 0 when the
// countdown ran out and -1 when the button cut it short.
class VLKLockedDlg : public QDialog {
    Q_OBJECT

  public:
    VLKLockedDlg(QWidget* parent, PasswordDialog& model);

    // Shows the model's texts, or closes the box when the lock-out no longer runs.
    void Refresh();

    void reject() override {}

  private:
    PasswordDialog& model_;
    QLabel* heading_;
    QLabel* message_;
    QPushButton* button_;
};
