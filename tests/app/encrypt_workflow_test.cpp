/*
 * Tests for the encrypt workflow, covering EncryptSelection over list rows, EncryptFolder over a
 * tree and EncryptOneFile into a target folder, against a real temporary drive. The scripted UI's
 * steps answer the credential dialog by typing a password or cancelling, and it records dialogs,
 * messages, progress lines and view calls. Kind reads back what a file has become through
 * DescribeFile, so each test checks the resulting form on disk rather than trusting the returned
 * counts alone. Several tests rely on the key set prepared at the first dialog serving the rest of
 * the program's run, so the dialog is shown only once. Runs end with a summary message built by
 * Summary.
 */
#include "app/workflows/encrypt_workflow.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>

#include "app/conversion/container_handle.h"
#include "app/conversion/file_operations.h"
#include "common/drive_app.h"
#include "common/issued_layout.h"
#include "ui/string_table.h"

namespace {

namespace fs = std::filesystem;

constexpr char16_t kPassword[] = u"Correct horse 1";

// The message a run ends with.
std::u16string Summary(int64_t encrypted, int64_t met, int64_t skipped) {
    // met is given twice, once as the count the wording is chosen by and once as the second
    // inserted value; Summary(1, 2, 1) reports one file encrypted, two met and one in the last
    // count.
    return FormatCountedString(str::kEncryptSummary, met, {encrypted, met, skipped});
}

// "plain", "native", "container": what the file is now.
std::string Kind(const std::string& path) {
    std::string description;
    // On failure the outcome's description is returned with an "unreadable: " prefix, so a failing
    // assertion shows the cause.
    const app::Outcome outcome = app::DescribeFile(path, description);
    if (!outcome.ok()) return "unreadable: " + app::DescribeFailure(outcome);
    // Keeps the description's first word; with no space find gives npos and substr returns the
    // whole string, as with "plain".
    return description.substr(0, description.find(' '));
}

class EncryptWorkflow : public DriveAppTest {
  protected:
    // 0 yields the native form under the same name, while kNamingContainer yields a container at
    // the name plus ".xml".
    void SetNaming(int32_t naming) { application.Credentials().policy.encryptedNaming = naming; }

    // A container of `plain`'s content at `plain` + ".xml", made with the engine alone; `plain` stays.
    static void MakeContainer(const std::string& plain) {
        app::ContainerHandle container;
        // ASSERT in a void helper only returns from the helper, so callers continue even if the
        // container was not made.
        ASSERT_EQ(container.status(), kTkOk);
        ASSERT_EQ(CreateContainer(*container, plain), kTkOk);
        ASSERT_EQ(AddPasswordSlot(*container, kPassword), kTkOk);
        ASSERT_EQ(EncryptPayload(*container, OutputTarget(plain + ".xml"), nullptr), kTkOk);
    }

    static std::u16string Text(StringId id) { return std::u16string(StringText(id)); }
};

TEST_F(EncryptWorkflow, BothNamingRulesEncryptInPlaceKeepingThePermissionBits) {
    struct Case {
        int32_t naming;
        const char* kind;     // what report.doc's encrypted form is
        const char* written;  // its name
    };
    // Each case writes into its own folder so the two naming rules never see each other's output.
    const Case cases[] = {{0, "native", "report.doc"}, {kNamingContainer, "container", "report.doc.xml"}};
    // One password step covers both cases: the second run reuses the prepared key set and shows no
    // dialog.
    ui.steps = {Type(kPassword)};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written);
        const std::string folder = drive + "/naming" + std::to_string(c.naming);
        const std::string report =
            Write("naming" + std::to_string(c.naming) + "/report.doc", "quarterly figures");
        // 0640 is set beforehand and must survive the rewrite in both forms.
        ASSERT_EQ(chmod(report.c_str(), 0640), 0);
        SetNaming(c.naming);
        ui.viewCalls.clear();
        // Cleared so each case's list holds only the file that case wrote.
        application.encryptedThisRun.clear();

        const app::EncryptRunResult result = app::EncryptSelection(application, Rows(folder, {"report.doc"}));

        const std::string written = folder + "/" + c.written;
        EXPECT_EQ(Kind(written), c.kind);
        EXPECT_EQ(ModeOf(written), 0640u);
        if (c.naming == kNamingContainer) {
            EXPECT_FALSE(fs::exists(report)) << "the plain file is wiped once its container is in place";
        }
        EXPECT_EQ(result.encrypted, 1u);
        EXPECT_TRUE(result.failures.empty());
        ASSERT_EQ(result.replaced.size(), 1u);
        EXPECT_EQ(result.replaced[0].shownPath, written);
        EXPECT_TRUE(result.refillFolder.empty());
        EXPECT_EQ(application.encryptedThisRun, std::vector<std::string>{written});
        EXPECT_EQ(ui.viewCalls, (std::vector<std::string>{"stop watcher", "disable", "enable", "refresh",
                                                          "start watcher"}));
    }
    // One wait dialog per run, while the credential dialog appeared only once.
    EXPECT_EQ(ui.waitDialogsShown, 2);
    EXPECT_EQ(ui.dialogs.size(), 1u) << "the key set prepared once serves the rest of the program's run";
}

// report.doc.xml is a real container of report.doc, while notes.txt.xml is plain XML that merely
// shares the naming pattern.
TEST_F(EncryptWorkflow, TheNativeFormRemovesAStaleContainerButNeverTheUsersOwnXml) {
    const std::string report = Write("report.doc", "new figures");
    const std::string stale = report + ".xml";
    MakeContainer(report);
    ASSERT_EQ(Kind(stale), "container");
    const std::string notes = Write("notes.txt");
    const std::string xmlText = "<?xml version=\"1.0\"?><notes/>";
    const std::string ownXml = Write("notes.txt.xml", xmlText);
    ui.steps = {Type(kPassword)};

    const app::EncryptRunResult result =
        app::EncryptSelection(application, Rows(drive, {"report.doc", "notes.txt"}));

    EXPECT_EQ(result.encrypted, 2u);
    EXPECT_EQ(Kind(report), "native");
    EXPECT_EQ(Kind(notes), "native");
    // The stale container is removed once the native form replaces it, but the user's own XML
    // keeps its exact bytes.
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_EQ(ReadFileBytes(ownXml), std::vector<uint8_t>(xmlText.begin(), xmlText.end()));
}

TEST_F(EncryptWorkflow, TheProgramsOwnFileIsRefusedWith249ByAnyName) {
    const std::string other = Write("other.txt");
    std::vector<app::SelectedRow> rows = Rows(drive, {"carryvault", "other.txt"});
    // The "./" detour changes the path but not the file, and the refusal still applies.
    rows[0].row.path = drive + "/./carryvault";
    const std::vector<uint8_t> programBytes = ReadFileBytes(program);
    ui.steps = {Type(kPassword)};

    const app::EncryptRunResult result = app::EncryptSelection(application, rows);

    // other.txt is encrypted, two files are met, and the program is the one in the last count.
    EXPECT_EQ(ui.messages, (std::vector<std::u16string>{Text(str::kCannotEncryptProgram), Summary(1, 2, 1)}));
    EXPECT_EQ(ReadFileBytes(program), programBytes);
    EXPECT_EQ(Kind(other), "native");
    EXPECT_EQ(result.encrypted, 1u);

    // Inside a folder it is refused all the same, with either naming.
    SetNaming(kNamingContainer);
    ui.messages.clear();
    (void)app::EncryptFolder(application, drive);
    // other.txt is already native from the run above, so nothing is encrypted of the two met.
    EXPECT_EQ(ui.messages, (std::vector<std::u16string>{Text(str::kCannotEncryptProgram), Summary(0, 2, 1)}));
    EXPECT_EQ(ReadFileBytes(program), programBytes);
    EXPECT_FALSE(fs::exists(program + ".xml"));
}

TEST_F(EncryptWorkflow, AFolderCountsItsAlreadyEncryptedFilesAsDoneAndLeavesThemAlone) {
    const std::string native = Write("folder/b.txt");
    const std::string plain = Write("folder/c.txt");
    ui.steps = {Type(kPassword)};
    (void)app::EncryptSelection(application, Rows(drive + "/folder", {"b.txt"}));
    MakeContainer(plain);
    // Only the container of c.txt remains, so the folder holds one native file, one container and
    // one plain nested file.
    fs::remove(plain);
    const std::string container = plain + ".xml";
    const std::string nested = Write("folder/sub/a.txt");
    const std::vector<uint8_t> nativeBytes = ReadFileBytes(native), containerBytes = ReadFileBytes(container);
    ui.progressLines.clear();
    ui.viewCalls.clear();

    const app::EncryptRunResult result = app::EncryptFolder(application, drive + "/folder");

    // Each line as drawn, once (a file's own progress redraws the line it is on).
    std::vector<std::u16string> lines = ui.progressLines;
    // unique removes only consecutive repeats, which is what a file's own progress redraws
    // produce.
    lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
    EXPECT_EQ(lines,
              (std::vector<std::u16string>{u"1 out of 3 files encrypted.", u"2 out of 3 files encrypted.",
                                           u"3 out of 3 files encrypted."}));
    // The native file and the container are both counted as skipped and keep their bytes; the
    // progress still counts them among the 3.
    EXPECT_EQ(result.skipped, 2u);
    EXPECT_EQ(result.encrypted, 1u);
    EXPECT_EQ(ReadFileBytes(native), nativeBytes);
    EXPECT_EQ(ReadFileBytes(container), containerBytes);
    EXPECT_EQ(Kind(nested), "native");
    EXPECT_EQ(ui.dialogs.size(), 1u) << "the key set prepared for b.txt serves the rest of the program's run";
    EXPECT_EQ(ui.viewCalls,
              (std::vector<std::string>{"stop watcher", "disable", "enable", "refresh", "start watcher"}));
}

// A window whose wait dialog's cancel button is pressed as soon as the first progress is drawn.
class CancellingUi : public ScriptedExplorerUi {
  public:
    // Flags the cancel on the first progress drawn, which is after the first file's work has
    // begun.
    void ShowWaitProgress(std::u16string_view line1, std::u16string_view line2, int percent) override {
        ScriptedExplorerUi::ShowWaitProgress(line1, line2, percent);
        if (counters != nullptr) counters->cancelRequested = true;
    }
    // Stays null until the test points it at the application's counters, so progress before that
    // sets nothing.
    app::RunCounters* counters = nullptr;
};

TEST(EncryptWorkflowCancel, ACancelRequestStopsBeforeTheNextFile) {
    TempDir temp;
    const std::string drive = temp / "drive";
    fs::create_directories(drive);
    std::ofstream(drive + "/carryvault") << "program";
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
        std::ofstream(drive + "/" + name) << "plain " << name;
    FakeHost host(drive);
    CancellingUi ui;
    app::CCVExplorerApp application(DrivePaths(temp), host, ui, drive + "/carryvault");
    ASSERT_EQ(application.InitInstance({}), app::StartResult::kRun);
    // Wired only after InitInstance succeeds, using the counters the application owns.
    ui.counters = &application.counters;
    ui.steps = {Type(kPassword)};
    std::vector<app::FolderRow> rows;
    // Real rows from ListFolder; the program is left out so the selection is exactly the three
    // text files.
    ASSERT_EQ(app::ListFolder(drive, NoFileTypes{}, app::NumberFormat{}, rows), kTkOk);
    std::vector<app::SelectedRow> selection;
    for (size_t index = 0; index < rows.size(); ++index) {
        if (rows[index].name != u"carryvault") selection.push_back({index, rows[index]});
    }
    ASSERT_EQ(selection.size(), 3u);

    const app::EncryptRunResult result = app::EncryptSelection(application, selection);

    EXPECT_TRUE(result.cancelled);
    // The cancel is honoured between files: a.txt is finished and b.txt and c.txt remain plain.
    EXPECT_EQ(result.encrypted, 1u) << "the file in work is finished";
    std::string description;
    EXPECT_TRUE(app::DescribeFile(drive + "/a.txt", description).ok());
    EXPECT_EQ(description.rfind("native", 0), 0u);
    for (const char* name : {"b.txt", "c.txt"}) {
        EXPECT_TRUE(app::DescribeFile(drive + "/" + name, description).ok());
        EXPECT_EQ(description, "plain") << name;
    }
    EXPECT_EQ(ui.viewCalls.back(), "start watcher") << "the views come back after a cancel too";
    // The summary still reports what happened: one encrypted of three met.
    EXPECT_EQ(ui.messages, std::vector<std::u16string>{Summary(1, 3, 0)}) << "what the run did, cancelled";
    application.ExitInstance();
}

TEST_F(EncryptWorkflow, CancellingTheCredentialsSkipsTheRestOfTheRun) {
    for (const char* name : {"a.txt", "b.txt", "folder/c.txt"}) Write(name);
    // Cancelling the one credential dialog must skip every item without asking again.
    ui.steps = {Cancel()};

    const app::EncryptRunResult result =
        app::EncryptSelection(application, Rows(drive, {"a.txt", "b.txt", "folder"}));

    EXPECT_TRUE(result.credentialsCancelled);
    EXPECT_EQ(result.encrypted, 0u);
    // A cancelled dialog is not recorded as a failure for each file.
    EXPECT_TRUE(result.failures.empty()) << "the user knows why";
    EXPECT_EQ(ui.dialogs.size(), 1u) << "asked once, not again for every file";
    EXPECT_EQ(ui.messages, std::vector<std::u16string>{Summary(0, 3, 0)});
    for (const char* name : {"a.txt", "b.txt", "folder/c.txt"})
        EXPECT_EQ(Kind(drive + "/" + name), "plain") << name;
    EXPECT_TRUE(application.encryptedThisRun.empty());
}

TEST_F(EncryptWorkflow, AFileInUseIsRefusedWith245AndTheRunGoesOn) {
    const std::string busy = Write("busy.txt"), free = Write("free.txt");
    const int holder = open(busy.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    // A shared flock held through another descriptor makes busy.txt count as in use.
    ASSERT_EQ(flock(holder, LOCK_SH), 0) << "another program reads it";
    ui.steps = {Type(kPassword)};

    const app::EncryptRunResult result =
        app::EncryptSelection(application, Rows(drive, {"busy.txt", "free.txt"}));
    // Closed only after the run, so the lock is held for the whole of it.
    close(holder);

    // The refusal is shown, then the run goes on to free.txt: one encrypted of two met.
    EXPECT_EQ(ui.messages, (std::vector<std::u16string>{Text(str::kFileInUse), Summary(1, 2, 0)}));
    EXPECT_EQ(Kind(busy), "plain");
    EXPECT_EQ(Kind(free), "native");
    ASSERT_EQ(result.failures.size(), 1u);
    EXPECT_EQ(result.failures[0].path, busy);
}

TEST_F(EncryptWorkflow, OneFileIntoAnotherFolderKeepsItsSourceAndCopiesEncryptedFilesUnchanged) {
    const std::string outside = temp / "outside.txt";
    std::ofstream(outside) << "to be added";
    ASSERT_EQ(chmod(outside.c_str(), 0604), 0);
    fs::create_directories(drive + "/in");
    ui.steps = {Type(kPassword)};

    // The source lies outside the drive and stays plain; the encrypted copy in "in" keeps its 0604
    // bits.
    EXPECT_EQ(app::EncryptOneFile(application, outside, drive + "/in", false), kTkOk);
    EXPECT_EQ(Kind(outside), "plain");
    EXPECT_EQ(Kind(drive + "/in/outside.txt"), "native");
    EXPECT_EQ(ModeOf(drive + "/in/outside.txt"), 0604u);
    // A second encryption into the same folder meets the file already there and returns
    // kTkDuplicateItem.
    EXPECT_EQ(app::EncryptOneFile(application, outside, drive + "/in", false), kTkDuplicateItem)
        << "an existing file is never replaced";

    // Without the skip an encrypted file is copied as it is; with it, nothing is done.
    const std::string encrypted = drive + "/in/outside.txt";
    fs::create_directories(drive + "/copy");
    // A file already encrypted is copied byte for byte by default.
    EXPECT_EQ(app::EncryptOneFile(application, encrypted, drive + "/copy", false), kTkOk);
    EXPECT_EQ(ReadFileBytes(drive + "/copy/outside.txt"), ReadFileBytes(encrypted));
    fs::create_directories(drive + "/skip");
    // With kSkip an already encrypted file is left out, so nothing appears in "skip" and the call
    // still succeeds.
    EXPECT_EQ(
        app::EncryptOneFile(application, encrypted, drive + "/skip", false, app::AlreadyEncrypted::kSkip),
        kTkOk);
    EXPECT_FALSE(fs::exists(drive + "/skip/outside.txt"));
    // All three calls reused the key set prepared at the first one.
    EXPECT_EQ(ui.dialogs.size(), 1u);
}

// A bundle folder and launcher the program does not run from are the user's files like any other.
TEST_F(EncryptWorkflow, ABundleLayoutThatIsNotTheProgramsOwnIsEncrypted) {
    // The program of this fixture is drive/carryvault, so these bundle-like names are ordinary
    // user files.
    const std::string tool = Write("Carryvault/tool"), launcher = Write("carryvault.sh");
    ui.steps = {Type(kPassword)};

    const app::EncryptRunResult result = app::EncryptFolder(application, drive);

    EXPECT_EQ(result.encrypted, 2u);
    EXPECT_EQ(Kind(tool), "native");
    EXPECT_EQ(Kind(launcher), "native");
}

TEST_F(EncryptWorkflow, LinksAndSpecialFilesAreSkippedAndCounted) {
    const std::string plain = Write("folder/a.txt");
    fs::create_symlink(plain, drive + "/folder/link");
    ASSERT_EQ(mkfifo((drive + "/folder/pipe").c_str(), 0600), 0);
    ui.steps = {Type(kPassword)};

    const app::EncryptRunResult result = app::EncryptFolder(application, drive + "/folder");

    // The link and the FIFO are neither followed nor encrypted; both land in specialSkipped and in
    // the summary's last count.
    EXPECT_EQ(result.specialSkipped, 2u);
    EXPECT_EQ(Kind(plain), "native");
    EXPECT_EQ(ui.messages, std::vector<std::u16string>{Summary(1, 3, 2)});
}

// The program runs from an issued drive's bundle: the bundle is the program's own, all of it.
class IssuedDriveEncrypt : public ::testing::Test {
  protected:
    void SetUp() override {
        // The application must be started before any workflow call; one password step is queued
        // for the single dialog.
        ASSERT_EQ(application.InitInstance({}), app::StartResult::kRun);
        ui.steps = {Type(kPassword)};
    }

    static app::SelectedRow Row(size_t index, const std::string& path) {
        app::SelectedRow row;
        row.index = index;
        row.row.path = path;
        return row;
    }

    TempDir temp;
    std::string drive = temp / "drive";
    IssuedLayout layout{drive};
    std::string document = WriteFileText(drive + "/report.txt", "the user's own");
    FakeHost host{drive};
    ScriptedExplorerUi ui;
    app::CCVExplorerApp application{DrivePaths(temp), host, ui, layout.program};
};

TEST_F(IssuedDriveEncrypt, TheBundleIsSkippedAsAWholeAndToldOnce) {
    // A link and a FIFO on the drive add to the tree case's counts.
    fs::create_symlink(document, drive + "/link");
    ASSERT_EQ(mkfifo((drive + "/pipe").c_str(), 0600), 0);
    const std::map<std::string, std::string> before = layout.Contents();
    const std::u16string refused(StringText(str::kCannotEncryptProgram));
    struct Case {
        const char* what;
        std::function<app::EncryptRunResult()> run;
        std::vector<std::u16string> messages;
        bool documentEncrypted;
    };
    // The cases run in order: the first encrypts the document, so the tree cases find it already
    // native and encrypt nothing.
    const Case cases[] = {
        {"the list: the launcher, the bundle's folder, the read-me and a document",
         [&] {
             const std::vector<app::SelectedRow> rows = {Row(0, layout.launcher), Row(1, layout.folder),
                                                         Row(2, layout.readMe), Row(3, document)};
             return app::EncryptSelection(application, rows);
         },
         {refused, Summary(1, 6, 5)},
         true},
        {"the tree: the drive with a link and a FIFO",
         [&] { return app::EncryptFolder(application, drive); },
         {refused, Summary(0, 8, 7)},
         false},
        {"the tree: a folder inside the bundle",
         [&] { return app::EncryptFolder(application, layout.folder + "/lib"); },
         {refused, Summary(0, 1, 1)},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ui.messages.clear();
        const app::EncryptRunResult result = c.run();
        EXPECT_EQ(ui.messages, c.messages);
        EXPECT_EQ(layout.Contents(), before);
        EXPECT_EQ(result.encrypted, c.documentEncrypted ? 1u : 0u);
        // The bundle's folders must still exist after every case, not just keep their files.
        for (const std::string& left : {layout.folder, layout.folder + "/lib", layout.folder + "/plugins"})
            EXPECT_TRUE(fs::is_directory(left)) << left;
    }
    EXPECT_EQ(Kind(document), "native");
    // A file of the bundle given on its own (as Add does) is refused with the program's message too.
    ui.messages.clear();
    // A single bundle file given alone is refused and returns an error rather than kTkOk.
    EXPECT_NE(app::EncryptOneFile(application, layout.plugin, FolderOf(layout.plugin), true), kTkOk);
    EXPECT_EQ(ui.messages, std::vector<std::u16string>{refused});
    EXPECT_EQ(layout.Contents(), before);
}

}  // namespace
