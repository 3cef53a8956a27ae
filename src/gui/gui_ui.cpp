/*
 * Answers the core's requests for dialogs, pickers, the wait window and view updates. Each call is
 * wrapped in OnInterfaceThread, so a worker blocks until the interface thread has run it. Once
 * Silence has been called, the asking calls return a cancelled or empty answer without showing
 * anything, the wait window is closed and no new one opens. The window and views set by
 * AttachWindow are read only inside the calls run on the interface thread.
 */
#include "gui/gui_ui.h"

#include <QFileDialog>
#include <QWidget>

#include "gui/delete_dialog.h"
#include "gui/gui_text.h"
#include "gui/gui_thread.h"
#include "gui/help_viewer.h"
#include "gui/key_passphrase_dialog.h"
#include "gui/message_dialog.h"
#include "gui/password_dialog.h"
#include "gui/token_pin_dialog.h"
#include "gui/wait_dialog.h"

GuiUi::GuiUi(HostPaths paths, ApplicationOpener opener)
    : paths_(std::move(paths)), opener_(std::move(opener)) {}

GuiUi::~GuiUi() = default;

void GuiUi::AttachWindow(QWidget* window, ExplorerViews* views) {
    window_ = window;
    views_ = views;
}

void GuiUi::SetCancelRequest(std::function<void()> onCancel) {
    onCancel_ = std::move(onCancel);
}

void GuiUi::Silence() {
    silenced_ = true;
    CloseWaitDialog();
}

MessageResult GuiUi::ShowMessageText(std::u16string_view text, MessageButtons buttons, MessageTitle title) {
    // silenced_ is atomic because workers read it; it is checked before the hop, so a silenced
    // call never waits for the interface thread.
    if (silenced_) return MessageResult::kClosed;
    return OnInterfaceThread(this, [&] {
        CMessagesDialog dialog(window_, ToQString(text), buttons, title);
        // exec runs a nested event loop; the dialog's result code is cast straight to
        // MessageResult, so the two must share their values.
        return static_cast<MessageResult>(dialog.exec());
    });
}

QuestionResult GuiUi::Ask(std::u16string_view text, MessageTitle title, size_t count) {
    return AskUnder(text, ToQString(MessageTitleText(title)), count);
}

QuestionResult GuiUi::AskTitled(std::u16string_view text, StringId title, size_t count) {
    // Leading and trailing whitespace of the table text is trimmed before it becomes the title.
    return AskUnder(text, Text(title).trimmed(), count);
}

QuestionResult GuiUi::AskUnder(std::u16string_view text, const QString& title, size_t count) {
    // While silenced, every question is answered No.
    if (silenced_) return QuestionResult::kNo;
    return OnInterfaceThread(this, [&] {
        CDeleteDlg dialog(window_, ToQString(text), title, count);
        return static_cast<QuestionResult>(dialog.exec());
    });
}

void GuiUi::RunPasswordDialog(PasswordDialog& dialog) {
    if (silenced_) return;  // the dialog's result stays cancel
    OnInterfaceThread(this, [&] {
        ::RunPasswordDialog(window_, dialog,
                            [this](std::u16string_view topic) { OpenHelpTopic(paths_, topic); });
    });
}

void GuiUi::ShowWaitDialog(WaitMode mode) {
    OnInterfaceThread(this, [&] {
        // Checked on the interface thread: a second request while a wait window is open keeps the
        // first, and after Silence none opens.
        if (wait_ || silenced_) return;
        wait_ = std::make_unique<CWaitDialog>(window_, mode);
        // onCancel_ is read when the button is pressed, so a later SetCancelRequest still takes
        // effect for an open window.
        connect(wait_.get(), &CWaitDialog::cancelRequested, this, [this] {
            if (onCancel_) onCancel_();
        });
        wait_->show();
        wait_->raise();
        wait_->activateWindow();
    });
}

void GuiUi::ShowWaitProgress(std::u16string_view line1, std::u16string_view line2, int percent) {
    OnInterfaceThread(this, [&] {
        // Progress reported while no wait window is open is dropped.
        if (wait_) wait_->SetProgress(ToQString(line1), ToQString(line2), percent);
    });
}

void GuiUi::CloseWaitDialog() {
    // Resetting the pointer deletes the dialog, which as a widget must be destroyed on the
    // interface thread.
    OnInterfaceThread(this, [&] { wait_.reset(); });
}

bool GuiUi::AskKeyPassphrase(std::u16string_view keyName, SecretText& passphrase) {
    if (silenced_) return false;
    return OnInterfaceThread(this, [&] { return AskKeyPassphraseInDialog(window_, keyName, passphrase); });
}

bool GuiUi::AskTokenPin(const TokenPinRequest& request, SecretText& pin) {
    if (silenced_) return false;
    return OnInterfaceThread(this, [&] { return AskTokenPinInDialog(window_, request, pin); });
}

void GuiUi::ReportTokenLocked(std::u16string_view tokenLabel) {
    // This goes through ShowMessageText, so it too shows nothing once silenced.
    ShowMessageText(TokenLockedText(tokenLabel), MessageButtons::kOk, MessageTitle::kWarning);
}

void GuiUi::ReportTokenKeyMissing(std::u16string_view certificateName, std::u16string_view tokenLabel) {
    ShowMessageText(TokenKeyMissingText(certificateName, tokenLabel), MessageButtons::kOk,
                    MessageTitle::kWarning);
}

void GuiUi::WithViews(const std::function<void(ExplorerViews&)>& call) {
    OnInterfaceThread(this, [&] {
        // Before AttachWindow the call does nothing, but a worker still waits for the interface
        // thread to run it.
        if (views_) call(*views_);
    });
}

void GuiUi::StopFolderWatcher() {
    WithViews([](ExplorerViews& views) { views.StopFolderWatcher(); });
}

void GuiUi::StartFolderWatcher() {
    WithViews([](ExplorerViews& views) { views.StartFolderWatcher(); });
}

void GuiUi::EnableMainWindow(bool enabled) {
    WithViews([enabled](ExplorerViews& views) { views.EnableMainWindow(enabled); });
}

void GuiUi::RefreshViews() {
    WithViews([](ExplorerViews& views) { views.RefreshViews(); });
}

void GuiUi::SetStatusText(std::u16string_view text) {
    // The captured string_view stays valid because the caller blocks until the views have used it.
    WithViews([text](ExplorerViews& views) { views.SetStatusText(text); });
}

std::optional<std::string> GuiUi::PickFolder(std::u16string_view title, const std::string& start) {
    if (silenced_) return std::nullopt;
    // Capturing by reference is sound here because the caller waits until the lambda has returned.
    return OnInterfaceThread(this, [&]() -> std::optional<std::string> {
        const QString folder =
            QFileDialog::getExistingDirectory(window_, TitleText(title), PathToQString(start),
                                              QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
        // A cancelled dialog gives an empty string, returned as no folder.
        if (folder.isEmpty()) return std::nullopt;
        return QStringToPath(folder);
    });
}

std::vector<std::string> GuiUi::PickFiles(std::u16string_view title, const std::string& start) {
    if (silenced_) return {};
    return OnInterfaceThread(this, [&] {
        std::vector<std::string> files;
        for (const QString& file :
             QFileDialog::getOpenFileNames(window_, TitleText(title), PathToQString(start)))
            files.push_back(QStringToPath(file));
        return files;
    });
}

bool GuiUi::OpenWithApplication(const std::string& path) {
    // The opener runs on the calling thread, not the interface thread.
    if (silenced_) return false;
    return opener_(path);
}
