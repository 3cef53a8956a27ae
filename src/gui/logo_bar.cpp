/*
 * Builds a fixed tool bar holding one widget: the application's window icon at 28 pixels and the
 * program title in a larger demi-bold font.
 */
#include "gui/logo_bar.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>

#include "gui/gui_text.h"

namespace {

constexpr int kEmblemSize = 28;

}  // namespace

CCVLogoBar::CCVLogoBar(QWidget* parent) : QToolBar(parent) {
    setObjectName("logoBar");
    setMovable(false);
    setFloatable(false);
    toggleViewAction()->setEnabled(false);  // the band cannot be hidden

    auto* band = new QWidget(this);
    auto* layout = new QHBoxLayout(band);
    layout->setContentsMargins(8, 4, 8, 4);
    layout->setSpacing(10);
    auto* emblem = new QLabel(band);
    // The emblem comes from the application's window icon, so that icon must be set before the bar
    // is built.
    emblem->setPixmap(QApplication::windowIcon().pixmap(kEmblemSize, kEmblemSize));
    auto* name = new QLabel(Text(str::kAppTitle), band);
    QFont font = name->font();
    // The title is 1.4 times the label's size; a 10-point font gives 14 points.
    font.setPointSizeF(font.pointSizeF() * 1.4);
    font.setWeight(QFont::DemiBold);
    name->setFont(font);
    layout->addWidget(emblem);
    layout->addWidget(name);
    // The trailing stretch keeps the emblem and name at the left.
    layout->addStretch(1);
    band->setAccessibleName(Text(str::kAppTitle));
    addWidget(band);
}
