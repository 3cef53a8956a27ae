/*
 * Tests for the decrypt workflow, run against a real CCVExplorerApp with a fake host, a scripted
 * window and table-driven destination rules. Each fixture test builds plain files, native files
 * and containers under a temporary drive folder. It scripts the folder picker, the credential
 * dialog and the overwrite answers, then runs the list command or the tree command. It checks the
 * files written under dest and their permission bits, plus every message, question, picker title
 * and start, and view call the window recorded. The last test runs the mount-based rules against
 * real filesystems instead of the table.
 */
#include "app/workflows/decrypt_workflow.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "app/conversion/container_handle.h"
#include "app/conversion/file_operations.h"
#include "common/fake_host.h"
#include "common/scripted_explorer_ui.h"
#include "common/temp_dir.h"
#include "container/encrypted_container.h"
#include "container/native_file.h"
#include "host/logging.h"
#include "policy/key_set_preparation.h"
#include "ui/string_table.h"

namespace {

namespace fs = std::filesystem;
using app::CCVExplorerApp;
using app::DestinationVerdict;

// Every native file and container slot is made with this password; tests either type it into the
// scripted dialog or set it as the default so no dialog appears.
constexpr char16_t kPassword[] = u"Correct horse 1";

// Destinations judged from a table: every folder not in it is accepted.
class TableRules : public app::DestinationRules {
  public:
    // Each call is recorded so tests can check which drive root and folder were judged; a folder
    // missing from the table is accepted, which is how dest and the drive itself get through.
    DestinationVerdict Judge(const std::string& driveRoot, const std::string& folder) override {
        judged.emplace_back(driveRoot, folder);
        const auto found = verdicts.find(folder);
        return found == verdicts.end() ? DestinationVerdict::kAccepted : found->second;
    }
    // Keyed by the exact folder string the picker returned, so a verdict applies only to that
    // spelling of the path.
    std::map<std::string, DestinationVerdict> verdicts;
    // Filled in call order, one pair per destination the workflow asked about.
    std::vector<std::pair<std::string, std::string>> judged;
};

// The window, with a hook on each progress report (where the user may press the wait window's cancel).
class DecryptUi : public ScriptedExplorerUi {
  public:
    // The base call runs first so its record of progress lines stays complete; the hook then runs
    // inside the report, letting a test raise the cancel flag exactly when progress is shown.
    void ShowWaitProgress(std::u16string_view line1, std::u16string_view line2, int percent) override {
        ScriptedExplorerUi::ShowWaitProgress(line1, line2, percent);
        percents.push_back(percent);
        if (onProgress) onProgress();
    }
    std::function<void()> onProgress;
    std::vector<int> percents;
};

// Reads the whole file as bytes so outputs are compared with their exact content.
std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// lstat reports on a link itself rather than its target; the 07777 mask drops the file-type bits,
// so the result compares directly with values such as 0640. If the call fails the expectation
// fails with the path, and the zeroed struct gives 0.
mode_t ModeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

class DecryptWorkflowTest : public ::testing::Test {
  protected:
    // drive and dest must exist before the application starts; runtime, certificate stores and
    // settings all live inside temp so nothing outside it is touched.
    void SetUp() override {
        fs::create_directories(drive);
        fs::create_directories(dest);
        paths.runtime_dir = temp / "run";
        paths.cert_stores = temp / "stores";
        paths.settings_file = temp / "settings.ini";
        // The program file exists but carries no policy, and InitInstance must still return kRun
        // or every test stops here.
        std::ofstream(program) << "a program without a policy";
        // The application is held in an optional so it can be built only after paths is filled in.
        application.emplace(paths, host, ui, program);
        ASSERT_EQ(application->InitInstance({}), app::StartResult::kRun);
    }

    CCVExplorerApp& App() { return *application; }
    CredentialState& State() { return App().Credentials(); }

    // Writes one file under the drive, creating its parent folders, and sets its mode after
    // writing so the permission-preservation checks have a known starting value.
    std::string Plain(const std::string& relative, const std::string& content, mode_t mode = 0644) {
        const std::string path = drive + "/" + relative;
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << content;
        EXPECT_EQ(chmod(path.c_str(), mode), 0);
        return path;
    }

    // A native file made in place under a key set with kPassword; the run then starts without credentials.
    std::string Native(const std::string& relative, const std::string& content, mode_t mode = 0600) {
        const std::string path = Plain(relative, content, mode);
        // A default password plus the preparation flag let PrepareKeySet build the key set without
        // showing a dialog.
        State().credentials.SetDefaultPassword(kPassword);
        State().credentials.SetKeyPreparationNeeded(true);
        EXPECT_EQ(PrepareKeySet(State(), ui, u"", PreparationMode::kEncryptFile), kTkOk);
        EXPECT_TRUE(app::EncryptToNative(path, OutputTarget(), [&] { return State().keys.Holder(); }).ok());
        // Fresh run credentials drop the key set used to encrypt, so the decrypt run must ask for
        // the password; the dialog counts in the tests depend on this.
        State().credentials = RunCredentials();
        return path;
    }

    // A container "relative.xml" with a kPassword slot, made with the engine; the plain file is removed.
    std::string Container(const std::string& relative, const std::string& content) {
        const std::string plain = Plain(relative, content);
        app::ContainerHandle container;
        // The container is created from the plain file, given one password slot, and its payload
        // is written beside it with the ".xml" suffix.
        EXPECT_EQ(CreateContainer(*container, plain), kTkOk);
        EXPECT_EQ(AddPasswordSlot(*container, kPassword), kTkOk);
        EXPECT_EQ(EncryptPayload(*container, OutputTarget(plain + ".xml"), nullptr), kTkOk);
        // Removing the plain file leaves only the container on the drive, so a later output named
        // like the plain file can only come from decrypting it.
        fs::remove(plain);
        return plain + ".xml";
    }

    // The message of a run that did not decrypt everything.
    static std::u16string Summary(int64_t done, int64_t met, int64_t skipped) {
        // For example, Summary(1, 4, 0) is the text for one item done out of four, with none
        // skipped.
        return FormatString(str::kDecryptSummary, {done, met, skipped});
    }

    // Resolves each string id in order, so the result compares element by element with the
    // recorded messages or questions.
    std::vector<std::u16string> Texts(std::initializer_list<StringId> ids) {
        std::vector<std::u16string> texts;
        for (const StringId id : ids) texts.emplace_back(StringText(id));
        return texts;
    }

    // The list command on `selection`, the destination picked as `picks` say.
    void DecryptSelection(const std::vector<std::string>& selection,
                          std::deque<std::optional<std::string>> picks) {
        // One pick is used each time the picker opens; a nullopt entry is a cancelled browser, as
        // the refusal test shows.
        ui.pickedFolders = std::move(picks);
        // A new workflow is built for every command, always with the fixture's table rules.
        app::DecryptWorkflow(App(), rules).DecryptSelectionToLocation(selection);
    }

    // temp is declared before drive, dest and program because their initializers derive from it;
    // reordering these fields would read it before it exists.
    TempDir temp;
    std::string drive = temp / "drive";
    std::string dest = temp / "dest";
    HostPaths paths;
    std::string program = temp / "carryvault";
    // The fake host treats the drive folder as the drive the program runs from.
    FakeHost host{drive};
    DecryptUi ui;
    TableRules rules;
    std::optional<CCVExplorerApp> application;
};

TEST_F(DecryptWorkflowTest, ASelectionOfEveryKindIsDecryptedToAnotherFolder) {
    // Two native files, a container, a plain file and a folder holding an empty subfolder cover
    // every kind of item in one selection.
    const std::string native = Native("n.txt", "native text", 0640);
    const std::string container = Container("c.doc", "container text");
    const std::string plain = Plain("p.txt", "plain text", 0604);
    Native("sub/inner.txt", "inner text");
    fs::create_directories(drive + "/sub/empty");
    // The folder's own mode is set last, after its children were made, and is checked on the copy
    // made under dest.
    ASSERT_EQ(chmod((drive + "/sub").c_str(), 0750), 0);
    // Seeded to show that the list command opens the picker at the previous location and then
    // replaces it with the new one.
    App().lastDecryptLocation = "/where/it/went/last";

    ui.steps = {Type(kPassword)};  // once: the password is kept for the rest of the run
    DecryptSelection({native, container, plain, drive + "/sub"}, {dest});

    EXPECT_EQ(Read(dest + "/n.txt"), "native text");
    EXPECT_EQ(Read(dest + "/c.doc"), "container text");
    EXPECT_FALSE(fs::exists(dest + "/c.doc.xml"));
    EXPECT_EQ(Read(dest + "/p.txt"), "plain text");
    EXPECT_EQ(Read(dest + "/sub/inner.txt"), "inner text");
    EXPECT_TRUE(fs::is_directory(dest + "/sub/empty"));
    EXPECT_EQ(ModeOf(dest + "/n.txt"), 0640u);
    EXPECT_EQ(ModeOf(dest + "/p.txt"), 0604u);
    EXPECT_EQ(ModeOf(dest + "/sub"), 0750u);
    EXPECT_TRUE(IsNativeFile(native));
    EXPECT_TRUE(fs::exists(container)) << "the drive keeps its files";

    // Two native files yet one dialog: the password typed for the first is reused for inner.txt.
    EXPECT_EQ(ui.dialogs.size(), 1u);
    EXPECT_TRUE(ui.questions.empty());
    EXPECT_EQ(ui.messages, Texts({str::kDecryptedToLocation}));
    EXPECT_EQ(ui.pickerTitles,
              std::vector<std::u16string>{std::u16string(StringText(str::kPickDecryptLocationTitle))});
    EXPECT_EQ(ui.pickerStarts, std::vector<std::string>{"/where/it/went/last"});
    EXPECT_EQ(App().lastDecryptLocation, dest);
    // The destination is judged once for the whole selection, with the drive root and the picked
    // folder.
    EXPECT_EQ(rules.judged, (std::vector<std::pair<std::string, std::string>>{{drive, dest}}));
    // The watcher is stopped and the view disabled around the work, and both are restored in
    // reverse order.
    EXPECT_EQ(ui.viewCalls, (std::vector<std::string>{"stop watcher", "disable", "enable", "start watcher"}));
    // The progress counts run over the four files, ending at 100 percent.
    EXPECT_EQ(ui.progressLines.front(), u"1 out of 4 files decrypted.");
    EXPECT_EQ(ui.progressLines.back(), u"4 out of 4 files decrypted.");
    EXPECT_EQ(ui.percents.back(), 100);
}

TEST_F(DecryptWorkflowTest, OverwriteAnswersDecideEachExistingOutput) {
    struct Case {
        const char* what;
        std::deque<QuestionResult> answers;
        size_t questions;
        bool containerReplaced, aReplaced, bReplaced;
        std::u16string message;
    };
    // Answers are used in order, one per question. With No To All only d.txt, which had no old
    // copy, is written, so 1 of 4. With Yes, No, Yes, c.doc and b.txt are replaced and a.txt is
    // kept, so 3 of 4 counting d.txt.
    const Case cases[] = {
        {"Yes To All replaces all without another question",
         {QuestionResult::kYesToAll},
         1,
         true,
         true,
         true,
         std::u16string(StringText(str::kDecryptedToLocation))},
        {"No To All skips every overwrite, the new file still comes",
         {QuestionResult::kNoToAll},
         1,
         false,
         false,
         false,
         Summary(1, 4, 0)},
        {"one answer for each",
         {QuestionResult::kYes, QuestionResult::kNo, QuestionResult::kYes},
         3,
         true,
         false,
         true,
         Summary(3, 4, 0)},
    };
    const std::string container = Container("c.doc", "container text");
    const std::string a = Plain("a.txt", "new a");
    const std::string d = Plain("d.txt", "new d");
    const std::string b = Plain("b.txt", "new b");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // dest is rebuilt on every pass so each case starts with the same three old files.
        fs::remove_all(dest);
        fs::create_directories(dest);
        // The container's output is c.doc: that is the name asked about.
        for (const char* name : {"c.doc", "a.txt", "b.txt"}) std::ofstream(dest + "/" + name) << "old";
        // Set on every pass so the container opens without a dialog each time.
        State().credentials.SetDefaultPassword(kPassword);
        // The window's records are cleared so each case's checks see only its own run.
        ui.questions.clear();
        ui.questionTitles.clear();
        ui.questionCounts.clear();
        ui.messages.clear();
        ui.questionAnswers = c.answers;

        DecryptSelection({container, a, d, b}, {dest});

        EXPECT_EQ(ui.questions.size(), c.questions);
        // The file that would be replaced is named, with its size and time beside the drive's file's.
        EXPECT_EQ(ui.questions.front().find(Utf16Argument(dest + "/c.doc")), 1u) << "named first";
        EXPECT_NE(ui.questions.front().find(u"now: 3 bytes, modified "), std::u16string::npos);
        EXPECT_NE(ui.questions.front().find(Utf16Argument(container)), std::u16string::npos);
        EXPECT_EQ(ui.questionTitles.front(), str::kOverwriteTitle);
        // Four buttons means Yes To All and No To All are offered besides Yes and No.
        EXPECT_EQ(ui.questionCounts.front(), 4u) << "the to-all buttons are offered";
        EXPECT_EQ(Read(dest + "/c.doc"), c.containerReplaced ? "container text" : "old");
        EXPECT_EQ(Read(dest + "/a.txt"), c.aReplaced ? "new a" : "old");
        EXPECT_EQ(Read(dest + "/b.txt"), c.bReplaced ? "new b" : "old");
        EXPECT_EQ(Read(dest + "/d.txt"), "new d");
        EXPECT_EQ(ui.messages, std::vector<std::u16string>{c.message}) << "a No is never called a success";
    }
}

// An item whose output has the name an earlier item's output took in this run is asked about like any
// existing file, though the earlier output may still wait to take its place.
TEST_F(DecryptWorkflowTest, AnOutputOfThisRunIsAskedAboutLikeAnyOther) {
    const std::string container = Container("c.doc", "container text");
    // The plain file is also named c.doc, so both items produce the same output name.
    const std::string plain = Plain("c.doc", "plain text");
    State().credentials.SetDefaultPassword(kPassword);
    ui.questionAnswers = {QuestionResult::kNo};

    DecryptSelection({container, plain}, {dest});

    ASSERT_EQ(ui.questions.size(), 1u);
    EXPECT_EQ(ui.questions[0].find(Utf16Argument(dest + "/c.doc")), 1u);
    // The No answer keeps the container's output, which was written earlier in the same run.
    EXPECT_EQ(Read(dest + "/c.doc"), "container text");
}

TEST_F(DecryptWorkflowTest, TheTreeCommandAsksOnceAboutAnExistingFolderAndKeepsTheLastLocation) {
    const std::string folder = drive + "/docs";
    Plain("docs/a.txt", "new a");
    Plain("docs/b.txt", "new b");
    fs::create_directories(dest + "/docs");
    std::ofstream(dest + "/docs/a.txt") << "old";
    App().lastDecryptLocation = "/last";

    // The same folder command runs twice against an existing dest/docs: first answered No, then
    // Yes.
    for (const QuestionResult answer : {QuestionResult::kNo, QuestionResult::kYes}) {
        ui.questionAnswers = {answer};
        ui.pickedFolders = {dest};
        app::DecryptWorkflow(App(), rules).DecryptFolderToLocation(folder);
    }
    EXPECT_EQ(ui.questions, Texts({str::kFolderExists, str::kFolderExists}));
    // The folder question offers one choice count, unlike the four-button file question.
    EXPECT_EQ(ui.questionCounts, (std::vector<size_t>{1, 1}));
    EXPECT_EQ(ui.questionTitles, (std::vector<StringId>{str::kOverwriteTitle, str::kOverwriteTitle}));
    EXPECT_EQ(Read(dest + "/docs/a.txt"), "new a");
    EXPECT_EQ(Read(dest + "/docs/b.txt"), "new b");
    EXPECT_EQ(ui.messages, Texts({str::kDecryptedToLocation})) << "No ends the command without a message";
    EXPECT_EQ(ui.pickerTitles.front(), StringText(str::kPickDecryptFolderTitle));
    // The tree command opens the picker with an empty start and never changes lastDecryptLocation.
    EXPECT_EQ(ui.pickerStarts, (std::vector<std::string>{"", ""}));
    EXPECT_EQ(App().lastDecryptLocation, "/last");
    // The No run only stops and restarts the watcher; the view is disabled and enabled only in the
    // run that copies.
    EXPECT_EQ(ui.viewCalls, (std::vector<std::string>{"stop watcher", "start watcher", "stop watcher",
                                                      "disable", "enable", "start watcher"}));
}

TEST_F(DecryptWorkflowTest, AnUnacceptableDestinationIsRefusedAndTheBrowserOpensAgain) {
    const std::string plain = Plain("p.txt", "plain text");
    // Two refusals are set up: one folder inside the drive and one on optical media.
    rules.verdicts[drive + "/inside"] = DestinationVerdict::kProgramDrive;
    rules.verdicts["/media/cdrom"] = DestinationVerdict::kOptical;
    App().lastDecryptLocation = "/last";

    DecryptSelection({plain}, {drive + "/inside", "/media/cdrom", dest});
    EXPECT_EQ(ui.messages,
              Texts({str::kNoDecryptOntoDrive, str::kDestinationOnOwnDevice, str::kDecryptedToLocation}));
    // After each refusal the picker opens again at the same remembered start.
    EXPECT_EQ(ui.pickerStarts, (std::vector<std::string>{"/last", "/last", "/last"}));
    EXPECT_EQ(Read(dest + "/p.txt"), "plain text");
    EXPECT_EQ(App().lastDecryptLocation, dest);

    // The tree's command says why for a folder on the drive too, and 214 for one it cannot use; a cancelled
    // browser ends it with nothing done and the watcher running.
    ui.messages.clear();
    ui.viewCalls.clear();
    rules.verdicts["/gone"] = DestinationVerdict::kUnusable;
    ui.pickedFolders = {drive + "/inside", "/gone", std::nullopt};
    app::DecryptWorkflow(App(), rules).DecryptFolderToLocation(drive);
    EXPECT_EQ(ui.messages, Texts({str::kNoDecryptOntoDrive, str::kInvalidDecryptFolder}));
    // Six titles: three openings from the list command and three from this tree command.
    EXPECT_EQ(ui.pickerTitles.size(), 6u) << "the picker opens again after each refusal";
    EXPECT_EQ(ui.viewCalls, (std::vector<std::string>{"stop watcher", "start watcher"}));
    // The cancelled command leaves the location set by the earlier successful run.
    EXPECT_EQ(App().lastDecryptLocation, dest);
}

TEST_F(DecryptWorkflowTest, AnItemWrittenOntoItselfIsRefusedWith276) {
    const std::string container = Container("c.doc", "container text");
    const std::string plain = Plain("p.txt", "plain text");
    State().credentials.SetDefaultPassword(kPassword);
    // Picking the drive itself makes each item's output its own source path.
    DecryptSelection({container, plain}, {drive});  // the rules (faked) let the drive's own folder through
    // Each item is refused on its own, so one message per item.
    EXPECT_EQ(ui.messages, Texts({str::kSourceIsDestination, str::kSourceIsDestination}));
    // The container's output name c.doc is never created on the drive.
    EXPECT_FALSE(fs::exists(drive + "/c.doc"));
    EXPECT_EQ(Read(plain), "plain text");
}

TEST_F(DecryptWorkflowTest, CancellingTheCredentialsEndsTheWalkWithoutTheFailureMessage) {
    Native("sub/a.txt", "a");
    Native("sub/b.txt", "b");
    const std::string plain = Plain("z.txt", "plain");
    // The scripted dialog is cancelled the first time it is shown.
    ui.steps = {Cancel()};
    DecryptSelection({drive + "/sub", plain}, {dest});
    // The walk stops at the first native file, so the second one never opens a dialog.
    EXPECT_EQ(ui.dialogs.size(), 1u) << "b.txt is not asked about";
    EXPECT_TRUE(ui.messages.empty());
    EXPECT_FALSE(fs::exists(dest + "/z.txt")) << "the rest of the selection is not decrypted";
    EXPECT_FALSE(fs::exists(dest + "/sub")) << "the folder made for the walk is removed when empty";
    EXPECT_EQ(ui.viewCalls.back(), "start watcher");
}

TEST_F(DecryptWorkflowTest, TheWaitWindowsCancelStopsTheRunWith400) {
    const std::vector<std::string> files = {Plain("a.txt", "a"), Plain("b.txt", "b"), Plain("c.txt", "c")};
    // The flag is raised at the first progress report, which comes after a.txt has been written.
    ui.onProgress = [&] { App().counters.cancelRequested = true; };
    DecryptSelection(files, {dest});
    EXPECT_TRUE(fs::exists(dest + "/a.txt"));
    EXPECT_FALSE(fs::exists(dest + "/b.txt"));
    // The cancel message and the summary are joined into one message: one of three done.
    EXPECT_EQ(ui.messages, std::vector<std::u16string>{std::u16string(StringText(str::kDecryptionCancelled)) +
                                                       u"\n" + Summary(1, 3, 0)});
    // No further report is shown once the cancel is seen.
    EXPECT_EQ(ui.progressLines, std::vector<std::u16string>{u"1 out of 3 files decrypted."});
}

TEST_F(DecryptWorkflowTest, UnreadableRecordsSay363AndAnyFailedFileEndsWith323) {
    const std::string native = Native("n.txt", "native text");
    // A byte of the records document changed: its checksum no longer matches.
    std::vector<uint8_t> bytes = ReadFileBytes(native);
    // The file must be longer than the changed index, or the write would fall outside the vector.
    ASSERT_GT(bytes.size(), 100u);
    // Flipping a single bit is enough to break the checksum.
    bytes[80] ^= 0x20;
    WriteFileBytes(native, bytes);
    const std::string plain = Plain("p.txt", "plain text");

    DecryptSelection({native, plain}, {dest});
    // One message for the unreadable file, then a final failure message with the summary of one
    // done out of two.
    EXPECT_EQ(ui.messages,
              (std::vector<std::u16string>{
                  std::u16string(StringText(str::kNotPasswordEncrypted)),
                  std::u16string(StringText(str::kOperationFailed)) + u"\n" + Summary(1, 2, 0)}));
    // The damaged file is rejected before any credential dialog is shown.
    EXPECT_TRUE(ui.dialogs.empty());
    EXPECT_FALSE(fs::exists(dest + "/n.txt"));
    EXPECT_EQ(Read(dest + "/p.txt"), "plain text") << "the rest of the selection goes on";
}

TEST_F(DecryptWorkflowTest, LinksAndSpecialFilesAreSkippedAndTold) {
    const std::string plain = Plain("sub/a.txt", "a");
    fs::create_symlink(plain, drive + "/sub/link");
    ASSERT_EQ(mkfifo((drive + "/sub/pipe").c_str(), 0600), 0);
    DecryptSelection({drive + "/sub"}, {dest});
    EXPECT_EQ(Read(dest + "/sub/a.txt"), "a");
    // symlink_status checks for the link or pipe entry itself, whether or not it points anywhere.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dest + "/sub/link")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dest + "/sub/pipe")));
    // Three entries are met: one file copied and two skipped, and skips do not produce the failure
    // message.
    EXPECT_EQ(ui.messages, std::vector<std::u16string>{Summary(1, 3, 2)}) << "skipped, not failed";
}

TEST_F(DecryptWorkflowTest, AWrongPasswordGivenUpOnIsACancelToo) {
    Native("n.txt", "native text");
    // A wrong password makes the dialog show again; the Cancel given then counts the same as
    // cancelling at the start.
    ui.steps = {Type(u"wrong password 1"), Cancel()};
    DecryptSelection({drive + "/n.txt"}, {dest});
    EXPECT_TRUE(ui.messages.empty());
    EXPECT_FALSE(fs::exists(dest + "/n.txt"));
}

TEST(MountDestinationRules, JudgeByTheFilesystemAFolderLiesOn) {
    TempDir temp;
    fs::create_directories(temp / "drive");
    fs::create_directories(temp / "elsewhere");
    HostPaths paths;
    paths.sys = temp / "sys";  // no device is known: only the filesystem decides
    // The rules read the device information under paths.sys, which here is an empty location.
    app::MountDestinationRules rules{paths};
    EXPECT_EQ(rules.Judge(temp / "drive", temp / "elsewhere"), DestinationVerdict::kProgramDrive)
        << "another folder of the same filesystem is still the drive";
    // A folder that does not exist cannot be placed on any filesystem, so it is unusable.
    EXPECT_EQ(rules.Judge(temp / "drive", temp / "missing"), DestinationVerdict::kUnusable);
    // The process filesystem is another filesystem wherever the tests run.
    EXPECT_EQ(rules.Judge(temp / "drive", "/proc"), DestinationVerdict::kAccepted);
}

}  // namespace
