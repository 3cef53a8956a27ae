#pragma once

#include <QObject>
#include <QPointer>
#include <atomic>
#include <functional>
#include <memory>

#include "host/host_paths.h"
#include "ui/explorer_ui.h"

class CWaitDialog;
class QWidget;

// The window's answers to everything the layers below ask of the user: the program's dialogs, the wait
// window, the pickers and the desktop's applications. Operations call it from the operation runner's thread;
// each call is carried to the interface thread, answered there, and the operation waits for the answer.
// Calls from the interface thread are answered at once.
class GuiUi final : public QObject, public ExplorerUi {
    Q_OBJECT

  public:
    // Opens a file with the application the desktop associates with it; false when there is none.
    using ApplicationOpener = std::function<bool(const std::string& path)>;

    // Create on the interface thread. `paths` serve the dialogs' help pages.
    explicit GuiUi(HostPaths paths, ApplicationOpener opener);
    ~GuiUi() override;

    // The window the dialogs belong to and the views the workflows refresh; until set, dialogs have no owner
    // and the views' calls do nothing.
    void AttachWindow(QWidget* window, ExplorerViews* views);
    // What the wait window's cancel button does (it asks the running operation to stop).
    void SetCancelRequest(std::function<void()> onCancel);
    // The drive has gone: the wait window closes and from now on every call is answered at once, as
    // cancelled, without showing anything.
    void Silence();

    MessageResult ShowMessageText(std::u16string_view text, MessageButtons buttons,
                                  MessageTitle title) override;
    QuestionResult Ask(std::u16string_view text, MessageTitle title, size_t count) override;
    QuestionResult AskTitled(std::u16string_view text, StringId title, size_t count) override;
    void RunPasswordDialog(PasswordDialog& dialog) override;
    void ShowWaitDialog(WaitMode mode) override;
    void ShowWaitProgress(std::u16string_view line1, std::u16string_view line2, int percent) override;
    void CloseWaitDialog() override;
    bool AskKeyPassphrase(std::u16string_view keyName, SecretText& passphrase) override;
    bool AskTokenPin(const TokenPinRequest& request, SecretText& pin) override;
    void ReportTokenLocked(std::u16string_view tokenLabel) override;
    void ReportTokenKeyMissing(std::u16string_view certificateName, std::u16string_view tokenLabel) override;

    void StopFolderWatcher() override;
    void StartFolderWatcher() override;
    void EnableMainWindow(bool enabled) override;
    void RefreshViews() override;
    void SetStatusText(std::u16string_view text) override;

    std::optional<std::string> PickFolder(std::u16string_view title, const std::string& start) override;
    std::vector<std::string> PickFiles(std::u16string_view title, const std::string& start) override;
    bool OpenWithApplication(const std::string& path) override;

  private:
    QuestionResult AskUnder(std::u16string_view text, const QString& title, size_t count);
    // Runs `call` with the views on the interface thread, when they are attached.
    void WithViews(const std::function<void(ExplorerViews&)>& call);

    HostPaths paths_;
    ApplicationOpener opener_;
    QPointer<QWidget> window_;
    ExplorerViews* views_ = nullptr;
    std::function<void()> onCancel_;
    std::unique_ptr<CWaitDialog> wait_;
    std::atomic<bool> silenced_{false};
};
