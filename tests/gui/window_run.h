#pragma once

#include <sys/stat.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <deque>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>

#include "app/conversion/file_operations.h"
#include "app/credentials/credential_commands.h"
#include "app/credentials/tavrs_file_handler.h"
#include "app/run/explorer_app.h"
#include "common/fake_host.h"
#include "common/file_text.h"
#include "container/file_classification.h"
#include "container/source_file.h"
#include "gui/gui_ui.h"
#include "gui/main_frame.h"
#include "gui/message_dialog.h"

// Answers the window's modal dialogs and popup menus as they come up, in order: each step is offered the
// dialog or menu in front and tells whether it took it. A message dialog no step takes is recorded and
// answered with OK, so that a run's final messages never hold a test up.
class ModalScript final : public QObject {
  public:
    using Step = std::function<bool(QWidget*)>;

    ModalScript() {
        connect(&poll_, &QTimer::timeout, this, &ModalScript::Poll);
        poll_.start(10);
    }

    // The next step: `answer` runs on the first `Dialog` that comes to the front.
    template <typename Dialog>
    void On(std::function<void(Dialog*)> answer) {
        steps_.push_back([answer](QWidget* widget) {
            auto* dialog = qobject_cast<Dialog*>(widget);
            if (dialog == nullptr) return false;
            answer(dialog);
            return true;
        });
    }
    [[nodiscard]] bool Done() const { return steps_.empty(); }

    // The texts of the message dialogs answered with OK by default.
    std::vector<QString> messages;

  private:
    void Poll() {
        QWidget* front = QApplication::activePopupWidget();
        if (front == nullptr) front = QApplication::activeModalWidget();
        if (front == nullptr || front == answered_) return;
        if (!steps_.empty() && steps_.front()(front)) {
            answered_ = front;
            steps_.pop_front();
        } else if (auto* message = qobject_cast<CMessagesDialog*>(front)) {
            answered_ = front;
            if (auto* text = message->findChild<QLabel*>("text")) messages.push_back(text->text());
            message->done(static_cast<int>(MessageResult::kOk));
        }
    }

    QTimer poll_;
    std::deque<Step> steps_;
    QPointer<QWidget> answered_;
};

// The window started on a fake drive: a folder of the test's own accepted as a removable drive, with the
// program's file (no policy appended: the defaults apply) at its root, the real Ui and main frame.
class WindowRun {
  public:
    static constexpr char16_t kPassword[] = u"Correct horse 1";

    WindowRun() : drive(Path("drive")) {
        qputenv("CARRYVAULT_LOG_FILE", Path("carryvault.log").c_str());
        paths.runtime_dir = Path("run");
        paths.cert_stores = Path("stores");
        paths.settings_file = Path("settings.ini");
        paths.udev_data = Path("udev");
        QDir().mkpath(QString::fromStdString(paths.runtime_dir));
        chmod(paths.runtime_dir.c_str(), 0700);
        QDir().mkpath(QString::fromStdString(drive));
        Write("carryvault", "a program without a policy");
        host.drive = drive;
        application.emplace(paths, host, ui, drive + "/carryvault");
    }

    ~WindowRun() {
        frame.reset();
        application.reset();
        qunsetenv("CARRYVAULT_LOG_FILE");
    }

    // Starts the run (the files of a test are made after it, under its keys).
    bool Start() { return application->InitInstance({}) == app::StartResult::kRun; }

    // Opens the window over the drive and waits until the drive is listed.
    bool ShowWindow() {
        frame.emplace(*application, ui, &destinations);
        frame->show();
        frame->Start();
        return Idle();
    }

    // Waits until no operation runs and every listing asked for is shown.
    bool Idle(int timeoutMs = 30000) {
        QElapsedTimer clock;
        clock.start();
        // Idle twice in a row: what an operation queued for the window as it ended has been handled too.
        bool idleBefore = false;
        while (clock.elapsed() < timeoutMs) {
            QTest::qWait(10);
            const bool idle = !application->Operations().Busy() && frame->Loader().Pending() == 0;
            if (idle && idleBefore) return true;
            idleBefore = idle;
        }
        return false;
    }

    std::string Path(const std::string& name) const {
        return (temp.path() + "/" + QString::fromStdString(name)).toStdString();
    }

    // Writes `content` to the drive's file `name` and returns its path.
    std::string Write(const std::string& name, const std::string& content) const {
        return WriteFileText(drive + "/" + name, content);
    }

    static std::string Read(const std::string& path) { return ReadFileText(path); }

    // The run's password answers every credential question from now on.
    void SetRunPassword() {
        application->Credentials().credentials.SetDefaultPassword(kPassword);
        (void)application->Credentials().credentials.AddToCache(kPassword);
    }

    // A native file of the drive holding `content`, under the run's key set (call after SetRunPassword).
    std::string Native(const std::string& name, const std::string& content) {
        const std::string path = Write(name, content);
        if (app::PrepareForEncryption(application->Credentials(), ui, u"") != kTkOk) return {};
        const bool written = app::EncryptToNative(path, OutputTarget(), [&] {
                                 return application->Credentials().keys.Holder();
                             }).ok();
        return written ? path : std::string();
    }

    // A container of the drive ("NAME.xml") holding `content`, for the run's password.
    std::string Container(const std::string& name, const std::string& content) {
        const std::string plain = Write(name, content);
        app::TAVRSFileHandler handler(application->Credentials(), ui);
        const bool written = handler.EncryptFileinTAVRSFormat(plain, OutputTarget(plain + ".xml"), true).ok();
        return written ? plain + ".xml" : std::string();
    }

    static FileKind KindOf(const std::string& path) {
        FileObject file;
        FileClassification found;
        if (OpenSourceFile(file, path, SourceAccess::kRead) != kTkOk) return FileKind::kDamagedNative;
        if (ClassifyFile(file, found) != kTkOk) return FileKind::kDamagedNative;
        return found.kind;
    }

    QTemporaryDir temp;
    std::string drive;
    HostPaths paths;
    FakeHost host;
    std::vector<std::string> opened;  // what was handed to the desktop's applications
    GuiUi ui{HostPaths{}, [this](const std::string& path) {
                 opened.push_back(path);
                 return true;
             }};
    // Every folder off the drive takes decrypted files (the test's folders all lie on one filesystem).
    class AnyDestination final : public app::DestinationRules {
      public:
        app::DestinationVerdict Judge(const std::string&, const std::string&) override {
            return app::DestinationVerdict::kAccepted;
        }
    } destinations;
    std::optional<app::CCVExplorerApp> application;
    std::optional<CMainFrame> frame;
};
