/*
 * Builds the lock-out box over a PasswordDialog model and keeps it in step with it. The
 * constructor lays out a warning icon, a heading, a message and one button. Refresh copies the
 * model's texts into the labels. A click on the button tells the model to end the lock-out and
 * refreshes at once, so the box closes in that same click.
 */
#include "gui/locked_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/dialog_style.h"
#include "gui/gui_text.h"

VLKLockedDlg::VLKLockedDlg(QWidget* parent, PasswordDialog& model) : QDialog(parent), model_(model) {
    ApplyDialogStyle(this);
    // Customising the hints and keeping only the title hint leaves the title bar without its close
    // and minimise buttons.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setWindowTitle(Text(str::kAppTitle));

    heading_ = new QLabel(this);
    heading_->setObjectName(QStringLiteral("heading"));
    StyleTitleLabel(heading_);
    message_ = new QLabel(this);
    message_->setObjectName(QStringLiteral("message"));
    message_->setWordWrap(true);
    // A minimum of 45 average characters makes long messages wrap at a readable width instead of
    // making a narrow, tall box.
    message_->setMinimumWidth(message_->fontMetrics().averageCharWidth() * 45);
    button_ = NewButton(this, ToQString(model_.LockoutButton()), true);
    button_->setObjectName(QStringLiteral("button"));
    connect(button_, &QPushButton::clicked, this, [this] {
        model_.PressLockoutButton();
        Refresh();
    });

    auto* texts = new QVBoxLayout;
    texts->addWidget(heading_);
    texts->addWidget(message_);
    LayOutIconDialog(this, NewIconLabel(this, QStyle::SP_MessageBoxWarning), texts)->addWidget(button_);
    Refresh();
}

void VLKLockedDlg::Refresh() {
    if (!model_.LockoutRunning()) {
        // A countdown cut short by the button leaves the model closed, so the box returns -1; a
        // countdown that ran out returns 0.
        done(model_.Closed() ? -1 : 0);
        return;
    }
    heading_->setText(ToQString(model_.LockoutHeading()));
    message_->setText(ToQString(model_.LockoutMessage()));
}
