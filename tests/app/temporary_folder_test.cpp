/*
 * Tests TemporaryFolder. Open picks a private CVTemp folder inside the run-time folder, or falls
 * back to one under a per-user carryvault-<uid> folder in the system temporary folder. It refuses
 * links, other users' folders and modes open to others, reporting the problem and the path.
 * PlainCopyPath makes a fresh GUID subfolder for each copy, WipeFile zeroes and unlinks regular
 * files, and Clean wipes everything below the folder, asking with message 329 while a file is
 * locked. Each fixture gets its own run-time, system and canary folders, and the canary shows that
 * no step reaches outside.
 */
#include "app/run/temporary_folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <regex>
#include <set>

#include "common/scripted_message_ui.h"
#include "common/temp_dir.h"
#include "crypto/shared_context.h"
#include "ui/string_table.h"

namespace {

namespace fs = std::filesystem;
using app::FolderProblem;
using app::TemporaryFolder;
using app::TemporaryFolderRoots;

// The pattern matches a lowercase version-4 GUID. The third group starts with 4, and the fourth
// group starts with 8, 9, a or b, the variant bits 10.
const std::regex kGuidName("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

// mkdir applies the umask, so chmod afterwards sets the exact mode each test relies on.
void MakeFolder(const std::string& path, mode_t mode) {
    ASSERT_EQ(mkdir(path.c_str(), mode), 0) << path;
    ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;  // whatever the umask took
}

std::vector<std::string> NamesIn(const std::string& folder) {
    std::vector<std::string> names;
    // directory_iterator order is unspecified, so the names are sorted before they are compared.
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// lstat is used so that a link reports on itself, not on its target.
struct stat Lstat(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st;
}

std::vector<uint8_t> Pattern(size_t size) {
    std::vector<uint8_t> bytes(size);
    // The pattern is deterministic, for example Pattern(3) is {1, 8, 15}, so overwritten and
    // intact bytes can be told apart.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
    return bytes;
}

// Everything a file descriptor still reads after its name is gone.
std::vector<uint8_t> ReadAll(int fd) {
    std::vector<uint8_t> bytes;
    uint8_t buffer[8192];
    // pread reads at an explicit offset, so the descriptor's own file position does not matter.
    // The loop stops at end of file (0) or on error (-1).
    off_t offset = 0;
    for (ssize_t got; (got = pread(fd, buffer, sizeof buffer, offset)) > 0; offset += got)
        bytes.insert(bytes.end(), buffer, buffer + got);
    return bytes;
}

// A message dialog that can act before it answers, as a user closing an application does.
class ActingMessageUi : public ScriptedMessageUi {
  public:
    MessageResult ShowMessageText(std::u16string_view text, MessageButtons buttons,
                                  MessageTitle title) override {
        // The hook runs before the scripted answer is taken, so a case can release a lock while
        // the dialog is showing.
        if (beforeAnswer) beforeAnswer();
        return ScriptedMessageUi::ShowMessageText(text, buttons, title);
    }
    std::function<void()> beforeAnswer;
};

// The toolkit, as the program holds it once started: GUIDs come from its random generator.
class ToolkitHold {
  public:
    // Init and acquire are checked with EXPECT, so a failure is reported without aborting the
    // constructor. The destructor's release result is ignored.
    ToolkitHold() {
        EXPECT_EQ(TkInit(), kTkOk);
        EXPECT_EQ(AcquireToolkit(), kTkOk);
    }
    ~ToolkitHold() { (void)ReleaseToolkit(); }
    ToolkitHold(const ToolkitHold&) = delete;
    ToolkitHold& operator=(const ToolkitHold&) = delete;
};

// A run-time folder and a system temporary folder of the test's own, and a canary folder outside both that
// no step may touch.
class TemporaryFolderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        MakeFolder(runtime, 0700);
        MakeFolder(system, 0755);
        MakeFolder(canary, 0755);
        WriteFileBytes(canaryFile, Pattern(1000));
        // The roots hold the run-time folder, the system temporary folder and the expected owner.
        // Several tests overwrite these fields case by case.
        roots = {runtime, system, geteuid()};
    }

    // The canary folder holds its one file with its bytes, and nothing else.
    void ExpectCanaryIntact() {
        EXPECT_EQ(NamesIn(canary), std::vector<std::string>{"keep.bin"});
        EXPECT_EQ(ReadFileBytes(canaryFile), Pattern(1000));
    }

    // The per-user fallback parent is the system folder plus "/carryvault-" and the effective uid;
    // for example, uid 1000 gives tmp/carryvault-1000.
    std::string FallbackParent() const { return system + "/carryvault-" + std::to_string(geteuid()); }

    // The toolkit is declared first, so it is constructed before the other members and destroyed
    // after them.
    ToolkitHold toolkit;
    TempDir temp;
    const std::string runtime = temp / "run";
    const std::string system = temp / "tmp";
    const std::string canary = temp / "canary";
    const std::string canaryFile = temp / "canary/keep.bin";
    TemporaryFolderRoots roots;
};

// --- Finding and creating the folder ---------------------------------------------------------------------

TEST_F(TemporaryFolderTest, IsCreatedPrivateInTheRuntimeFolderAndFoundAgain) {
    // With a zero umask, only the folder code's own mode choice keeps others out. The old mask is
    // restored before the first ASSERT, which could otherwise return early with the mask still
    // changed.
    const mode_t oldMask = umask(0);  // a permissive umask must not widen the folder
    TemporaryFolder folder;
    const app::FolderCheck check = TemporaryFolder::Open(roots, folder);
    umask(oldMask);
    ASSERT_TRUE(check.ok()) << check.Describe();
    EXPECT_TRUE(folder.usable());
    EXPECT_EQ(folder.path(), runtime + "/CVTemp");
    const struct stat st = Lstat(folder.path());
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, geteuid());
    // Success in the run-time folder leaves the fallback parent uncreated.
    EXPECT_FALSE(fs::exists(FallbackParent()));

    // A second Open finds the existing folder, accepts it and returns the same path.
    TemporaryFolder again;
    ASSERT_TRUE(TemporaryFolder::Open(roots, again).ok());
    EXPECT_EQ(again.path(), folder.path());
}

// Each case makes the run-time folder unusable, so Open must fall back. In the link case the
// link's target is itself private, yet the link is still refused and nothing is created through
// it.
TEST_F(TemporaryFolderTest, FallsBackToAPrivateFolderOfTheUserInTheSystemTemporaryFolder) {
    MakeFolder(temp / "private", 0700);
    struct Case {
        const char* why;
        std::function<std::string()> runtimeDir;
    };
    const Case cases[] = {
        {"no run-time folder", [] { return std::string(); }},
        {"a relative path", [] { return std::string("run"); }},
        {"a missing folder", [&] { return temp / "missing"; }},
        {"open to others", [&] { return chmod(runtime.c_str(), 0755) == 0 ? runtime : ""; }},
        {"a symbolic link to a private folder",
         [&] {
             return symlink((temp / "private").c_str(), (temp / "link").c_str()) == 0 ? temp / "link" : "";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        roots.runtime_dir = c.runtimeDir();
        TemporaryFolder folder;
        const app::FolderCheck check = TemporaryFolder::Open(roots, folder);
        ASSERT_TRUE(check.ok()) << check.Describe();
        EXPECT_EQ(folder.path(), FallbackParent() + "/CVTemp");
        EXPECT_EQ(Lstat(FallbackParent()).st_mode & 07777, 0700u);
        EXPECT_EQ(Lstat(folder.path()).st_mode & 07777, 0700u);
        EXPECT_TRUE(NamesIn(temp / "private").empty());
    }
}

// Each case resets the roots and removes both candidate folders before its setUp, because earlier
// cases change the roots and leave entries behind. The expected path in the foreign-owner case is
// built from the changed owner. Describe must name the offending path.
TEST_F(TemporaryFolderTest, RefusesALinkAnotherUsersFolderOrOneOpenToOthers) {
    const std::string parent = FallbackParent();
    struct Case {
        const char* why;
        std::function<void()> setUp;
        FolderProblem problem;
        std::string path;
    };
    const Case cases[] = {
        {"the folder is a link to another folder",
         [&] { ASSERT_EQ(symlink(canary.c_str(), (runtime + "/CVTemp").c_str()), 0); },
         FolderProblem::kSymbolicLink, runtime + "/CVTemp"},
        {"the folder is a file", [&] { WriteFileBytes(runtime + "/CVTemp", {1}); }, FolderProblem::kNotFolder,
         runtime + "/CVTemp"},
        {"the folder is open to the group", [&] { MakeFolder(runtime + "/CVTemp", 0750); },
         FolderProblem::kOpenToOthers, runtime + "/CVTemp"},
        {"the per-user folder is a link",
         [&] {
             roots.runtime_dir.clear();
             ASSERT_EQ(symlink(canary.c_str(), parent.c_str()), 0);
         },
         FolderProblem::kSymbolicLink, parent},
        {"the per-user folder is open to others",
         [&] {
             roots.runtime_dir.clear();
             MakeFolder(parent, 0755);
         },
         FolderProblem::kOpenToOthers, parent},
        {"the per-user folder is not the user's",
         [&] {
             roots.runtime_dir.clear();
             roots.owner = geteuid() + 1;  // the folder made for this process belongs to someone else
         },
         FolderProblem::kForeignOwner, system + "/carryvault-" + std::to_string(geteuid() + 1)},
        {"no system temporary folder",
         [&] {
             roots.runtime_dir.clear();
             // A missing system temporary folder gives kUnavailable, reported with that missing
             // path.
             roots.system_temp = temp / "none";
         },
         FolderProblem::kUnavailable, temp / "none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        roots = {runtime, system, geteuid()};
        fs::remove_all(runtime + "/CVTemp");
        fs::remove_all(parent);
        c.setUp();
        TemporaryFolder folder;
        const app::FolderCheck check = TemporaryFolder::Open(roots, folder);
        EXPECT_FALSE(check.ok());
        EXPECT_FALSE(folder.usable());
        EXPECT_EQ(check.problem, c.problem);
        EXPECT_EQ(check.path, c.path);
        EXPECT_NE(check.Describe().find(c.path), std::string::npos) << check.Describe();
        ExpectCanaryIntact();
    }
}

// The first call succeeds silently and creates CVTemp. Once CVTemp is replaced by a link to the
// canary, the call returns false and shows message 273 once with only an OK button. The canary
// stays untouched.
TEST_F(TemporaryFolderTest, StartUpShowsMessage273WhenTheFolderCannotBeHadAndGoesOn) {
    ScriptedMessageUi ui;
    TemporaryFolder folder;
    EXPECT_TRUE(app::PrepareTemporaryFolder(roots, ui, folder));
    EXPECT_TRUE(folder.usable());
    EXPECT_TRUE(ui.shown.empty());

    // fs::remove deletes only an empty folder, so this also checks that the first call left CVTemp
    // empty.
    ASSERT_TRUE(fs::remove(runtime + "/CVTemp"));
    ASSERT_EQ(symlink(canary.c_str(), (runtime + "/CVTemp").c_str()), 0);
    TemporaryFolder refused;
    EXPECT_FALSE(app::PrepareTemporaryFolder(roots, ui, refused));
    EXPECT_FALSE(refused.usable());
    ASSERT_EQ(ui.shown.size(), 1u);
    EXPECT_EQ(ui.shown[0].text, StringText(273));
    EXPECT_EQ(ui.shown[0].buttons, MessageButtons::kOk);
    ExpectCanaryIntact();
}

// --- GUID subfolders ------------------------------------------------------------------------------------

TEST(TemporaryFolderGuid, IsFormattedFieldByFieldInLowerCase) {
    // data1 is printed as 8 hex digits, data2 and data3 as 4 each, the first two data4 bytes as
    // the fourth group and the remaining six as the last group. Every field is zero-padded and
    // lowercase, so 0xAB becomes ab.
    const app::Guid guid{0x00000abc, 0x000f, 0x4001, {0x80, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0xAB}};
    EXPECT_EQ(app::FormatGuid(guid), "00000abc-000f-4001-8001-0203040506ab");
}

TEST(TemporaryFolderGuid, IsAFreshVersion4GuidEachTime) {
    const ToolkitHold toolkit;
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        app::Guid guid;
        ASSERT_EQ(app::NewGuid(guid), kTkOk);
        // The top nibble of data3 carries the version, 4. The top two bits of data4[0] carry the
        // variant, binary 10. All 64 formatted GUIDs must differ.
        EXPECT_EQ(guid.data3 >> 12, 4);
        EXPECT_EQ(guid.data4[0] >> 6, 2);
        seen.insert(app::FormatGuid(guid));
    }
    EXPECT_EQ(seen.size(), 64u);
}

// The copy's name drops a trailing ".xml" whatever its case ("NOTES.XML" becomes "NOTES"), unless
// nothing would be left of the name. Only the subfolder is created, not the copy itself. A source
// ending in "/" has no name and gives kTkBadArgument.
TEST_F(TemporaryFolderTest, EachPlainCopyGetsAFreshPrivateGuidSubfolder) {
    TemporaryFolder folder;
    ASSERT_TRUE(TemporaryFolder::Open(roots, folder).ok());
    const std::pair<std::string, std::string> cases[] = {
        {"/media/drive/docs/report.doc.xml", "report.doc"},
        {"/media/drive/docs/report.doc.xml", "report.doc"},  // the same file again: another subfolder
        {"/media/drive/NOTES.XML", "NOTES"},                 // as decryption names it, in any case
        {"/media/drive/native.bin", "native.bin"},           // a native file keeps its name
        {"/media/drive/.xml", ".xml"},                       // nothing would be left of the name
    };
    std::set<std::string> subfolders;
    for (const auto& [source, name] : cases) {
        SCOPED_TRACE(source);
        std::string copy;
        ASSERT_EQ(folder.PlainCopyPath(source, copy), kTkOk);
        const fs::path copyPath(copy);
        EXPECT_EQ(copyPath.filename(), name);
        EXPECT_EQ(copyPath.parent_path().parent_path(), folder.path());
        const std::string guid = copyPath.parent_path().filename();
        EXPECT_TRUE(std::regex_match(guid, kGuidName)) << guid;
        const struct stat st = Lstat(copyPath.parent_path());
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        EXPECT_FALSE(fs::exists(copyPath));  // the decryption writes it
        subfolders.insert(guid);
    }
    // Every call made its own subfolder, including the two calls for the same source.
    EXPECT_EQ(subfolders.size(), std::size(cases));
    std::string copy;
    EXPECT_EQ(folder.PlainCopyPath("/media/drive/", copy), kTkBadArgument);
}

// --- The wipe -------------------------------------------------------------------------------------------

TEST_F(TemporaryFolderTest, WipeOverwritesAFileWithZerosAndRemovesIt) {
    struct Case {
        size_t size;
        mode_t mode;
    };
    const Case cases[] = {
        {200000, 0600},  // three whole chunks and part of a fourth
        {65536, 0400},   // read-only: made writable first
        {0, 0600},       // nothing to overwrite: only removed, never grown
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const std::string path = runtime + "/copy.doc";
        WriteFileBytes(path, Pattern(c.size));
        ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
        const int held = open(path.c_str(), O_RDONLY);  // still reads the data once the name is gone
        ASSERT_GE(held, 0);
        EXPECT_EQ(app::WipeFile(path), kTkOk);
        // symlink_status is used so that a dangling link left behind would still count as
        // existing.
        EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
        // Zeros read through the descriptor opened earlier show that the same file was overwritten
        // in place before it was unlinked. The size stays the same, so a zero-size file is never
        // grown.
        EXPECT_EQ(ReadAll(held), std::vector<uint8_t>(c.size, 0));
        close(held);
    }
}

// For a link, a second name or a FIFO, WipeFile only unlinks the entry. The canary's file and
// folder must keep their bytes, so nothing was written through the entry.
TEST_F(TemporaryFolderTest, WipeOnlyRemovesTheNameOfALinkASpecialFileOrAFileWithOtherNames) {
    const std::string name = runtime + "/entry";
    struct Case {
        const char* why;
        std::function<int()> make;
    };
    const Case cases[] = {
        {"a symbolic link to a file", [&] { return symlink(canaryFile.c_str(), name.c_str()); }},
        {"a symbolic link to a folder", [&] { return symlink(canary.c_str(), name.c_str()); }},
        {"a second name of a file", [&] { return link(canaryFile.c_str(), name.c_str()); }},
        {"a FIFO", [&] { return mkfifo(name.c_str(), 0600); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        ASSERT_EQ(c.make(), 0);
        EXPECT_EQ(app::WipeFile(name), kTkOk);
        EXPECT_FALSE(fs::exists(fs::symlink_status(name)));
        ExpectCanaryIntact();
    }
}

// While another descriptor holds an exclusive flock on the file, WipeFile returns kTkFileBusy and
// leaves the bytes unchanged. Once that descriptor is closed, the same call succeeds and removes
// the file.
TEST_F(TemporaryFolderTest, WipeLeavesAFileInUseAsItIs) {
    const std::string path = runtime + "/open.doc";
    WriteFileBytes(path, Pattern(5000));
    const int user = open(path.c_str(), O_RDONLY);
    ASSERT_GE(user, 0);
    ASSERT_EQ(flock(user, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(app::WipeFile(path), kTkFileBusy);
    EXPECT_EQ(ReadFileBytes(path), Pattern(5000));
    close(user);
    EXPECT_EQ(app::WipeFile(path), kTkOk);
    EXPECT_FALSE(fs::exists(path));
}

// --- The clean-up ---------------------------------------------------------------------------------------

TEST_F(TemporaryFolderTest, CleanUpWipesEverythingBelowTheFolderAndFollowsNoLink) {
    // The tree holds nested, empty and read-only (0500) folders, links to the canary's folder and
    // file, a hard link to the canary file, a FIFO, and a file held open. Everything below base
    // must go without anything outside being touched.
    TemporaryFolder folder;
    ASSERT_TRUE(TemporaryFolder::Open(roots, folder).ok());
    const std::string base = folder.path();
    MakeFolder(base + "/a", 0700);
    MakeFolder(base + "/a/deeper", 0700);
    MakeFolder(base + "/empty", 0700);
    MakeFolder(base + "/locked-down", 0700);
    WriteFileBytes(base + "/top.txt", Pattern(300));
    WriteFileBytes(base + "/a/deeper/report.doc", Pattern(70000));
    WriteFileBytes(base + "/locked-down/note.txt", Pattern(10));
    ASSERT_EQ(chmod((base + "/locked-down").c_str(), 0500), 0);
    ASSERT_EQ(symlink(canary.c_str(), (base + "/a/to-canary").c_str()), 0);
    ASSERT_EQ(symlink(canary.c_str(), (base + "/to-canary-dir").c_str()), 0);
    ASSERT_EQ(symlink(canaryFile.c_str(), (base + "/a/deeper/to-canary-file").c_str()), 0);
    ASSERT_EQ(link(canaryFile.c_str(), (base + "/a/hard-link").c_str()), 0);
    ASSERT_EQ(mkfifo((base + "/a/fifo").c_str(), 0600), 0);
    const int held = open((base + "/a/deeper/report.doc").c_str(), O_RDONLY);
    ASSERT_GE(held, 0);

    ScriptedMessageUi ui;
    EXPECT_TRUE(folder.Clean(ui));
    EXPECT_TRUE(ui.shown.empty());
    EXPECT_TRUE(NamesIn(base).empty());
    EXPECT_EQ(Lstat(base).st_mode & 07777, 0700u);  // the folder itself stays
    EXPECT_EQ(ReadAll(held), std::vector<uint8_t>(70000, 0));
    close(held);
    ExpectCanaryIntact();
    // The canary file's link count back at 1 shows that the hard-link name was removed. The
    // canary's intact bytes show that the file itself was not overwritten.
    EXPECT_EQ(Lstat(canaryFile).st_nlink, 1u);
}

// Each case locks a fresh copy. The unlocked closed.txt is wiped whatever the answer. Retry after
// the lock is released empties the folder, while Cancel or closing the dialog leaves the locked
// copy intact and makes Clean return false. Message 329 is shown once with Retry and Cancel
// buttons.
TEST_F(TemporaryFolderTest, CleanUpAsksWithMessage329WhileAFileIsInUseAndRetriesOnRequest) {
    struct Case {
        MessageResult answer;
        bool releasesFirst;  // the user closes the application before answering
        bool emptied;
    };
    const Case cases[] = {
        {MessageResult::kRetry, true, true},
        {MessageResult::kCancel, false, false},
        {MessageResult::kClosed, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.answer));
        TemporaryFolder folder;
        ASSERT_TRUE(TemporaryFolder::Open(roots, folder).ok());
        std::string copy;
        ASSERT_EQ(folder.PlainCopyPath("/media/drive/report.doc.xml", copy), kTkOk);
        WriteFileBytes(copy, Pattern(4000));
        WriteFileBytes(folder.path() + "/closed.txt", Pattern(10));
        int user = open(copy.c_str(), O_RDONLY);
        ASSERT_GE(user, 0);
        ASSERT_EQ(flock(user, LOCK_EX | LOCK_NB), 0);

        ActingMessageUi ui;
        ui.answers = {c.answer};
        ui.beforeAnswer = [&] {
            if (c.releasesFirst && user >= 0) close(std::exchange(user, -1));
        };
        EXPECT_EQ(folder.Clean(ui), c.emptied);
        ASSERT_EQ(ui.shown.size(), 1u);
        EXPECT_EQ(ui.shown[0].text, StringText(329));
        EXPECT_EQ(ui.shown[0].buttons, MessageButtons::kRetryCancel);
        EXPECT_FALSE(fs::exists(folder.path() + "/closed.txt"));
        if (c.emptied) {
            EXPECT_TRUE(folder.IsEmpty());
        } else {
            EXPECT_EQ(ReadFileBytes(copy), Pattern(4000));  // in use: neither overwritten nor removed
        }
        if (user >= 0) close(user);
        // With the lock's descriptor closed, CleanOnce succeeds before the next case opens the
        // folder again.
        EXPECT_TRUE(folder.CleanOnce());
    }
}

}  // namespace
