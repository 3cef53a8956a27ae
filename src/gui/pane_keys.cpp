/*
 * Helpers shared by the folder tree and the file list: key tests for the context-menu and copy
 * keys, a keyboard context-menu event sent to a view, and palette and state changes that make only
 * the focused pane's selection look active.
 */
#include "gui/pane_keys.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QStyleOptionViewItem>

bool IsContextMenuKey(const QKeyEvent& event) {
    // The modifiers must be exactly Shift, so Ctrl+Shift+F10 does not match.
    return event.key() == Qt::Key_F10 && event.modifiers() == Qt::ShiftModifier;
}

void OpenContextMenuFromKeyboard(QAbstractItemView& view) {
    const QPoint at = view.viewport()->rect().center();
    QContextMenuEvent menu(QContextMenuEvent::Keyboard, at, view.viewport()->mapToGlobal(at));
    // The event is delivered at once to the viewport, as a Keyboard-reason event whose position
    // the view's own handler may replace.
    QApplication::sendEvent(view.viewport(), &menu);
}

bool IsCopyKey(const QKeyEvent& event) {
    return event.matches(QKeySequence::Copy) ||
           (event.key() == Qt::Key_Insert && event.modifiers() == Qt::ControlModifier);
}

void ShowFocusInSelection(QAbstractItemView& view) {
    QPalette palette = view.palette();
    // A style that already draws the inactive selection differently keeps its own colours.
    if (palette.color(QPalette::Inactive, QPalette::Highlight) !=
        palette.color(QPalette::Active, QPalette::Highlight))
        return;
    // A muted form of the style's own selection: between it and the list's background.
    const QColor highlight = palette.color(QPalette::Active, QPalette::Highlight);
    const QColor base = palette.color(QPalette::Active, QPalette::Base);
    // Each channel is a third highlight and two thirds base: a highlight red of 0.3 on a base of
    // 1.0 gives (0.3 + 2.0) / 3 ≈ 0.77.
    const QColor muted = QColor::fromRgbF((highlight.redF() + 2 * base.redF()) / 3,
                                          (highlight.greenF() + 2 * base.greenF()) / 3,
                                          (highlight.blueF() + 2 * base.blueF()) / 3);
    palette.setColor(QPalette::Inactive, QPalette::Highlight, muted);
    // The muted fill lies nearer the base, so its text takes the ordinary text colour used on the
    // base.
    palette.setColor(QPalette::Inactive, QPalette::HighlightedText,
                     palette.color(QPalette::Active, QPalette::Text));
    view.setPalette(palette);
}

void DrawSelectionByFocus(const QAbstractItemView& view, QStyleOptionViewItem& option) {
    // Clearing State_Active makes the style paint this item with the Inactive colour group set
    // above.
    if (!view.hasFocus()) option.state &= ~QStyle::State_Active;
}
