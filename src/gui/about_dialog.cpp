/*
 * Builds the About box in its constructor: a copy of the application's window icon beside a column
 * of the bold application name, the word-wrapped legal notice and a selectable version line, over
 * a row with a single OK button that accepts the dialog.
 */
#include "gui/about_dialog.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/dialog_style.h"
#include "gui/gui_text.h"
#include "host/version.h"

namespace {

constexpr StringId kAboutTitle = 259;
constexpr StringId kLegalNotice = 260;
constexpr StringId kVersion = 261;

}  // namespace

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    ApplyDialogStyle(this);
    setWindowTitle(Text(kAboutTitle));

    auto* icon = new QLabel(this);
    // Twice the style's large icon size, so the icon follows the style's scaling; a 32-pixel
    // metric gives a 64-pixel pixmap.
    const int iconSize = style()->pixelMetric(QStyle::PM_LargeIconSize, nullptr, this) * 2;
    icon->setPixmap(QApplication::windowIcon().pixmap(iconSize, iconSize));
    icon->setAlignment(Qt::AlignTop);
    auto* name = new QLabel(Text(str::kAppTitle), this);
    StyleTitleLabel(name);
    auto* notice = new QLabel(Text(kLegalNotice), this);
    notice->setWordWrap(true);
    // Keeps the wrapped notice at least about 45 average characters wide.
    notice->setMinimumWidth(notice->fontMetrics().averageCharWidth() * 45);
    auto* version =
        new QLabel(Text(kVersion) + QString::fromStdString(AboutVersionText(BuiltVersion())), this);
    version->setObjectName(QStringLiteral("version"));
    version->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QPushButton* ok = NewButton(this, Text(str::kOk), true);
    ok->setObjectName(QStringLiteral("okButton"));
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    auto* texts = new QVBoxLayout;
    texts->addWidget(name);
    texts->addWidget(notice);
    texts->addWidget(version);
    // The returned row already holds a stretch, so OK lands at its right end.
    LayOutIconDialog(this, icon, texts)->addWidget(ok);
}
