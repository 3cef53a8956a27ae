/*
 * Tests the open-in-place workflow on the shared fixture. OpenEncryptedInPlace decrypts a native
 * or container file into a GUID-named subfolder of the application's temporary folder, hands that
 * copy to the UI's open call and records it in the tracking store with its source, re-encryption
 * target, key and naming. OpenPlainInPlace opens a file where it lies. The fixture's scripted ui
 * records every opened path, message, dialog and view call, and each test checks what is left
 * afterwards: the temporary folder's contents, the drive file's kind and the tracking records.
 */
#include "app/workflows/open_in_place.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/issued_layout.h"
#include "common/open_in_place_fixture.h"
#include "policy/policy.h"
#include "ui/string_table.h"

namespace {

namespace fs = std::filesystem;
using app::OpenStatus;

using OpenInPlace = InPlaceFixture;

TEST_F(OpenInPlace, DecryptsBothKindsIntoAFreshPrivateFolderOpensTheCopyAndTracksIt) {
    struct Case {
        const char* what;
        bool container;
        int32_t naming;
        std::string copyName;
        std::string target;  // where the re-encryption goes, in the drive folder
    };
    const Case cases[] = {
        {"a native file is replaced under its name", false, 0, "report.doc", "report.doc"},
        {"a container under the .xml rule stays one", true, kNamingContainer, "report.doc", "report.doc.xml"},
        {"a container under the native rule stays one", true, 0, "report.doc", "report.doc.xml"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Credentials().policy.encryptedNaming = c.naming;
        const std::string encrypted = c.container ? Container("report.doc", "the quarterly figures")
                                                  : Native("report.doc", "the quarterly figures");
        ui.opened.clear();

        const app::OpenInPlaceResult result = app::OpenEncryptedInPlace(App(), *tracking, encrypted);

        ASSERT_EQ(result.status, OpenStatus::kOpened) << app::DescribeFailure(result.outcome);
        EXPECT_EQ(ui.opened, std::vector<std::string>{result.openedPath}) << "the application gets the copy";
        const fs::path copy = result.openedPath;
        EXPECT_EQ(copy.filename(), c.copyName);
        EXPECT_EQ(copy.parent_path().parent_path(), fs::path(App().Temporary().path()));
        // 36 characters is the length of a hyphenated GUID: 32 hex digits and four hyphens.
        EXPECT_EQ(copy.parent_path().filename().string().size(), 36u) << "a GUID-named subfolder";
        EXPECT_EQ(Read(copy), "the quarterly figures");
        EXPECT_EQ(KindOf(encrypted), c.container ? FileKind::kContainer : FileKind::kNative)
            << "the drive's file is left as it was";

        const std::optional<app::TrackingRecord> record = tracking->Find(copy);
        ASSERT_TRUE(record);
        EXPECT_TRUE(record->fromEncrypted);
        EXPECT_EQ(record->state, app::TrackingState::kWatched);
        EXPECT_EQ(record->sourcePath, encrypted);
        EXPECT_EQ(record->targetPath, drive + "/" + c.target);
        EXPECT_TRUE(record->protection) << "the key that opened it is kept for the changes";
        EXPECT_EQ(record->xmlNaming, c.naming == kNamingContainer);
        EXPECT_TRUE(ui.messages.empty());
        // Removing the source lets the next case create its file under the same name.
        fs::remove(encrypted);
    }
    // These checks cover the whole loop: the first view call recorded is stopping the watcher, and
    // the last is starting it again.
    EXPECT_EQ(ui.viewCalls.front(), "stop watcher");
    EXPECT_EQ(ui.viewCalls.back(), "start watcher");
}

// Without an application the desktop is still asked once. The decrypted copy it was given must
// then be gone, with no record left. The plain entry point must show the same single message.
TEST_F(OpenInPlace, WithoutAnApplicationSays365AndLeavesNoPlainCopy) {
    ui.hasApplication = false;
    const std::string encrypted = Native("notes.xyz", "secret notes");

    const app::OpenInPlaceResult result = app::OpenEncryptedInPlace(App(), *tracking, encrypted);

    EXPECT_EQ(result.status, OpenStatus::kNoApplication);
    ASSERT_EQ(ui.opened.size(), 1u) << "the desktop was asked";
    EXPECT_EQ(ui.messages, std::vector<std::u16string>{std::u16string(StringText(str::kNoApplication))});
    EXPECT_FALSE(fs::exists(ui.opened.front()));
    EXPECT_TRUE(TemporaryFolderEmpty());
    EXPECT_TRUE(tracking->Records().empty());

    ui.messages.clear();
    const std::string plain = Write(drive + "/plain.xyz", "plain");
    EXPECT_EQ(app::OpenPlainInPlace(App(), *tracking, plain, false).status, OpenStatus::kNoApplication);
    EXPECT_EQ(ui.messages, std::vector<std::u16string>{std::u16string(StringText(str::kNoApplication))});
    EXPECT_TRUE(tracking->Records().empty());
}

TEST_F(OpenInPlace, APlainFileIsOpenedWhereItIsAndTrackedOnce) {
    const std::string plain = Write(drive + "/todo.txt", "buy milk");
    // Asked to open it as an encrypted file (it was decrypted meanwhile), it is opened as it is.
    const app::OpenInPlaceResult first = app::OpenEncryptedInPlace(App(), *tracking, plain);
    ASSERT_EQ(first.status, OpenStatus::kOpened);
    EXPECT_EQ(first.openedPath, plain);
    EXPECT_TRUE(first.tracked);
    EXPECT_TRUE(TemporaryFolderEmpty()) << "no copy of a plain file";

    // The second open finds a record for the path already present, so it reports tracked as false
    // and the record count stays at one.
    const app::OpenInPlaceResult again = app::OpenPlainInPlace(App(), *tracking, plain, true);
    EXPECT_EQ(again.status, OpenStatus::kOpened);
    EXPECT_FALSE(again.tracked) << "already tracked";
    EXPECT_EQ(ui.opened, (std::vector<std::string>{plain, plain}));
    ASSERT_EQ(tracking->Records().size(), 1u);
    const app::TrackingRecord record = tracking->Records().front();
    EXPECT_FALSE(record.fromEncrypted);
    EXPECT_EQ(record.trackedPath, plain);
    EXPECT_FALSE(record.xmlNaming) << "the first open's naming stays";
}

// The program runs from an issued drive's bundle: its read-me and launcher open, and are never written back.
class IssuedDriveOpen : public OpenInPlace {
  protected:
    // The bundle's program replaces the fixture's program. Layout is built from drive before this
    // body runs, because base members and then derived members are initialised first.
    IssuedDriveOpen() { program = layout.program; }
    IssuedLayout layout{drive};
};

TEST_F(IssuedDriveOpen, TheBundlesFilesAreOpenedButNeverTracked) {
    for (const std::string& file : {layout.readMe, layout.launcher}) {
        const app::OpenInPlaceResult opened = app::OpenPlainInPlace(App(), *tracking, file, false);
        EXPECT_EQ(opened.status, OpenStatus::kOpened) << file;
        EXPECT_FALSE(opened.tracked) << file;
    }
    EXPECT_TRUE(tracking->Records().empty());
}

TEST_F(OpenInPlace, CancelledCredentialsOpenNothingAndSayNothing) {
    const std::string encrypted = Native("plan.odt", "the plan");
    // Fresh credentials make the open ask for a password, and the single scripted step cancels
    // that dialog.
    Credentials().credentials = RunCredentials();
    ui.steps = {Cancel()};

    const app::OpenInPlaceResult result = app::OpenEncryptedInPlace(App(), *tracking, encrypted);

    EXPECT_EQ(result.status, OpenStatus::kCancelled);
    // Exactly one credentials dialog was shown, and the cancel leaves no copy and no record
    // behind.
    EXPECT_EQ(ui.dialogs.size(), 1u);
    EXPECT_TRUE(ui.messages.empty());
    EXPECT_TRUE(ui.opened.empty());
    EXPECT_TRUE(TemporaryFolderEmpty());
    EXPECT_TRUE(tracking->Records().empty());
}

TEST_F(OpenInPlace, FromACdNothingIsTracked) {
    // The optical-launch flag must be set before the application is rebuilt. Tracking is reset
    // first because it is built on the application, and it is emplaced again on the new one. A
    // cached default password lets the open proceed without a dialog.
    host.flags = kLaunchOptical;
    tracking.reset();
    application.emplace(paths, host, ui, program);
    ASSERT_EQ(application->InitInstance({}), app::StartResult::kRun);
    tracking.emplace(*application);
    Credentials().credentials.SetDefaultPassword(kPassword);
    (void)Credentials().credentials.AddToCache(kPassword);
    const std::string encrypted = Container("slides.odp", "slides");

    const app::OpenInPlaceResult result = app::OpenEncryptedInPlace(App(), *tracking, encrypted);

    EXPECT_EQ(result.status, OpenStatus::kOpened);
    EXPECT_EQ(Read(result.openedPath), "slides");
    EXPECT_FALSE(result.tracked);
    // Starting the watcher with a 1 ms interval must still leave it stopped on an optical launch.
    tracking->Start(std::chrono::milliseconds(1));
    EXPECT_FALSE(tracking->Running()) << "nothing on a CD can change";
}

}  // namespace
