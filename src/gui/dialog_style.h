#pragma once

#include <QDialog>
#include <QStyle>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

// What the program's own dialogs share: the desktop's palette (with its Base colour, white, behind the body
// in a light theme), a body that moves the dialog when dragged, the two button accents and the title and
// warning texts.

// Gives `dialog` the shared background and lets a left-button drag anywhere on its body move it.
void ApplyDialogStyle(QDialog* dialog);

// The accent of a dialog's main button (OK, Yes, Retry): a yellow face with dark text.
void StylePrimaryButton(QPushButton* button);
// The accent of the other buttons: a blue face with white text.
void StyleSecondaryButton(QPushButton* button);

// A button with the primary accent (and as the dialog's default button) or the secondary one, named for
// screen readers by its text.
[[nodiscard]] QPushButton* NewButton(QWidget* parent, const QString& text, bool primary);

// A dialog's heading: bold and larger than the body text.
void StyleTitleLabel(QLabel* label);
// A line that warns (remaining attempts, Caps Lock): red, lightened where the theme is dark.
void StyleWarningText(QLabel* label);

// A label showing the style's standard `icon` at message-box size, for the left of a dialog's body.
[[nodiscard]] QLabel* NewIconLabel(QWidget* parent, QStyle::StandardPixmap icon);
// Lays `dialog` out as an icon left of a column of texts over a right-aligned row of buttons, sized to its
// contents and never maximised; returns the row for the buttons.
QHBoxLayout* LayOutIconDialog(QDialog* dialog, QLabel* icon, QVBoxLayout* texts);

// A control text as a screen reader should say it: single "&" mnemonic markers dropped, "&&" read as "&".
[[nodiscard]] QString WithoutMnemonics(const QString& text);

// A dialog of a standard icon, a selectable word-wrapped text and a row of buttons, each of which ends it
// with its own result; Escape and the close box end it with `escapeResult`.
class CTextDialog : public QDialog {
    Q_OBJECT

  public:
    CTextDialog(QWidget* parent, const QString& title, QStyle::StandardPixmap icon, const QString& text,
                int escapeResult);

    void reject() override { done(escapeResult_); }

  protected:
    // Adds a button (named `name` for tests) that ends the dialog with `result`.
    QPushButton* AddButton(const QString& text, int result, bool primary, const char* name);

  private:
    int escapeResult_;
    QHBoxLayout* buttons_;
};
