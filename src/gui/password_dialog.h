#pragma once

#include <QDialog>
#include <QTimer>
#include <chrono>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "ui/password_dialog_ui.h"

class QAbstractButton;
class QCheckBox;
class QLabel;
class QPushButton;
class QTreeWidget;
class SecretLineEdit;
class VLKLockedDlg;

// Opens a help topic of the program's help (the password dialog's help button).
using HelpOpener = std::function<void(std::u16string_view topic)>;

// The password dialog as a view of its model: every text, and whether each control is shown and enabled, is
// read from the model again after each user action; typing, selecting a certificate, the save-as-default
// toggle, OK (or Enter anywhere) and Cancel (or Escape, or the close box) are forwarded to it, and the dialog
// closes once the model has. The result is the model's. While the model's lock-out runs, a timer of period
// `tick` drives the countdown and the lock-out box is shown modally over the dialog.
class CQMTRPasswordDlg : public QDialog {
    Q_OBJECT

  public:
    CQMTRPasswordDlg(QWidget* parent, PasswordDialog& model,
                     std::chrono::milliseconds tick = std::chrono::seconds(1));

    // What the help button opens; by default it does nothing.
    void SetHelpOpener(HelpOpener openHelp) { openHelp_ = std::move(openHelp); }

    // Shows the model's texts and controls as they now are; closes the dialog once the model is closed.
    void Refresh();

    void reject() override;
    // Also wipes both password boxes, so that the widgets keep nothing of what was typed.
    void done(int result) override;

  protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    class FileNameLabel;

    // OK, or Enter anywhere: the form's check; a refused password leaves its box selected for retyping.
    void Confirm();
    // Forwards a user action to the model and shows its outcome.
    void Act(const std::function<void()>& action);
    void ShowLockoutBox();
    void OnTick();
    // The rules button: shows the password rules under the boxes, or hides them again.
    void ShowRulesHelp();
    // Tells the Caps Lock state from a key typed into a password box.
    void NoteCapsLock(const QKeyEvent& key);
    void UpdateCapsLockHint();

    PasswordDialog& model_;
    HelpOpener openHelp_;
    QTimer ticker_;
    VLKLockedDlg* lockedBox_ = nullptr;
    std::optional<bool> capsLockOn_;  // unknown until a letter is typed

    QLabel* title_;
    FileNameLabel* fileName_;
    SecretLineEdit* password_;
    SecretLineEdit* confirmation_;
    QLabel* capsLockHint_;
    QTreeWidget* certificates_;
    QCheckBox* saveAsDefault_;
    QPushButton* rules_;
    QLabel* rulesHelp_;
    // The labels and buttons whose texts come from the model, and every control the model shows and enables.
    std::vector<std::pair<QLabel*, DialogText>> labels_;
    std::vector<std::pair<QAbstractButton*, DialogText>> buttons_;
    std::vector<std::pair<QWidget*, DialogControl>> controls_;
};

// Runs `model` in a modal password dialog over `parent` until the model closes; a model that closed while it
// opened (no certificate to offer) is not shown at all.
void RunPasswordDialog(QWidget* parent, PasswordDialog& model, HelpOpener openHelp = {},
                       std::chrono::milliseconds tick = std::chrono::seconds(1));
