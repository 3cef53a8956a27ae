#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "app/conversion/file_operations.h"
#include "app/credentials/credential_commands.h"
#include "app/credentials/credential_steps.h"
#include "app/credentials/tavrs_file_handler.h"
#include "app/run/explorer_app.h"
#include "app/workflows/change_tracking.h"
#include "common/file_text.h"
#include "common/scripted_explorer_ui.h"
#include "common/temp_dir.h"
#include "container/file_classification.h"
#include "container/source_file.h"

// An application started on a fake drive (a folder of the test), with its private temporary folder in the
// test's own run-time folder, the change tracking beside it, and a run password that answers every
// credential question until a test takes it away.
class InPlaceFixture : public ::testing::Test {
  protected:
    // A computer on which the program may run, from the test's drive folder.
    class FakeHost : public app::HostServices {
      public:
        bool FullClientActive() override { return false; }
        bool StorageServicePresent() override { return false; }
        LaunchLocation ClassifyLaunch(const std::string&) override {
            LaunchLocation location;
            location.accepted = true;
            location.flags = flags;
            location.drive_root = drive;
            return location;
        }
        void NotifyRun(bool) override {}

        uint32_t flags = kLaunchRemovable;
        std::string drive;
    };

    static constexpr char16_t kPassword[] = u"Correct horse 1";

    void SetUp() override {
        ASSERT_EQ(setenv("CARRYVAULT_LOG_FILE", (temp / "carryvault.log").c_str(), 1), 0);
        paths.runtime_dir = temp / "run";
        paths.cert_stores = temp / "stores";
        paths.settings_file = temp / "settings.ini";
        std::filesystem::create_directories(paths.runtime_dir);
        ASSERT_EQ(chmod(paths.runtime_dir.c_str(), 0700), 0);
        std::filesystem::create_directories(drive);
        std::ofstream(program) << "a program without a policy";
        host.drive = drive;
        application.emplace(paths, host, ui, program);
        ASSERT_EQ(application->InitInstance({}), app::StartResult::kRun);
        // Every clean-up of the tests stays inside the test's own folder.
        ASSERT_TRUE(application->Temporary().usable());
        ASSERT_EQ(application->Temporary().path().rfind(temp.path().string(), 0), 0u);
        tracking.emplace(*application);
        Credentials().credentials.SetDefaultPassword(kPassword);
        (void)Credentials().credentials.AddToCache(kPassword);
    }
    void TearDown() override {
        tracking.reset();
        application.reset();
        unsetenv("CARRYVAULT_LOG_FILE");
    }

    app::CCVExplorerApp& App() { return *application; }
    CredentialState& Credentials() { return application->Credentials(); }

    std::string Write(const std::string& path, const std::string& content) {
        return WriteFileText(path, content);
    }
    static std::string Read(const std::string& path) { return ReadFileText(path); }
    // An editor's save: a new file written beside the old one and renamed over it.
    void SaveByRename(const std::string& path, const std::string& content) {
        const std::string fresh = path + ".saving";
        Write(fresh, content);
        ASSERT_EQ(rename(fresh.c_str(), path.c_str()), 0);
    }

    // A native file of the drive holding `content`, under the run's key set.
    std::string Native(const std::string& name, const std::string& content) {
        const std::string path = Write(drive + "/" + name, content);
        EXPECT_EQ(app::PrepareForEncryption(Credentials(), ui, u""), kTkOk);
        EXPECT_TRUE(
            app::EncryptToNative(path, OutputTarget(), [&] { return Credentials().keys.Holder(); }).ok());
        return path;
    }
    // A container of the drive ("NAME.xml") holding `content`, for the run's password.
    std::string Container(const std::string& name, const std::string& content) {
        const std::string plain = Write(drive + "/" + name, content);
        app::TAVRSFileHandler handler(Credentials(), ui);
        EXPECT_TRUE(handler.EncryptFileinTAVRSFormat(plain, OutputTarget(plain + ".xml"), true).ok());
        return plain + ".xml";
    }

    static FileKind KindOf(const std::string& path) {
        FileObject file;
        FileClassification found;
        if (OpenSourceFile(file, path, SourceAccess::kRead) != kTkOk) return FileKind::kDamagedNative;
        EXPECT_EQ(ClassifyFile(file, found), kTkOk);
        return found.kind;
    }

    // The plaintext of the drive's encrypted file `path`, decrypted outside the drive with the run's
    // credentials. Call while no operation runs.
    std::string DecryptedContent(const std::string& path) {
        const std::string out = temp / ("out" + std::to_string(++decryptions));
        app::TAVRSFileHandler handler(Credentials(), ui);
        const app::Outcome outcome = app::DecryptFile(
            path, SourceAccess::kRead,
            [&](FileKind) {
                return app::Placement{OutputTarget(out), false};
            },
            app::DecryptionWithCredentials(Credentials(), ui, handler));
        EXPECT_TRUE(outcome.ok()) << path << ": " << app::DescribeFailure(outcome);
        return Read(out);
    }

    bool TemporaryFolderEmpty() { return application->Temporary().IsEmpty(); }

    TempDir temp;
    HostPaths paths;
    std::string program = temp / "carryvault";
    std::string drive = temp / "drive";
    FakeHost host;
    ScriptedExplorerUi ui;
    std::optional<app::CCVExplorerApp> application;
    std::optional<app::ChangeTracking> tracking;
    int decryptions = 0;
};
