/*
 * Builds the modeless progress window for encrypting, decrypting or loading. TextsOf picks each
 * mode's heading, title and whether Cancel works. The constructor lays out the heading, two
 * plain-text lines, the bar and the button, and SetProgress fills them from reports. Cancel
 * disables itself and shows a cancelling text before emitting, so the request goes out once.
 * changeEvent turns the window back on whenever the disabling of its owner reaches it.
 */
#include "gui/wait_dialog.h"

#include <QEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/dialog_style.h"
#include "gui/gui_text.h"

namespace {

struct ModeTexts {
    StringId heading;
    StringId title;
    bool cancellable;
};

// Loading, and any mode the switch does not name, falls to the last return: one text for both
// heading and title, and no cancel.
ModeTexts TextsOf(WaitMode mode) {
    switch (mode) {
        case WaitMode::kEncrypting:
            return {252, 398, true};
        case WaitMode::kDecrypting:
            return {111, 399, true};
        case WaitMode::kLoading:
            break;
    }
    return {477, 477, false};
}

}  // namespace

CWaitDialog::CWaitDialog(QWidget* parent, WaitMode mode) : QDialog(parent) {
    const ModeTexts texts = TextsOf(mode);
    ApplyDialogStyle(this);
    setModal(false);
    // A title bar without a close box.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setWindowTitle(Text(texts.title));

    auto* heading = new QLabel(Text(texts.heading), this);
    heading->setObjectName(QStringLiteral("heading"));
    heading->setWordWrap(true);
    StyleTitleLabel(heading);
    // The lines may name files: shown as plain text, never as markup.
    line1_ = new QLabel(this);
    line1_->setObjectName(QStringLiteral("line1"));
    line1_->setTextFormat(Qt::PlainText);
    line2_ = new QLabel(this);
    line2_->setObjectName(QStringLiteral("line2"));
    line2_->setTextFormat(Qt::PlainText);
    bar_ = new QProgressBar(this);
    bar_->setAccessibleName(Text(texts.title));
    // Loading has no progress to show until a report arrives: the bar is busy.
    bar_->setRange(0, mode == WaitMode::kLoading ? 0 : 100);
    bar_->setValue(0);
    cancel_ = NewButton(this, Text(str::kCancel), false);
    cancel_->setObjectName(QStringLiteral("cancelButton"));
    cancel_->setEnabled(texts.cancellable);
    // Disabling first keeps a second click from emitting again while the operation winds down.
    connect(cancel_, &QPushButton::clicked, this, [this] {
        cancel_->setEnabled(false);
        cancel_->setText(Text(str::kCancelling));
        Q_EMIT cancelRequested();
    });

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cancel_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(heading);
    layout->addWidget(line1_);
    layout->addWidget(line2_);
    layout->addWidget(bar_);
    layout->addLayout(buttons);
    // At least sixty average characters wide, so the width follows the font in use.
    setMinimumWidth(fontMetrics().averageCharWidth() * 60);
}

void CWaitDialog::SetProgress(const QString& line1, const QString& line2, int percent) {
    line1_->setText(line1);
    line2_->setText(line2);
    // Resetting the range to 0 to 100 ends loading's busy bar on its first report; the other modes
    // already have this range.
    bar_->setRange(0, 100);
    bar_->setValue(percent);
}

void CWaitDialog::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    // Disabling the owner window for the operation disables its child windows too; this one stays live.
    if (event->type() == QEvent::EnabledChange && !isEnabled()) setEnabled(true);
}
