#pragma once

#include <QBasicTimer>
#include <QWidget>
#include <algorithm>
#include <cstddef>
#include <string_view>

#include "crypto/secret.h"

class QStyleOptionFrame;

// The one-line box for passwords, PINs and passphrases. What is typed lives only in secret memory (locked,
// wiped when it changes or goes): the box draws one mask character per character typed, keeps no copy as Qt
// text, no undo history, never puts its text on the clipboard or into a drag, and tells an input method
// nothing of it. It edits as a password box does (typing over a selection, Backspace, Delete, Home, End,
// Left, Right, with Shift to select, Ctrl+A, Ctrl+Backspace and Ctrl+U to clear, Ctrl+V and Shift+Insert to
// paste), and takes the size, frame and colours of the style's line edits.
class SecretLineEdit final : public QWidget {
    Q_OBJECT

  public:
    explicit SecretLineEdit(QWidget* parent = nullptr);

    // What has been typed, as UTF-16 units in secret memory; valid until the next change.
    [[nodiscard]] std::u16string_view Text() const { return {text_.data(), text_.size()}; }
    [[nodiscard]] bool IsEmpty() const { return text_.empty(); }
    // Wipes what was typed.
    void Clear();
    void SelectAll();
    // The most UTF-16 units the box takes; longer input is cut there, as a line edit cuts it.
    void SetMaxLength(size_t length) { maxLength_ = length; }
    [[nodiscard]] size_t MaxLength() const { return maxLength_; }

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;
    [[nodiscard]] QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

  Q_SIGNALS:
    // The user changed the text: typed, deleted or pasted.
    void edited();

  protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

  private:
    enum class KeyAction;
    [[nodiscard]] KeyAction ActionOf(const QKeyEvent& key) const;

    void InitStyleOption(QStyleOptionFrame* option) const;
    // Where the mask characters are drawn: the style's contents rectangle less a line edit's margins.
    [[nodiscard]] QRect TextArea() const;
    [[nodiscard]] QRectF CaretRect() const;

    // Replaces the selection with `typed`, cut to the room MaxLength leaves.
    void Insert(std::u16string_view typed);
    // Removes the units [from, to), wiping them.
    void Remove(size_t from, size_t to);
    // Removes the selection; false when nothing was selected.
    bool RemoveSelection();
    void MoveCaret(size_t to, bool select);
    void Paste();
    void Changed();
    void RestartBlink();

    // Caret positions never split a surrogate pair: one character, one mask character.
    [[nodiscard]] size_t Previous(size_t position) const;
    [[nodiscard]] size_t Next(size_t position) const;
    // The mask characters drawn before `position`, and back.
    [[nodiscard]] size_t MasksBefore(size_t position) const;
    [[nodiscard]] size_t PositionOfMask(size_t mask) const;
    [[nodiscard]] size_t PositionAt(qreal x) const;
    [[nodiscard]] QChar Mask() const;
    [[nodiscard]] qreal MaskWidth() const;
    [[nodiscard]] size_t SelectionStart() const { return std::min(caret_, anchor_); }
    [[nodiscard]] size_t SelectionEnd() const { return std::max(caret_, anchor_); }

    SecretText text_;
    size_t caret_ = 0;
    size_t anchor_ = 0;  // the other end of the selection; equal to caret_ when nothing is selected
    size_t maxLength_ = 32767;
    qreal scroll_ = 0;  // how far the mask characters are scrolled left to keep the caret in view
    bool caretShown_ = false;
    QBasicTimer blink_;
};
