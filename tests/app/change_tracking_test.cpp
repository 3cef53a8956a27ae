/*
 * Tests change tracking for files opened in place. A plain copy of an encrypted drive file, or a
 * plain drive file itself, is recorded with snapshots. Each PollOnce compares the tracked file
 * with its last snapshot and queues a write-back on the operation runner. The session end writes
 * back late edits, keeps copies it cannot write back, and wipes the temporary folder. Most tests
 * poll by hand through Poll, which waits for the queued work; the last one starts the tracking
 * thread instead. The helpers added here open copies, build files with chosen passwords, and read
 * the bytes that protect an encrypted file.
 */
#include "app/workflows/change_tracking.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "app/run/session_end.h"
#include "app/workflows/open_in_place.h"
#include "common/open_in_place_fixture.h"
#include "container/container_header.h"
#include "container/encrypted_container.h"
#include "container/key_record.h"
#include "container/native_file.h"
#include "host/logging.h"
#include "policy/password_key_set.h"
#include "policy/policy.h"
#include "policy/recovered_keys.h"
#include "ui/string_table.h"

namespace {

namespace fs = std::filesystem;
using app::ReencryptResult;

class ChangeTrackingTest : public InPlaceFixture {
  protected:
    // Opens the drive's encrypted file in place and returns its plain copy.
    std::string OpenCopy(const std::string& encrypted) {
        // The open must both succeed and be tracked; the returned path is the plain copy that the
        // editing application would use.
        const app::OpenInPlaceResult result = app::OpenEncryptedInPlace(App(), *tracking, encrypted);
        EXPECT_EQ(result.status, app::OpenStatus::kOpened);
        EXPECT_TRUE(result.tracked);
        return result.openedPath;
    }
    // One poll, and the re-encryptions it queued run to their end.
    size_t Poll() {
        // The count is of write-backs queued by this poll; waiting for the runner makes their
        // results visible to the next assertion.
        const size_t queued = tracking->PollOnce();
        App().Operations().WaitIdle();
        return queued;
    }
    // Files the run encrypted, used here as the count of write-backs that reached the drive.
    size_t Written() const { return application->encryptedThisRun.size(); }
    // Tracks a plain copy of the drive's native file `encrypted` as an open does when the file's key could
    // not be kept.
    std::string TrackCopyWithoutItsKey(const std::string& encrypted, const std::string& content) {
        // The record is built by hand, with no key attached, so a write-back must get credentials
        // the way a new file does. Both drive snapshots are taken now, so the drive file counts as
        // unchanged. lastSeen is taken after the content is written, so only a later write counts
        // as a change.
        std::string copy;
        EXPECT_EQ(App().Temporary().PlainCopyPath(encrypted, copy), kTkOk);
        Write(copy, content);
        app::TrackingRecord record;
        record.trackedPath = copy;
        record.sourcePath = record.targetPath = encrypted;
        record.sourceSeen = record.targetSeen = app::SnapshotOf(encrypted);
        record.fromEncrypted = true;
        record.lastSeen = app::SnapshotOf(copy);
        EXPECT_TRUE(tracking->Add(record));
        return copy;
    }

    static std::u16string Utf16(const std::string& ascii) { return {ascii.begin(), ascii.end()}; }
    // The run knows `password` alone: its default, and nothing recovered with another.
    void UseOnly(std::u16string_view password) {
        // Both caches are reset first, so no password from an earlier case answers. The cast
        // discards AddToCache's result.
        Credentials().credentials = RunCredentials();
        Credentials().recoveredKeys = RecoveredKeys();
        Credentials().credentials.SetDefaultPassword(password);
        (void)Credentials().credentials.AddToCache(password);
    }
    // A native file of the drive with a password record for each of `passwords`, made outside the run.
    std::string NativeFor(const std::string& name, const std::string& content,
                          const std::vector<std::string>& passwords) {
        // The key set is made outside the run's credentials, with one password record per entry,
        // so the run knows none of them. The file is encrypted where it lies, and its path is then
        // the encrypted file.
        const std::string path = Write(drive + "/" + name, content);
        KeySet keySet;
        EXPECT_EQ(keySet.NewKeySetKey(), kTkOk);
        for (const std::string& password : passwords) {
            KeyRecordRef record;
            EXPECT_EQ(MakePasswordRecord(password.c_str(), keySet.Key(), u"tester", record), kTkOk);
            EXPECT_EQ(keySet.GetList()->Add(record), kTkOk);
        }
        EXPECT_EQ(SerializeKeySet(keySet), kTkOk);
        EXPECT_TRUE(app::EncryptToNative(path, OutputTarget(), [&] { return &keySet; }).ok());
        return path;
    }
    // A container of the drive ("NAME.xml") with a password slot for each of `passwords`.
    std::string ContainerFor(const std::string& name, const std::string& content,
                             const std::vector<std::string>& passwords) {
        const std::string plain = Write(drive + "/" + name, content);
        // Adds one password slot per entry and stops at the first failing status, which fails the
        // encryption.
        const auto slots = [&](EncryptedContainer& container) {
            for (const std::string& password : passwords) {
                const TkStatus status = AddPasswordSlot(container, Utf16(password));
                if (status != kTkOk) return status;
            }
            return kTkOk;
        };
        EXPECT_TRUE(app::EncryptToContainer(plain, OutputTarget(plain + ".xml"), slots, true).ok());
        return plain + ".xml";
    }
    // What protects an encrypted file: a native file's records document; a container's key check value and
    // the wrapped key of each slot (and its iv, which plays no part).
    struct Protection {
        std::vector<std::vector<uint8_t>> slots;
        std::vector<uint8_t> iv;
    };
    // For a native file, the whole records document is one entry. For a container, the check value
    // comes first, then one wrapped key per slot in a fixed order, left empty when the slot is
    // unused. So two results compare equal only when the same slots hold the same bytes. The iv is
    // kept apart because a rewrite may change it.
    static Protection ProtectionOf(const std::string& path) {
        Protection protection;
        if (KindOf(path) == FileKind::kNative) {
            std::vector<uint8_t> document;
            EXPECT_EQ(ReadNativeHeaderOf(path, nullptr, &document), kTkOk);
            protection.slots.push_back(document);
            return protection;
        }
        ContainerHeader header;
        FileObject file;
        EXPECT_EQ(ReadContainerHeader(header, file, path, false), kTkOk);
        protection.slots.push_back(header.checkValue);
        for (const uint32_t slot :
             {kSlotPassword1, kSlotPassword2, kSlotPassword3, kSlotCertificate, kSlotUpc}) {
            std::vector<uint8_t> wrapped;
            if ((GetKeySlotMask(header) & slot) != 0) {
                EXPECT_EQ(GetWrappedKey(header, slot, wrapped), kTkOk);
            }
            protection.slots.push_back(wrapped);
        }
        protection.iv = header.iv;
        return protection;
    }
};

// Two writes between polls must yield one write-back of the second. A second PollOnce before the
// runner runs queues nothing more. Under either naming rule the container keeps its .xml name.
// Each case removes its file so the next can reuse the name.
TEST_F(ChangeTrackingTest, TwoSavesBetweenPollsGiveOneReencryptionOfTheSecond) {
    struct Case {
        const char* what;
        bool container;
        int32_t naming;
        std::string target;
        FileKind kind;
    };
    const Case cases[] = {
        {"a native file", false, 0, "budget.ods", FileKind::kNative},
        {"a container under the .xml rule", true, kNamingContainer, "budget.ods.xml", FileKind::kContainer},
        {"a container under the native rule", true, 0, "budget.ods.xml", FileKind::kContainer},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Credentials().policy.encryptedNaming = c.naming;
        const std::string encrypted =
            c.container ? Container("budget.ods", "first draft") : Native("budget.ods", "first draft");
        const std::string copy = OpenCopy(encrypted);
        const size_t before = Written();
        EXPECT_EQ(Poll(), 0u) << "nothing changed yet";

        Write(copy, "second draft, longer");
        Write(copy, "third draft, longer still");
        EXPECT_EQ(tracking->PollOnce(), 1u);
        EXPECT_EQ(tracking->PollOnce(), 0u) << "one is queued already";
        App().Operations().WaitIdle();

        EXPECT_EQ(Written(), before + 1);
        const std::string target = drive + "/" + c.target;
        EXPECT_EQ(KindOf(target), c.kind);
        EXPECT_EQ(DecryptedContent(target), "third draft, longer still");
        EXPECT_EQ(target, encrypted) << "written back where it is, in its own format";
        EXPECT_EQ(Read(copy), "third draft, longer still") << "the copy stays plain for its application";
        EXPECT_EQ(Poll(), 0u) << "handled";
        EXPECT_TRUE(ui.messages.empty());
        EXPECT_TRUE(ui.dialogs.empty()) << "the run's credentials answered";
        fs::remove(target);
    }
    // One refresh per case, each from a write-back.
    EXPECT_EQ(std::count(ui.viewCalls.begin(), ui.viewCalls.end(), "refresh"), 3);
}

// A file opened under a password other than the run's default is written back under its own protection:
// the records or slots it had, byte for byte (nothing lost, nothing added), and nothing is asked.
TEST_F(ChangeTrackingTest, AnEditKeepsTheFilesOwnProtection) {
    struct Case {
        const char* what;
        bool container;
        int32_t naming;
        std::vector<std::string> passwords;
    };
    const Case cases[] = {
        {"a native file for B", false, 0, {"Other horse 2"}},
        {"a native file for B under the .xml rule", false, kNamingContainer, {"Other horse 2"}},
        {"a container for B and C under the native rule", true, 0, {"Other horse 2", "Third 3"}},
        {"a container for B under the .xml rule", true, kNamingContainer, {"Other horse 2"}},
    };
    // Gives each case its own file name.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The run's default is A, while the file is protected only by other passwords. The typed
        // step opens it with the first of them, and the dialog count taken after the open shows
        // that the write-back asks nothing.
        UseOnly(kPassword);  // the run's default: A
        Credentials().policy.encryptedNaming = c.naming;
        const std::string name = "shared" + std::to_string(++n) + ".txt";
        const std::string encrypted =
            c.container ? ContainerFor(name, "v1", c.passwords) : NativeFor(name, "v1", c.passwords);
        const Protection before = ProtectionOf(encrypted);
        ui.steps = {Type(Utf16(c.passwords.front()))};
        const std::string copy = OpenCopy(encrypted);
        const size_t dialogs = ui.dialogs.size();

        Write(copy, "v2, edited by one who knows B");
        EXPECT_EQ(Poll(), 1u);

        EXPECT_EQ(ui.dialogs.size(), dialogs) << "nothing asked";
        EXPECT_TRUE(ui.messages.empty());
        EXPECT_EQ(KindOf(encrypted), c.container ? FileKind::kContainer : FileKind::kNative)
            << "the same file, in its own format";
        const Protection after = ProtectionOf(encrypted);
        EXPECT_EQ(after.slots, before.slots) << "the same records or slots";
        if (c.container) {
            // Only a container is checked for a new iv; a native file's records document alone is
            // compared.
            EXPECT_NE(after.iv, before.iv) << "a fresh iv";
        }
        // Each password alone must open the rewritten file, with no dialog, which shows that no
        // record or slot was lost.
        for (const std::string& password : c.passwords) {
            UseOnly(Utf16(password));
            EXPECT_EQ(DecryptedContent(encrypted), "v2, edited by one who knows B");
            EXPECT_EQ(ui.dialogs.size(), dialogs) << "opened by " << password << " alone";
        }
    }
}

TEST_F(ChangeTrackingTest, SavesByRenamingANewFileOverTheCopyAreFollowed) {
    const std::string encrypted = Native("letter.txt", "Dear Sir");
    const std::string copy = OpenCopy(encrypted);
    // The same size and the same modification time (a save within one tick of the file system's clock):
    // only the file's identity tells the save.
    const auto saveKeepingTime = [&](const std::string& content) {
        // The fresh file takes the old access and modification times before the rename. "Dear Ann"
        // is as long as "Dear Sir", so size and time match and only the file's identity differs.
        struct stat old {};
        ASSERT_EQ(stat(copy.c_str(), &old), 0);
        const std::string fresh = Write(copy + ".saving", content);
        const struct timespec times[2] = {old.st_atim, old.st_mtim};
        ASSERT_EQ(utimensat(AT_FDCWD, fresh.c_str(), times, 0), 0);
        ASSERT_EQ(rename(fresh.c_str(), copy.c_str()), 0);
    };
    saveKeepingTime("Dear Ann");
    EXPECT_EQ(Poll(), 1u);
    EXPECT_EQ(DecryptedContent(encrypted), "Dear Ann");
    SaveByRename(copy, "Dear Bob");
    EXPECT_EQ(Poll(), 1u) << "still tracked after a new file took the copy's name";
    EXPECT_EQ(DecryptedContent(encrypted), "Dear Bob");
}

TEST_F(ChangeTrackingTest, ACopyStillLockedByItsApplicationIsTriedAgainAtTheNextPoll) {
    const std::string encrypted = Native("sheet.ods", "v1");
    const std::string copy = OpenCopy(encrypted);
    Write(copy, "v2 being written");
    // The lock is held on a second descriptor while the poll runs.
    const int held = open(copy.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);

    // The poll still counts the change as queued, but the write-back writes nothing and shows no
    // message; it marks the record in use instead.
    EXPECT_EQ(Poll(), 1u);
    EXPECT_EQ(Written(), 0u);
    EXPECT_TRUE(ui.messages.empty());
    EXPECT_TRUE(tracking->Find(copy)->inUse);

    close(held);
    EXPECT_EQ(Poll(), 1u) << "the change is still pending";
    EXPECT_EQ(DecryptedContent(encrypted), "v2 being written");
}

// A copy whose file's key could not be kept is encrypted as a new file of the run is: the password dialog
// may ask, and cancelling it reverts the changes.
TEST_F(ChangeTrackingTest, CancellingTheReencryptionsCredentialsAsksThenStopsTracking) {
    const std::string encrypted = Native("diary.txt", "monday");
    const std::string copy = TrackCopyWithoutItsKey(encrypted, "monday");
    // Fresh credentials make the password dialog ask, and the scripted cancel answers it; the Yes
    // answers the revert question that follows.
    Credentials().credentials = RunCredentials();  // nothing answers: the password dialog asks
    ui.steps = {Cancel()};
    ui.questionAnswers = {QuestionResult::kYes};

    Write(copy, "tuesday, a secret");
    EXPECT_EQ(Poll(), 1u);

    ASSERT_EQ(ui.dialogs.size(), 1u);
    EXPECT_TRUE(ui.dialogs.front().request.encryptionForm);
    EXPECT_EQ(ui.questions.size(), 1u) << "the revert question";
    EXPECT_FALSE(tracking->IsTracked(copy));
    EXPECT_TRUE(ui.dialogs.front().request.reencryption) << "the request says the cancel reverts";
    Write(copy, "wednesday, longer");
    EXPECT_EQ(Poll(), 0u) << "later saves are not written back";
    // The password is given back only so that DecryptedContent can open the drive file without a
    // dialog.
    Credentials().credentials.SetDefaultPassword(kPassword);
    (void)Credentials().credentials.AddToCache(kPassword);
    EXPECT_EQ(DecryptedContent(encrypted), "monday");

    // The revert left nothing to keep, and the temporary folder is wiped.
    const app::SessionEndResult end = app::EndSession(App(), *tracking, app::SessionEndReason::kWindowClosed);
    EXPECT_TRUE(end.kept.empty()) << "the user chose to revert";
    EXPECT_TRUE(TemporaryFolderEmpty());
}

TEST_F(ChangeTrackingTest, APlainFileOfTheDriveIsEncryptedWhereItIsOnceChanged) {
    struct Case {
        const char* what;
        int32_t naming;
    };
    // Under the native rule the plain file is encrypted where it is. Under the container rule the
    // container is written at plain + ".xml" and the plain file is removed. Each later edit
    // recreates the plain file and replaces the container.
    for (const Case c : {Case{"in place, native", 0}, Case{"into its container", kNamingContainer}}) {
        SCOPED_TRACE(c.what);
        Credentials().policy.encryptedNaming = c.naming;
        const std::string plain = Write(drive + "/memo" + std::to_string(c.naming) + ".txt", "draft");
        ASSERT_TRUE(app::OpenPlainInPlace(App(), *tracking, plain, c.naming == kNamingContainer).tracked);
        EXPECT_EQ(Poll(), 0u);

        for (const std::string edit : {"edited once", "edited twice, longer"}) {
            Write(plain, edit);  // the editor writes the plain file again
            EXPECT_EQ(Poll(), 1u);
            const std::string encrypted = c.naming == kNamingContainer ? plain + ".xml" : plain;
            EXPECT_EQ(KindOf(encrypted),
                      c.naming == kNamingContainer ? FileKind::kContainer : FileKind::kNative);
            EXPECT_EQ(fs::exists(plain), c.naming != kNamingContainer) << "no plaintext left beside it";
            EXPECT_EQ(DecryptedContent(encrypted), edit) << "a later save replaces the container it made";
        }
        EXPECT_EQ(Poll(), 0u);
        EXPECT_TRUE(ui.messages.empty());
        fs::remove(plain);
        fs::remove(plain + ".xml");
    }
}

// The edit comes after the last poll, so only the session end can write it back; the unedited copy
// is simply wiped.
TEST_F(ChangeTrackingTest, AnEditSavedJustBeforeClosingReachesTheDrive) {
    Credentials().policy.encryptedNaming = kNamingContainer;
    const std::string encrypted = Container("minutes.txt", "agenda");
    const std::string copy = OpenCopy(encrypted);
    const std::string untouched = OpenCopy(Native("other.txt", "other"));
    Write(copy, "agenda and the decisions");  // no poll since

    std::optional<app::SessionEndResult> end;
    app::PostSessionEnd(App(), *tracking, app::SessionEndReason::kWindowClosed,
                        [&](const app::SessionEndResult& result) { end = result; });
    App().Operations().WaitIdle();

    ASSERT_TRUE(end);
    EXPECT_TRUE(end->kept.empty());
    EXPECT_TRUE(end->temporaryFolderEmpty);
    EXPECT_FALSE(end->exitCode);
    EXPECT_TRUE(TemporaryFolderEmpty());
    EXPECT_FALSE(fs::exists(untouched));
    EXPECT_TRUE(tracking->Ended());
    EXPECT_EQ(Written(), 1u);
    EXPECT_EQ(DecryptedContent(encrypted), "agenda and the decisions");
}

// A folder now has the drive file's name, so the write-back fails. The copy is moved to a
// subfolder of the kept-copies folder under its own name. lstat checks the folder itself, which
// must be private to its owner (0700). Only the session end's message tells where the changes are.
TEST_F(ChangeTrackingTest, ACopyThatCannotBeWrittenBackIsKeptAndNamed) {
    const std::string encrypted = Native("thesis.tex", "chapter one");
    const std::string copy = OpenCopy(encrypted);
    // Something that is no file took the drive file's name: the encryption is refused there.
    fs::remove(encrypted);
    fs::create_directory(encrypted);
    Write(copy, "chapter one and two");

    const app::SessionEndResult end = app::EndSession(App(), *tracking, app::SessionEndReason::kWindowClosed);

    ASSERT_EQ(end.kept.size(), 1u);
    const app::KeptCopy& kept = end.kept.front();
    EXPECT_EQ(kept.drivePath, encrypted);
    EXPECT_EQ(fs::path(kept.copyPath).parent_path().parent_path(),
              fs::path(app::KeptCopiesFolder(App().Temporary())));
    EXPECT_EQ(fs::path(kept.copyPath).filename(), "thesis.tex");
    EXPECT_EQ(Read(kept.copyPath), "chapter one and two");
    struct stat folder {};
    ASSERT_EQ(lstat(app::KeptCopiesFolder(App().Temporary()).c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    EXPECT_TRUE(TemporaryFolderEmpty()) << "everything else is wiped";
    const std::u16string driveName = Utf16Argument(encrypted);
    const std::u16string keptName = Utf16Argument(kept.copyPath);
    EXPECT_EQ(ui.messages,
              (std::vector<std::u16string>{FormatString(str::kChangedCopyKept, {driveName, keptName})}))
        << "the end's message alone tells where the changes are";
}

// A container opened in place beside an unrelated plain file of its plain name (the notes.txt.xml
// beside notes.txt): its changes go into the container itself, and the other file is never touched.
TEST_F(ChangeTrackingTest, AnUnrelatedFileOfThePlainNameIsNeverReplaced) {
    // The write-back goes into the container itself; the unrelated plain file of the same name is
    // left alone.
    const std::string container = Container("notes.txt", "the container's notes");
    const std::string unrelated = Write(drive + "/notes.txt", "someone else's notes");
    const std::string copy = OpenCopy(container);

    Write(copy, "the container's notes, edited");
    EXPECT_EQ(Poll(), 1u);

    EXPECT_EQ(Read(unrelated), "someone else's notes");
    EXPECT_EQ(KindOf(container), FileKind::kContainer);
    EXPECT_EQ(DecryptedContent(container), "the container's notes, edited");
    EXPECT_TRUE(ui.messages.empty());
}

// A change is written back only while the drive's files are as they were when the file was opened: one that
// someone else replaced, changed or removed, or a file put where the changes were to go, is left as it is,
// and the copy is kept.
TEST_F(ChangeTrackingTest, AChangeIsNotWrittenOverADriveFileThatChangedSinceItWasOpened) {
    // Each case changes the drive file after the open, either by a rename over it or by a write.
    // The poll queues a write-back that then refuses: the drive file keeps the other content, the
    // record is marked unsaved, and a message names the file. At the session end every copy is
    // kept with the edit.
    struct Case {
        const char* what;
        bool container;
        std::function<void(const std::string& encrypted)> change;
        std::string expected;  // what the drive's file then holds, read as plain text
    };
    const Case cases[] = {
        {"replaced by another file", false,
         [&](const std::string& encrypted) { SaveByRename(encrypted, "theirs"); }, "theirs"},
        {"written over", false,
         [&](const std::string& encrypted) { Write(encrypted, "overwritten, longer"); },
         "overwritten, longer"},
        {"a container replaced by another file", true,
         [&](const std::string& encrypted) { SaveByRename(encrypted, "theirs"); }, "theirs"},
    };
    std::vector<std::string> copies;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "file" + std::to_string(++n) + ".txt";
        const std::string encrypted = c.container ? Container(name, "opened") : Native(name, "opened");
        const std::string copy = OpenCopy(encrypted);
        copies.push_back(copy);
        c.change(encrypted);
        Write(copy, "my edit");
        ui.messages.clear();

        EXPECT_EQ(Poll(), 1u);

        EXPECT_EQ(Written(), 0u);
        EXPECT_EQ(Read(encrypted), c.expected);
        EXPECT_TRUE(tracking->Find(copy)->unsaved);
        EXPECT_EQ(ui.messages,
                  (std::vector<std::u16string>{FormatString(
                      str::kDriveFileChangedSinceOpened, {std::u16string_view(Utf16Argument(encrypted))})}));
    }
    const app::SessionEndResult end = app::EndSession(App(), *tracking, app::SessionEndReason::kWindowClosed);
    ASSERT_EQ(end.kept.size(), copies.size());
    for (const auto& kept : end.kept) EXPECT_EQ(Read(kept.copyPath), "my edit");
}

// A copy that cannot be kept stays where it is, named to the user, and everything else of the temporary
// folder is wiped all the same.
TEST_F(ChangeTrackingTest, ACopyThatCannotBeKeptStaysAloneAndTheRestIsWiped) {
    // A file with the kept-copies folder's name makes that folder impossible to create. The copy
    // that failed to write back stays where it is and is named as kept. The other copy and its
    // folder are wiped, so the temporary folder is not empty, yet no in-use message is shown.
    const std::string edited = OpenCopy(Native("edited.txt", "draft"));
    const std::string untouched = OpenCopy(Native("untouched.txt", "plain secret"));
    fs::remove(drive + "/edited.txt");
    fs::create_directory(drive + "/edited.txt");  // the write-back fails: the copy is to be kept
    Write(edited, "draft, edited");
    // The kept copies' folder cannot be made: something that is no folder has its name.
    Write(app::KeptCopiesFolder(App().Temporary()), "in the way");

    const app::SessionEndResult end = app::EndSession(App(), *tracking, app::SessionEndReason::kWindowClosed);

    ASSERT_EQ(end.kept.size(), 1u);
    EXPECT_EQ(end.kept.front().copyPath, edited) << "named where it stayed";
    EXPECT_EQ(Read(edited), "draft, edited");
    EXPECT_FALSE(fs::exists(untouched)) << "the other copy is wiped";
    EXPECT_FALSE(fs::exists(fs::path(untouched).parent_path()));
    EXPECT_FALSE(end.temporaryFolderEmpty);
    for (const auto& text : ui.messages) EXPECT_NE(text, StringText(str::kTemporaryFilesInUse));
}

// The one-hour interval keeps the thread from polling, so the edit is seen only at removal. The
// second removal call is ignored. Nothing is written to the gone drive: the edited copy is kept,
// the rest is wiped, the credentials forget the password, and the run ends with exit code 0.
TEST_F(ChangeTrackingTest, TheDrivesRemovalEndsTheRunWithExitCodeZeroKeepingUnsavedChanges) {
    std::optional<app::SessionEndResult> end;
    app::DriveRemoval removal(App(), *tracking, [&](const app::SessionEndResult& result) { end = result; });
    const std::string edited = OpenCopy(Native("a.txt", "a"));
    const std::string untouched = OpenCopy(Container("b.txt", "b"));
    tracking->Start(std::chrono::hours(1));
    Write(edited, "a, changed after the last poll");

    removal.DriveRemoved();
    removal.DriveRemoved();  // noticed once
    App().Operations().WaitIdle();

    ASSERT_TRUE(end);
    EXPECT_EQ(end->exitCode, 0);
    EXPECT_FALSE(removal.Attached());
    EXPECT_FALSE(Credentials().DriveAttached()) << "the password dialogs see the removal";
    EXPECT_FALSE(Credentials().credentials.HasDefaultPassword()) << "forgotten with the drive";
    EXPECT_FALSE(tracking->Running());
    EXPECT_TRUE(tracking->Ended());
    EXPECT_TRUE(tracking->Records().empty());
    EXPECT_TRUE(TemporaryFolderEmpty());
    EXPECT_FALSE(fs::exists(untouched));
    EXPECT_EQ(Written(), 0u) << "nothing is written to a drive that has gone";
    ASSERT_EQ(end->kept.size(), 1u);
    EXPECT_EQ(Read(end->kept.front().copyPath), "a, changed after the last poll");
    EXPECT_EQ(ui.messages.size(), 1u) << "only where the changes are";
}

// The thread polls every 10 ms. The loop waits up to 500 × 10 ms, about 5 s, until the record's
// snapshot matches the saved file, which shows that a poll saw the change. Stop and WaitIdle then
// let the queued write-back finish before the drive file is read.
TEST_F(ChangeTrackingTest, TheTrackingThreadPollsOnItsOwn) {
    const std::string encrypted = Native("log.txt", "line 1");
    const std::string copy = OpenCopy(encrypted);
    tracking->Start(std::chrono::milliseconds(10));
    EXPECT_TRUE(tracking->Running());
    Write(copy, "line 1\nline 2");
    const app::FileSnapshot saved = app::SnapshotOf(copy);
    for (int wait = 0; wait < 500 && tracking->Find(copy)->lastSeen != saved; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    tracking->Stop();
    App().Operations().WaitIdle();
    EXPECT_FALSE(tracking->Running());
    EXPECT_EQ(DecryptedContent(encrypted), "line 1\nline 2");
}

}  // namespace
