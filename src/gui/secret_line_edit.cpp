/*
 * A password box on a bare QWidget that keeps the typed UTF-16 units in `text_` and paints only
 * masks. ActionOf sorts each key into a KeyAction, used by `event()` to claim keys ahead of window
 * shortcuts and by keyPressEvent to edit. Edits go through Insert and Remove, which keep `caret_`
 * and `anchor_` (the selection's two ends) inside the text; Changed then restarts the blink and
 * emits `edited`. Removed units are wiped before the buffer shrinks. Positions map to mask counts,
 * with a surrogate pair counting once, and paintEvent derives `scroll_` from the caret.
 */
#include "gui/secret_line_edit.h"

#include <QAccessibleWidget>
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QStyleHints>
#include <QStyleOptionFrame>
#include <algorithm>
#include <cmath>

#include "crypto/wipe.h"
#include "gui/gui_text.h"

// What a key press does in the box.
enum class SecretLineEdit::KeyAction {
    kNone,     // not the box's: Enter, Escape and shortcuts reach the dialog
    kRefused,  // copy, cut, undo and redo: taken, and nothing happens
    kInsert,
    kPaste,
    kSelectAll,
    kClear,
    kDeleteToStart,
    // With no selection, these remove from the caret to the line's start or end; with one, only
    // the selection.
    kDeleteToEnd,
    kBackspace,
    kDelete,
    kHome,
    kEnd,
    kLeft,
    kRight,
};

namespace {

// A line edit's margins around its text, in pixels, inside the style's contents rectangle.
constexpr int kHorizontalMargin = 2;
constexpr int kVerticalMargin = 1;

// A view into the QString's own buffer, with no copy: it is valid only while `text` lives
// unchanged.
std::u16string_view Units(const QString& text) {
    return {reinterpret_cast<const char16_t*>(text.utf16()), static_cast<size_t>(text.size())};
}

// The first unit of a UTF-16 pair that encodes a character above U+FFFF.
bool IsHighSurrogate(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool IsLowSurrogate(char16_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Text a key types, as a line edit takes it: printable characters (or a whole surrogate pair), never what
// Ctrl makes of a key.
bool IsTypedText(const QKeyEvent& key) {
    const QString text = key.text();
    if (text.isEmpty()) return false;
    // The keypad flag is dropped so that keypad digits type like the main row. Only Ctrl and
    // Ctrl+Shift are excluded, so a character typed with Ctrl+Alt is still text.
    const Qt::KeyboardModifiers modifiers = key.modifiers() & ~Qt::KeypadModifier;
    if (modifiers == Qt::ControlModifier || modifiers == (Qt::ControlModifier | Qt::ShiftModifier))
        return false;
    for (qsizetype at = 0; at < text.size(); ++at) {
        const QChar c = text[at];
        // A well-formed pair is passed over as one character; a lone surrogate falls through to
        // the printable check.
        if (c.isHighSurrogate() && at + 1 < text.size() && text[at + 1].isLowSurrogate()) {
            ++at;
            continue;
        }
        // Format and private-use characters, which isPrint refuses, still count as typed text.
        if (!c.isPrint() && c.category() != QChar::Other_Format && c.category() != QChar::Other_PrivateUse)
            return false;
    }
    return true;
}

// Overwrites a text Qt handed over, unless other holders share its buffer: theirs is not ours to change.
void WipeUnshared(QString& text) {
    // isDetached is true only when this QString alone holds its buffer; a shared buffer is left as
    // it is, and only this handle is released by clear().
    if (text.isDetached() && !text.isEmpty())
        SecureWipe(text.data(), static_cast<size_t>(text.size()) * sizeof(QChar));
    text.clear();
}

// Screen readers meet a password box: its name, and no value.
class SecretLineEditAccessible final : public QAccessibleWidget {
  public:
    explicit SecretLineEditAccessible(QWidget* box) : QAccessibleWidget(box, QAccessible::EditableText) {}

    [[nodiscard]] QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        // The role and the password flag tell assistive tools that this is a password field.
        state.editable = true;
        state.passwordEdit = true;
        return state;
    }
    [[nodiscard]] QString text(QAccessible::Text kind) const override {
        // An empty value keeps the typed text from assistive tools, while the name and description
        // still come from the base class.
        return kind == QAccessible::Value ? QString() : QAccessibleWidget::text(kind);
    }
};

QAccessibleInterface* SecretLineEditAccessibility(const QString& className, QObject* object) {
    // For any other class it returns nullptr, leaving the widget to other factories or Qt's
    // default interface.
    if (className == QLatin1String("SecretLineEdit") && object != nullptr && object->isWidgetType())
        return new SecretLineEditAccessible(static_cast<QWidget*>(object));
    return nullptr;
}

}  // namespace

SecretLineEdit::SecretLineEdit(QWidget* parent) : QWidget(parent) {
    // A function-local static initialises once, so the factory is installed a single time however
    // many boxes are built.
    static const bool accessibilityInstalled = [] {
        QAccessible::installFactory(SecretLineEditAccessibility);
        return true;
    }();
    (void)accessibilityInstalled;
    setFocusPolicy(Qt::StrongFocus);
    // The LineEdit control type lets styles space the box as they would a line edit.
    setSizePolicy(QSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed, QSizePolicy::LineEdit));
    setBackgroundRole(QPalette::Base);
    setCursor(Qt::IBeamCursor);
    setAcceptDrops(false);
    // Input methods still compose characters (dead keys, other scripts), told that the text is hidden, is
    // not to be learned or predicted, and shown none of it.
    setAttribute(Qt::WA_InputMethodEnabled);
    setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText |
                        Qt::ImhNoAutoUppercase);
}

// Goes through Remove so that the units are wiped. Unlike Ctrl+U, it emits no `edited`.
void SecretLineEdit::Clear() {
    Remove(0, text_.size());
    update();
}

void SecretLineEdit::SelectAll() {
    // The anchor at 0 and the caret at the end make the whole text the selection; the text is
    // unchanged, so no `edited` follows.
    anchor_ = 0;
    caret_ = text_.size();
    RestartBlink();
}

void SecretLineEdit::InitStyleOption(QStyleOptionFrame* option) const {
    // As a line edit describes itself to the style, so that the panel, its focus frame and its size match.
    option->initFrom(this);
    option->rect = contentsRect();
    option->lineWidth = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, option, this);
    option->midLineWidth = 0;
    option->state |= QStyle::State_Sunken;
    option->features = QStyleOptionFrame::None;
}

QSize SecretLineEdit::sizeHint() const {
    ensurePolished();
    const QFontMetrics metrics(font());
    const int iconSize = style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, this);
    // Height is the font height, but at least 14 and at least the small icon size less 2, plus
    // both vertical margins. For example, a font height of 16 with 16-pixel icons gives 16 + 2 =
    // 18; the width is 17 'x' advances plus margins. The style then adds its frame.
    const int height = std::max(metrics.height(), std::max(14, iconSize - 2)) + 2 * kVerticalMargin;
    const int width = metrics.horizontalAdvance(QLatin1Char('x')) * 17 + 2 * kHorizontalMargin;
    QStyleOptionFrame option;
    InitStyleOption(&option);
    return style()->sizeFromContents(QStyle::CT_LineEdit, &option, QSize(width, height), this);
}

QSize SecretLineEdit::minimumSizeHint() const {
    ensurePolished();
    const QFontMetrics metrics(font());
    // The minimum leaves room for one of the font's widest glyphs.
    const int height = metrics.height() + std::max(2 * kVerticalMargin, metrics.leading());
    const int width = metrics.maxWidth() + 2 * kHorizontalMargin;
    QStyleOptionFrame option;
    InitStyleOption(&option);
    return style()->sizeFromContents(QStyle::CT_LineEdit, &option, QSize(width, height), this);
}

QVariant SecretLineEdit::inputMethodQuery(Qt::InputMethodQuery query) const {
    switch (query) {
        case Qt::ImEnabled:
            return isEnabled();
        case Qt::ImHints:
            return static_cast<int>(inputMethodHints());
        case Qt::ImCursorRectangle:
        case Qt::ImAnchorRectangle:
            // The caret's rectangle lets an input method place its candidate window beside the box
            // without learning the text.
            return CaretRect();
        case Qt::ImFont:
            return font();
        default:
            // Never the text around the caret, nor where in it the caret stands.
            return {};
    }
}

SecretLineEdit::KeyAction SecretLineEdit::ActionOf(const QKeyEvent& key) const {
    // Platform key sequences are checked first, so their bindings win over the plain Ctrl checks
    // below.
    if (key.matches(QKeySequence::Copy) || key.matches(QKeySequence::Cut) ||
        key.matches(QKeySequence::Undo) || key.matches(QKeySequence::Redo))
        return KeyAction::kRefused;
    if (key.matches(QKeySequence::Paste)) return KeyAction::kPaste;
    if (key.matches(QKeySequence::SelectAll)) return KeyAction::kSelectAll;
    const Qt::KeyboardModifiers modifiers = key.modifiers() & ~Qt::KeypadModifier;
    const Qt::KeyboardModifiers withoutShift = modifiers & ~Qt::ShiftModifier;
    // Ctrl alone only: with Shift added, Ctrl+Shift+Backspace reaches none of the later checks,
    // and IsTypedText refuses Ctrl+Shift, so it comes out as kNone.
    if (modifiers == Qt::ControlModifier) {
        // A password box has no words: Ctrl+Backspace and Ctrl+Delete reach the line's ends.
        if (key.key() == Qt::Key_U) return KeyAction::kClear;
        if (key.key() == Qt::Key_Backspace) return KeyAction::kDeleteToStart;
        if (key.key() == Qt::Key_Delete) return KeyAction::kDeleteToEnd;
    }
    // Ctrl+Shift+Left gives kHome, and keyPressEvent's Shift test turns it into a selection up to
    // the start.
    if (withoutShift == Qt::NoModifier || withoutShift == Qt::ControlModifier) {
        switch (key.key()) {
            case Qt::Key_Home:
                return KeyAction::kHome;
            case Qt::Key_End:
                return KeyAction::kEnd;
            case Qt::Key_Left:
                return withoutShift == Qt::ControlModifier ? KeyAction::kHome : KeyAction::kLeft;
            case Qt::Key_Right:
                return withoutShift == Qt::ControlModifier ? KeyAction::kEnd : KeyAction::kRight;
            default:
                break;
        }
    }
    // Shift is ignored here, so Shift+Backspace still deletes.
    if (withoutShift == Qt::NoModifier) {
        if (key.key() == Qt::Key_Backspace) return KeyAction::kBackspace;
        if (key.key() == Qt::Key_Delete) return KeyAction::kDelete;
    }
    // Whatever types no text, such as Enter or Escape, is kNone and is left for the dialog.
    return IsTypedText(key) ? KeyAction::kInsert : KeyAction::kNone;
}

bool SecretLineEdit::event(QEvent* event) {
    // The box's editing keys come to it before any shortcut of the window takes them.
    if (event->type() == QEvent::ShortcutOverride &&
        ActionOf(*static_cast<QKeyEvent*>(event)) != KeyAction::kNone) {
        event->accept();
        return true;
    }
    return QWidget::event(event);
}

void SecretLineEdit::keyPressEvent(QKeyEvent* event) {
    // Shift only matters to caret moves, where it keeps the anchor and extends the selection.
    const bool select = event->modifiers().testFlag(Qt::ShiftModifier);
    switch (ActionOf(*event)) {
        case KeyAction::kNone:
            // Ignored keys propagate to the parent dialog.
            event->ignore();
            return;
        case KeyAction::kRefused:
            // Accepted and left without effect: nothing reaches the clipboard, and there is no
            // undo history.
            break;
        case KeyAction::kInsert:
            Insert(Units(event->text()));
            Changed();
            break;
        case KeyAction::kPaste:
            Paste();
            break;
        case KeyAction::kSelectAll:
            SelectAll();
            break;
        case KeyAction::kClear:
            Remove(0, text_.size());
            Changed();
            break;
        case KeyAction::kDeleteToStart:
            if (!RemoveSelection()) Remove(0, caret_);
            Changed();
            break;
        case KeyAction::kDeleteToEnd:
            if (!RemoveSelection()) Remove(caret_, text_.size());
            Changed();
            break;
        case KeyAction::kBackspace:
            if (!RemoveSelection()) Remove(Previous(caret_), caret_);
            // Previous steps over a whole surrogate pair, so Backspace never leaves half a
            // character. `edited` is emitted even when nothing was removed, as at position 0.
            Changed();
            break;
        case KeyAction::kDelete:
            if (!RemoveSelection()) Remove(caret_, Next(caret_));
            Changed();
            break;
        case KeyAction::kHome:
            MoveCaret(0, select);
            break;
        case KeyAction::kEnd:
            MoveCaret(text_.size(), select);
            break;
        case KeyAction::kLeft:
            // Without Shift, a selection collapses to its start.
            MoveCaret(caret_ != anchor_ && !select ? SelectionStart() : Previous(caret_), select);
            break;
        case KeyAction::kRight:
            MoveCaret(caret_ != anchor_ && !select ? SelectionEnd() : Next(caret_), select);
            break;
    }
    // Accepted keys stop here and do not reach the dialog.
    event->accept();
}

void SecretLineEdit::inputMethodEvent(QInputMethodEvent* event) {
    // Only committed text is taken; a composition in progress is neither kept nor shown.
    if (!event->commitString().isEmpty()) {
        Insert(Units(event->commitString()));
        Changed();
    }
    event->accept();
}

void SecretLineEdit::Paste() {
    const QClipboard* clipboard = QGuiApplication::clipboard();
    // No clipboard means nothing to paste, and no `edited` is emitted.
    if (clipboard == nullptr) return;
    QString pasted = clipboard->text();
    // A copied line often ends in a line break, which is not part of the password.
    const std::u16string_view units = Units(pasted);
    // find_first_of gives npos when there is no break, and substr(0, npos) takes the whole text.
    // "ab\ncd" pastes as "ab".
    Insert(units.substr(0, units.find_first_of(u"\r\n")));
    // Wiped only after Insert has copied the units, because `units` views this same buffer.
    WipeUnshared(pasted);
    Changed();
}

// The selection is replaced first, and the room is measured afterwards. Example: with a limit of
// 8, 7 units held and a surrogate pair typed, room is 1, and typed[0] is a high surrogate, so room
// drops to 0 and nothing is inserted.
void SecretLineEdit::Insert(std::u16string_view typed) {
    (void)RemoveSelection();
    size_t room = maxLength_ > text_.size() ? maxLength_ - text_.size() : 0;
    if (typed.size() > room) {
        // Cut between characters, never inside a surrogate pair.
        if (room > 0 && IsHighSurrogate(typed[room - 1])) --room;
        typed = typed.substr(0, room);
    }
    if (typed.empty()) return;
    text_.insert(text_.begin() + static_cast<ptrdiff_t>(caret_), typed.begin(), typed.end());
    caret_ += typed.size();
    // After an insert the selection collapses onto the caret.
    anchor_ = caret_;
}

// Removes the units in [from, to). An empty or reversed range does nothing.
void SecretLineEdit::Remove(size_t from, size_t to) {
    if (from >= to) return;
    // The removed units are rotated to the end and wiped there before the text is shortened.
    const auto first = text_.begin() + static_cast<ptrdiff_t>(from);
    // Example: "abcde" with from 1 and to 3 rotates to "adebc"; the last two units are wiped and
    // the resize leaves "ade".
    std::rotate(first, text_.begin() + static_cast<ptrdiff_t>(to), text_.end());
    const size_t kept = text_.size() - (to - from);
    SecureWipe(text_.data() + kept, (to - from) * sizeof(char16_t));
    text_.resize(kept);
    // A position before the range stays put, one after it moves left by the range's width, and one
    // inside lands on `from`. With from 1 and to 3, caret 4 becomes 2 and caret 2 becomes 1.
    const auto shifted = [from, to](size_t position) {
        return position <= from ? position : position >= to ? position - (to - from) : from;
    };
    caret_ = shifted(caret_);
    anchor_ = shifted(anchor_);
}

bool SecretLineEdit::RemoveSelection() {
    // False when nothing is selected, so callers fall back to their own range.
    if (caret_ == anchor_) return false;
    Remove(SelectionStart(), SelectionEnd());
    return true;
}

// `to` must lie in [0, text size]; every caller passes a boundary from Previous, Next, PositionAt
// or a line end.
void SecretLineEdit::MoveCaret(size_t to, bool select) {
    caret_ = to;
    if (!select) anchor_ = to;
    RestartBlink();
}

void SecretLineEdit::Changed() {
    RestartBlink();
    Q_EMIT edited();
}

// The caret is made visible on every change, so typing never lands in a hidden phase. The flash
// time is one full on-and-off cycle, so 1000 ms toggles every 500. Below 2, which includes 0 (no
// blinking), the timer stops and the caret stays drawn.
void SecretLineEdit::RestartBlink() {
    caretShown_ = true;
    const int flashTime = QGuiApplication::styleHints()->cursorFlashTime();
    if (hasFocus() && flashTime >= 2) {
        blink_.start(flashTime / 2, this);
    } else {
        blink_.stop();
    }
    update();
}

void SecretLineEdit::timerEvent(QTimerEvent* event) {
    // Timers other than the blink go to the base class.
    if (event->timerId() != blink_.timerId()) return QWidget::timerEvent(event);
    caretShown_ = !caretShown_;
    update();
}

// Steps back one unit, and one more when that lands on the low half of a pair. With a pair [H, L],
// position 2 goes to 0.
size_t SecretLineEdit::Previous(size_t position) const {
    if (position == 0) return 0;
    --position;
    if (position > 0 && IsLowSurrogate(text_[position]) && IsHighSurrogate(text_[position - 1])) --position;
    return position;
}

// Steps forward one unit, past the low half of a pair. A lone surrogate is one step.
size_t SecretLineEdit::Next(size_t position) const {
    if (position >= text_.size()) return text_.size();
    ++position;
    if (position < text_.size() && IsLowSurrogate(text_[position]) && IsHighSurrogate(text_[position - 1]))
        ++position;
    return position;
}

// Counts the characters before `position`, one mask each, with a pair counting once. The walk is
// linear in `position`.
size_t SecretLineEdit::MasksBefore(size_t position) const {
    size_t masks = 0;
    for (size_t at = 0; at < position; at = Next(at)) ++masks;
    return masks;
}

// The inverse of MasksBefore, stopping at the text's end. With a pair at 0 followed by 'a', mask 1
// maps to position 2.
size_t SecretLineEdit::PositionOfMask(size_t mask) const {
    size_t position = 0;
    for (size_t seen = 0; seen < mask && position < text_.size(); ++seen) position = Next(position);
    return position;
}

QChar SecretLineEdit::Mask() const {
    QStyleOptionFrame option;
    InitStyleOption(&option);
    // The mask is the style's password character, as a QLineEdit would show it.
    return QChar(style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, &option, this));
}

qreal SecretLineEdit::MaskWidth() const {
    // Every mask has the same width, so a position's x is its mask count times this width.
    return QFontMetricsF(font()).horizontalAdvance(Mask());
}

QRect SecretLineEdit::TextArea() const {
    QStyleOptionFrame option;
    InitStyleOption(&option);
    // The same margins that the size hints reserve are taken off the style's contents rectangle.
    return style()
        ->subElementRect(QStyle::SE_LineEditContents, &option, this)
        .marginsRemoved(QMargins(kHorizontalMargin, kVerticalMargin, kHorizontalMargin, kVerticalMargin));
}

QRectF SecretLineEdit::CaretRect() const {
    const QRect area = TextArea();
    const QFontMetricsF metrics(font());
    // Centres one line vertically: an area 20 high with a font 15 high gives floor((20 - 15 + 1) /
    // 2) = 3.
    const qreal top = area.y() + std::floor((area.height() - metrics.height() + 1) / 2);
    // This uses the `scroll_` that paintEvent last computed.
    const qreal x = area.x() + static_cast<qreal>(MasksBefore(caret_)) * MaskWidth() - scroll_;
    return {x, top, static_cast<qreal>(style()->pixelMetric(QStyle::PM_TextCursorWidth, nullptr, this)),
            metrics.height()};
}

size_t SecretLineEdit::PositionAt(qreal x) const {
    const qreal offset = x - TextArea().x() + scroll_;
    // Rounds to the nearest mask boundary, so a click in a mask's right half lands after it. With
    // a width of 8 and an offset of 13, 1.625 rounds to 2. Offsets left of the text give 0; those
    // past the end stop at the text's end.
    const qreal masks = std::round(offset / MaskWidth());
    return PositionOfMask(masks <= 0 ? 0 : static_cast<size_t>(masks));
}

void SecretLineEdit::mousePressEvent(QMouseEvent* event) {
    // Taken whatever the button, so that a press in the box never moves the dialog.
    event->accept();
    if (event->button() != Qt::LeftButton) return;
    // Only the left button moves the caret; Shift keeps the anchor and extends the selection.
    MoveCaret(PositionAt(event->position().x()), event->modifiers().testFlag(Qt::ShiftModifier));
}

void SecretLineEdit::mouseMoveEvent(QMouseEvent* event) {
    event->accept();
    // A drag with the left button held extends the selection from the anchor that the press set.
    if (event->buttons().testFlag(Qt::LeftButton)) MoveCaret(PositionAt(event->position().x()), true);
}

void SecretLineEdit::mouseDoubleClickEvent(QMouseEvent* event) {
    event->accept();
    // A hidden text has no words to pick: a double click takes all of it.
    if (event->button() == Qt::LeftButton) SelectAll();
}

void SecretLineEdit::contextMenuEvent(QContextMenuEvent* event) {
    // The menu offers only Paste and Select All, so no Copy or Cut exists to take the text out.
    QMenu menu(this);
    const QMimeData* clipboard =
        QGuiApplication::clipboard() != nullptr ? QGuiApplication::clipboard()->mimeData() : nullptr;
    QAction* paste = menu.addAction(::Text(str::kPasteItem), this, &SecretLineEdit::Paste);
    paste->setShortcut(QKeySequence::Paste);
    // Paste is offered only when the clipboard has text and the limit leaves room.
    paste->setEnabled(clipboard != nullptr && clipboard->hasText() && text_.size() < maxLength_);
    QAction* selectAll = menu.addAction(::Text(str::kSelectAllItem), this, &SecretLineEdit::SelectAll);
    selectAll->setShortcut(QKeySequence::SelectAll);
    selectAll->setEnabled(!text_.empty());
    // exec blocks until the menu closes; a chosen action calls its slot directly.
    menu.exec(event->globalPos());
}

void SecretLineEdit::focusInEvent(QFocusEvent* event) {
    // Reached with the keyboard, the box is ready to be typed over, as a line edit is.
    const Qt::FocusReason reason = event->reason();
    if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason)
        SelectAll();
    // Focus restarts the blink, so the caret shows at once.
    RestartBlink();
    QWidget::focusInEvent(event);
}

void SecretLineEdit::focusOutEvent(QFocusEvent* event) {
    // Losing focus to another window or to a popup, such as this box's context menu, keeps the
    // selection; any other reason collapses it onto the caret.
    if (event->reason() != Qt::ActiveWindowFocusReason && event->reason() != Qt::PopupFocusReason)
        anchor_ = caret_;
    // Without focus, paintEvent draws no caret, so the blink has nothing to do.
    blink_.stop();
    update();
    QWidget::focusOutEvent(event);
}

void SecretLineEdit::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    QStyleOptionFrame option;
    InitStyleOption(&option);
    style()->drawPrimitive(QStyle::PE_PanelLineEdit, &option, &painter, this);

    const QRect area = TextArea();
    const QFontMetricsF metrics(font());
    const qreal mask = MaskWidth();
    const qreal caretWidth = style()->pixelMetric(QStyle::PM_TextCursorWidth, nullptr, this);
    // One mask is drawn for each character, with a surrogate pair drawn as one.
    const size_t masks = MasksBefore(text_.size());
    // Scrolled only as far as keeps the caret in view and the box filled.
    const qreal textWidth = static_cast<qreal>(masks) * mask;
    const qreal caretX = static_cast<qreal>(MasksBefore(caret_)) * mask;
    const qreal room = std::max(qreal{0}, area.width() - caretWidth);
    // Text that fits is not scrolled. Otherwise the first clamp keeps the caret inside the visible
    // room, and the second keeps empty space off the right. With room 100, text 160 and the caret
    // at 160 from scroll 0, the first clamp gives 60 and the second keeps 60.
    if (textWidth <= room) {
        scroll_ = 0;
    } else {
        scroll_ = std::clamp(scroll_, caretX - room, caretX);
        scroll_ = std::clamp(scroll_, qreal{0}, textWidth - room);
    }

    // Clipping keeps masks that are scrolled out of view off the frame.
    painter.setClipRect(area);
    const qreal left = area.x() - scroll_;
    const qreal top = area.y() + std::floor((area.height() - metrics.height() + 1) / 2);
    const qreal baseline = top + metrics.ascent();
    painter.setPen(option.palette.color(QPalette::Text));
    // Only masks are drawn; the text itself is never passed to the painter.
    painter.drawText(QPointF(left, baseline), QString(static_cast<qsizetype>(masks), Mask()));
    // A selection is drawn over the masks as a highlight band, with its masks redrawn in the
    // highlighted text colour.
    if (caret_ != anchor_) {
        const size_t first = MasksBefore(SelectionStart());
        const size_t selected = MasksBefore(SelectionEnd()) - first;
        const QRectF band(left + static_cast<qreal>(first) * mask, top, static_cast<qreal>(selected) * mask,
                          metrics.height());
        painter.fillRect(band, option.palette.brush(QPalette::Highlight));
        painter.setPen(option.palette.color(QPalette::HighlightedText));
        painter.drawText(QPointF(band.x(), baseline), QString(static_cast<qsizetype>(selected), Mask()));
    }
    // The caret is drawn only when the box has focus, is enabled and is in the shown phase of its
    // blink.
    if (hasFocus() && isEnabled() && caretShown_)
        painter.fillRect(QRectF(left + caretX, top, caretWidth, metrics.height()),
                         option.palette.color(QPalette::Text));
}
