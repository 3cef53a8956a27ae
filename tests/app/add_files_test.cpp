/*
 * Tests the workflows that encrypt outside files onto the drive: CopyToDrive, Paste, Drop,
 * AddFiles and AddFolders, run over real files in a temporary folder. The fixture builds the
 * application over a fake host and a scripted window. It replaces the per-file encryption step and
 * the free-space query with lambdas that record each call, so a test can check which sources
 * reached the step and which folder was asked for its free space. Each test calls Start before any
 * add; Start queues the key set's password. A test then checks the drive's tree, decrypts copies
 * back, and compares the window's messages, progress lines and view calls in the order they came.
 */
#include "app/workflows/add_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "app/conversion/file_operations.h"
#include "app/credentials/credential_steps.h"
#include "app/credentials/tavrs_file_handler.h"
#include "app/run/explorer_app.h"
#include "common/fake_host.h"
#include "common/scripted_explorer_ui.h"
#include "common/temp_dir.h"
#include "ui/string_table.h"

namespace {

namespace fs = std::filesystem;
using app::AddResult;
using app::CCVExplorerApp;

// The password Start scripts for the key set's dialog. Once it has been typed, the run's
// credentials open the drive's files, so DecryptBack needs no further dialog.
constexpr char16_t kPassword[] = u"Correct horse 1";

// Reads in binary mode so comparisons see the file's exact bytes.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Widens each byte to one UTF-16 unit, which matches the text only for ASCII, such as the
// temporary paths used here.
std::u16string U16(const std::string& ascii) {
    return {ascii.begin(), ascii.end()};
}

// Copies the table's text so it compares directly with the recorded window messages.
std::u16string Str(StringId id) {
    return std::u16string(StringText(id));
}

// Runs the copy over real files: sources in "outside", the drive in "drive" (unless a test puts it
// elsewhere before Start), a scripted window, and a per-file step that encrypts into the native format with
// the run's key set, as the encrypt workflow's step does.
class AddFilesTest : public ::testing::Test {
  protected:
    // Must run before Start: it fills the host paths and the host that the application is built
    // from, and it installs both service lambdas.
    void SetUp() override {
        // Sends the run's log into the temporary folder rather than anywhere shared.
        ASSERT_EQ(setenv("CARRYVAULT_LOG_FILE", (temp / "carryvault.log").c_str(), 1), 0);
        paths.runtime_dir = temp / "run";
        paths.cert_stores = temp / "stores";
        paths.settings_file = temp / "settings.ini";
        paths.sys = temp / "sys";  // no block devices: nothing is a CD/DVD
        std::ofstream(program) << "a program without a policy";
        host.drive = temp / "drive";
        host.developerFolder = true;  // an ordinary folder standing for the drive
        outside = temp / "outside";
        fs::create_directories(outside);
        // The step records every source it gets and runs onStep before encrypting. It writes a
        // native file named after the source into the given folder, using the run's key set. A
        // failing outcome whose status still reads kTkOk becomes kTkBadData, so a failure never
        // comes back as success. Only files actually written are added to encryptedThisRun.
        services.encryptOne = [this](const std::string& source, const std::string& folder,
                                     bool deleteSource) {
            stepCalls.push_back(source);
            EXPECT_FALSE(deleteSource) << "adding keeps its sources";
            if (onStep) onStep(source);
            if (fs::file_size(source) > (1u << 20)) return kTkRequestTooLarge;  // no test writes big files
            const std::string target = (fs::path(folder) / fs::path(source).filename()).string();
            const app::Outcome outcome = app::EncryptToNative(
                source, OutputTarget(target), [this] { return application->Credentials().keys.Holder(); });
            if (!outcome.ok()) return outcome.status == kTkOk ? kTkBadData : outcome.status;
            application->encryptedThisRun.push_back(target);
            return kTkOk;
        };
        // Reports freeSpace for any path and records the path. Tests use the record to check that
        // the drive root alone was asked, or that nothing was asked when the drive is a CD.
        services.freeBytes = [this](const std::string& path, uint64_t& bytes) {
            freeQueries.push_back(path);
            bytes = freeSpace;
            return kTkOk;
        };
    }
    // The application is destroyed while the log variable still points into the temporary folder.
    void TearDown() override {
        application.reset();
        unsetenv("CARRYVAULT_LOG_FILE");
    }

    // Tests that move the drive or change developerFolder or flags must do so before calling this.
    // The application reads host when it is built here, and drive is taken back from DriveRoot
    // rather than from host.drive. The password step is queued after InitInstance; a test that
    // wants another answer replaces ui.steps after Start, as the cancelling test does.
    void Start() {
        fs::create_directories(host.drive);
        application.emplace(paths, host, ui, program);
        ASSERT_EQ(application->InitInstance({}), app::StartResult::kRun);
        drive = application->DriveRoot();
        ui.steps.push_back(Type(kPassword));  // the key set's password, asked once per run
    }

    // Creates missing parent folders and returns the path, so a call can stand inline in a source
    // list.
    std::string Plain(const std::string& path, const std::string& content) {
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    // An empty destination means the drive's root.
    AddResult Copy(const std::vector<std::string>& sources, const std::string& destination = {}) {
        return app::CopyToDrive(*application, services, sources, destination.empty() ? drive : destination);
    }

    // Whether `path` is a file in the native format, and its plaintext.
    bool IsNative(const std::string& path) {
        // rfind with position 0 is a prefix test: the description must begin with "native".
        std::string description;
        return app::DescribeFile(path, description).ok() && description.rfind("native", 0) == 0;
    }
    // Each call decrypts into a fresh temp/plain-N, so earlier plaintexts are never overwritten.
    // The placement ignores the file's kind, and any dialog comes from the same scripted window.
    std::string DecryptBack(const std::string& path) {
        app::TAVRSFileHandler handler(application->Credentials(), ui);
        const app::DecryptionSteps steps =
            app::DecryptionWithCredentials(application->Credentials(), ui, handler);
        const std::string out = temp / ("plain-" + std::to_string(++decrypted));
        const app::Outcome outcome = app::DecryptFile(
            path, SourceAccess::kRead,
            [&](FileKind) {
                return app::Placement{OutputTarget(out), false};
            },
            steps);
        EXPECT_TRUE(outcome.ok()) << path << ": " << app::DescribeFailure(outcome);
        return ReadText(out);
    }

    // Sorting puts each folder before its contents, for example "folder", "folder/docs",
    // "folder/docs/a.txt", so whole trees compare as one vector.
    std::vector<std::string> DriveNames() {
        std::vector<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(drive))
            names.push_back(fs::relative(entry.path(), drive).string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // The message shown after exactly one file was encrypted: the string's text, then the path,
    // then a full stop.
    std::u16string EncryptedOne(const std::string& path) {
        return Str(str::kOneFileEncrypted) + U16(path) + u".";
    }

    TempDir temp;
    HostPaths paths;
    std::string program = temp / "carryvault";
    FakeHost host;
    ScriptedExplorerUi ui;
    std::optional<CCVExplorerApp> application;
    app::AddFilesServices services;
    std::string drive;
    std::string outside;
    // One tebibyte by default, so only the space tests are limited by it.
    uint64_t freeSpace = uint64_t{1} << 40;
    std::vector<std::string> freeQueries;
    std::vector<std::string> stepCalls;
    // Runs inside the step before encryption; the cancellation test uses it to raise the cancel
    // flag after the first file.
    std::function<void(const std::string&)> onStep;
    int decrypted = 0;
};

// The expected view calls are the full sequence for an add: the watcher is stopped around the
// whole add, the view is disabled while files are written, and it is refreshed before the watcher
// restarts.
TEST_F(AddFilesTest, AFileIsEncryptedOntoTheDriveAndItsSourceStays) {
    Start();
    const std::string source = Plain(outside + "/report.doc", "quarterly figures");
    EXPECT_EQ(Copy({source}), AddResult::kCopied);

    const std::string copy = drive + "/report.doc";
    EXPECT_TRUE(IsNative(copy));
    EXPECT_EQ(DecryptBack(copy), "quarterly figures");
    EXPECT_EQ(ReadText(source), "quarterly figures");
    EXPECT_EQ(ui.dialogs.size(), 1u) << "one password dialog, for the key set";
    EXPECT_EQ(ui.messages, std::vector<std::u16string>{EncryptedOne(copy)});
    EXPECT_EQ(ui.progressLines, std::vector<std::u16string>{u"1 out of 1 files encrypted."});
    EXPECT_EQ(ui.waitDialogsShown, 1);
    EXPECT_EQ(ui.viewCalls,
              (std::vector<std::string>{"stop watcher", "disable", "enable", "refresh", "start watcher"}));
    EXPECT_EQ(freeQueries, std::vector<std::string>{drive});
}

// The trailing "/" on the source still copies the folder itself, as folder/docs, not just its
// contents. sub/empty and nothing/deeper hold no files, so they are not recreated.
TEST_F(AddFilesTest, AFolderIsRecreatedOnTheDriveWithoutItsEmptyFoldersAndCounted) {
    Start();
    Plain(outside + "/docs/a.txt", "alpha");
    Plain(outside + "/docs/sub/b.txt", "beta");
    fs::create_directories(outside + "/docs/sub/empty");
    fs::create_directories(outside + "/docs/nothing/deeper");
    fs::create_directories(drive + "/folder");

    EXPECT_EQ(Copy({outside + "/docs/"}, drive + "/folder"), AddResult::kCopied);

    EXPECT_EQ(DriveNames(), (std::vector<std::string>{"folder", "folder/docs", "folder/docs/a.txt",
                                                      "folder/docs/sub", "folder/docs/sub/b.txt"}));
    EXPECT_EQ(DecryptBack(drive + "/folder/docs/a.txt"), "alpha");
    EXPECT_EQ(DecryptBack(drive + "/folder/docs/sub/b.txt"), "beta");
    EXPECT_EQ(ui.messages, std::vector<std::u16string>{u"Carryvault has encrypted 2 files. "});
    EXPECT_EQ(ui.progressLines,
              (std::vector<std::u16string>{u"1 out of 2 files encrypted.", u"2 out of 2 files encrypted."}));
    // Done bytes must equal total bytes, so the progress bar reaches 100%.
    EXPECT_EQ(application->counters.doneBytes, application->counters.totalBytes) << "the bar ends at 100%";

    // A second add in the same run uses the key set already prepared.
    ui.messages.clear();
    // The second add asks no dialog and reports one file, not three: counts are per add.
    EXPECT_EQ(Copy({Plain(outside + "/c.txt", "gamma")}), AddResult::kCopied);
    EXPECT_EQ(ui.dialogs.size(), 1u);
    EXPECT_EQ(ui.messages, std::vector<std::u16string>{EncryptedOne(drive + "/c.txt")})
        << "the count is of this add's files only";
}

// Each case leaves one entry on the drive under the source's name, or a name that stands for it.
// The answer to the overwrite question decides whether it is replaced. A container named
// report.doc.xml and a folder named report.doc both clash with report.doc.
TEST_F(AddFilesTest, ANameClashAsksWithTheSourceShortenedAndNoKeepsTheOldEntry) {
    struct Case {
        const char* what;
        std::string existing;  // on the drive; a name ending in "/" is a folder
        QuestionResult answer;
        bool replaced;
    };
    const Case cases[] = {
        {"same name, No", "report.doc", QuestionResult::kNo, false},
        {"same name, Yes", "report.doc", QuestionResult::kYes, true},
        {"a container shown under the name, Yes", "report.doc.xml", QuestionResult::kYes, true},
        {"a folder of the name, Yes", "report.doc/", QuestionResult::kYes, true},
    };
    Start();
    const std::string source = Plain(outside + "/report.doc", "new text");
    const std::string text = source;
    // The path must exceed 25 units, or nothing would be shortened.
    ASSERT_GT(text.size(), 25u);
    // By hand: as much of the path's start as leaves room for "..." and "/report.doc" in 25 characters.
    const std::u16string shortened = U16(text.substr(0, 11)) + u".../report.doc";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The drive is emptied for each case so that only the case's own entry can clash.
        fs::remove_all(drive);
        fs::create_directories(drive);
        const std::string existing = drive + "/" + c.existing;
        if (existing.back() == '/') {
            Plain(existing + "inside.txt", "old text");
        } else {
            Plain(existing, "old text");
        }
        ui.messages.clear();
        ui.questions.clear();
        // One scripted answer: a second question would find none.
        ui.questionAnswers = {c.answer};

        EXPECT_EQ(Copy({source}), AddResult::kCopied);

        ASSERT_EQ(ui.questions.size(), 1u);
        EXPECT_EQ(ui.questions[0], FormatString(str::kOverwriteQuestion, {shortened}));
        ASSERT_FALSE(ui.questionTitles.empty());
        EXPECT_EQ(ui.questionTitles.back(), str::kOverwriteTitle);
        // The limit counts UTF-16 units, and this path is cut to exactly the limit.
        EXPECT_EQ(app::CompactPath(source, 25).size(), 25u);
        if (c.replaced) {
            EXPECT_EQ(DriveNames(), std::vector<std::string>{"report.doc"});
            EXPECT_EQ(DecryptBack(drive + "/report.doc"), "new text");
            EXPECT_EQ(ui.messages, std::vector<std::u16string>{EncryptedOne(drive + "/report.doc")});
        } else {
            EXPECT_EQ(ReadText(existing), "old text");
            EXPECT_EQ(ui.messages, std::vector<std::u16string>{Str(str::kFilesNotEncrypted)});
        }
    }
}

// A path that fits is left as it is. A longer one keeps as much of its start as fits before
// ".../name". If the name alone leaves no room, it is cut to 22 units plus "...", dropping the
// folders. In the emoji cases the name part "/b.txt" plus "..." takes 9 units, leaving 16.
// "/home/userxxxxx" is 15 units, and the emoji's two units would make 17, so the emoji is dropped
// and the result is 24 units. "/home/userxxxxxx" fills all 16 by itself, giving 25.
TEST(AddFilesCompactPath, KeepsTheStartAndTheNameWithinTheLimit) {
    struct Case {
        std::string path;
        std::u16string shown;
    };
    const Case cases[] = {
        {"/home/user/a.txt", u"/home/user/a.txt"},
        {"/home/user/exactly-25.txt", u"/home/user/exactly-25.txt"},
        {"/home/user/Documents/report.doc", u"/home/user/.../report.doc"},
        {"/home/a-very-long-file-name-indeed.txt", u"a-very-long-file-name-..."},
        {"no-folder-at-all-and-rather-long.txt", u"no-folder-at-all-and-r..."},
        // A cut never splits a character that takes two UTF-16 units.
        {"/home/userxxxxx"
         "\xF0\x9F\x93\x81"
         "xxxxxxxx/b.txt",
         u"/home/userxxxxx.../b.txt"},
        {"/home/userxxxxxx"
         "\xF0\x9F\x93\x81"
         "xxxxxxxx/b.txt",
         u"/home/userxxxxxx.../b.txt"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(app::CompactPath(c.path, 25), c.shown) << c.path;
    }
}

// With developerFolder off, anything on the drive's filesystem counts as on the drive. So a file
// in "outside", which shares the temporary folder's filesystem, is refused like one inside the
// drive. Such a source only gets a refresh: no message, no dialog, no step.
TEST_F(AddFilesTest, ADropFromTheDriveOntoTheDriveCopiesNothingAndRefreshes) {
    host.developerFolder = false;  // the drive is a filesystem: everything on it counts, by the mount
    Start();
    const std::string onDrive = Plain(drive + "/sub/x.txt", "x");
    const std::string sameFilesystem = Plain(outside + "/y.txt", "y");
    for (const std::string& source : {onDrive, sameFilesystem}) {
        SCOPED_TRACE(source);
        ui.viewCalls.clear();
        EXPECT_EQ(Copy({source}), AddResult::kFromTheDrive);
        EXPECT_EQ(ui.viewCalls, (std::vector<std::string>{"stop watcher", "refresh", "start watcher"}));
    }
    EXPECT_TRUE(ui.messages.empty());
    EXPECT_TRUE(ui.dialogs.empty());
    EXPECT_TRUE(stepCalls.empty());
    EXPECT_EQ(DriveNames(), (std::vector<std::string>{"sub", "sub/x.txt"}));

    // A file of another filesystem is copied.
    char pattern[] = "/dev/shm/cvtest-XXXXXX";
    if (mkdtemp(pattern) == nullptr) GTEST_SKIP() << "no /dev/shm";
    const std::string elsewhere = pattern;
    struct stat shm {
    }, tmp{};
    // Both stat calls must succeed and the device ids must differ; otherwise /dev/shm cannot stand
    // for another filesystem.
    const bool otherDevice =
        stat(elsewhere.c_str(), &shm) == 0 && stat(drive.c_str(), &tmp) == 0 && shm.st_dev != tmp.st_dev;
    if (otherDevice) {
        const std::string file = Plain(elsewhere + "/z.txt", "z");
        EXPECT_EQ(Copy({file}, drive + "/sub"), AddResult::kCopied);
        EXPECT_EQ(DecryptBack(drive + "/sub/z.txt"), "z");
        fs::remove(file);
    }
    // Cleanup runs before the skip, so a skipped run still leaves nothing in /dev/shm.
    fs::remove(elsewhere);
    if (!otherDevice) GTEST_SKIP() << "/dev/shm is on the drive's filesystem";
}

// In a developer folder only paths inside it count, and a path through a symlink into the drive is
// still the drive's. A file beside it on the same filesystem is copied.
TEST_F(AddFilesTest, InADeveloperFolderOnlyWhatLiesInsideItIsOnTheDrive) {
    Start();
    const std::string onDrive = Plain(drive + "/sub/x.txt", "x");
    fs::create_directories(outside + "/links");
    fs::create_symlink(drive + "/sub", outside + "/links/into-drive");
    for (const std::string& source : {onDrive, outside + "/links/into-drive/x.txt"}) {
        SCOPED_TRACE(source);
        EXPECT_EQ(Copy({source}), AddResult::kFromTheDrive);
    }
    EXPECT_TRUE(stepCalls.empty());
    EXPECT_EQ(Copy({Plain(outside + "/y.txt", "y")}), AddResult::kCopied);
    EXPECT_EQ(DecryptBack(drive + "/y.txt"), "y");
}

// The drive's own folder, media/stick, lies inside the source. It is left out of the copy, so the
// drive is not copied into itself and its plain kept.txt stays untouched.
TEST_F(AddFilesTest, AFolderHoldingTheDriveIsCopiedWithoutTheDrive) {
    host.drive = temp / "media/stick";
    Start();
    Plain(temp / "media/other.txt", "other");
    Plain(drive + "/kept.txt", "kept");
    EXPECT_EQ(Copy({temp / "media"}), AddResult::kCopied);
    EXPECT_EQ(DriveNames(), (std::vector<std::string>{"kept.txt", "media", "media/other.txt"}));
    EXPECT_EQ(ReadText(drive + "/kept.txt"), "kept");
    EXPECT_EQ(ui.messages, std::vector<std::u16string>{EncryptedOne(drive + "/media/other.txt")});
}

// Refusals happen before any password dialog. They only stop and restart the watcher, with no
// refresh. Each missing source is reported, and then the empty-folders message follows, because
// nothing is left to copy.
TEST_F(AddFilesTest, RefusalsBeforeTheCopy) {
    Start();
    fs::create_directories(outside + "/empty/a");
    fs::create_directories(outside + "/empty/b/c");
    const std::string present = Plain(outside + "/here.txt", "here");
    const std::string missing = outside + "/gone.txt";
    struct Case {
        const char* what;
        std::vector<std::string> sources;
        std::vector<StringId> shown;
        AddResult result;
    };
    const Case cases[] = {
        {"only empty folders", {outside + "/empty"}, {str::kEmptyFolders}, AddResult::kNothingToCopy},
        {"only missing sources",
         {missing, missing},
         {str::kSourceNotFound, str::kSourceNotFound, str::kEmptyFolders},
         AddResult::kNothingToCopy},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ui.messages.clear();
        ui.viewCalls.clear();
        EXPECT_EQ(Copy(c.sources), c.result);
        std::vector<std::u16string> expected;
        for (const StringId id : c.shown) expected.push_back(Str(id));
        EXPECT_EQ(ui.messages, expected);
        EXPECT_EQ(ui.viewCalls, (std::vector<std::string>{"stop watcher", "start watcher"}));
    }
    EXPECT_TRUE(ui.dialogs.empty());
    EXPECT_TRUE(DriveNames().empty());

    // A missing source is reported and the others are copied.
    ui.messages.clear();
    EXPECT_EQ(Copy({missing, present}), AddResult::kCopied);
    EXPECT_EQ(ui.messages,
              (std::vector<std::u16string>{Str(str::kSourceNotFound), EncryptedOne(drive + "/here.txt")}));
}

// Each file needs its size plus 5000 bytes: 100+5000+23+5000 = 10123. So 10122 free is refused and
// 10123 is enough. The copy of the whole "outside" folder takes both files. A refusal writes
// nothing and opens no password dialog, so the space check comes before the key set.
TEST_F(AddFilesTest, TheFreeSpaceMustHoldEveryFileAndFiveThousandBytesMore) {
    Start();
    const std::string a = Plain(outside + "/a.txt", std::string(100, 'a'));
    const std::string b = Plain(outside + "/b.txt", std::string(23, 'b'));
    const uint64_t needed = 100 + 5000 + 23 + 5000;
    struct Case {
        uint64_t free;
        bool copied;
    };
    for (const Case c : {Case{100, false}, Case{needed - 1, false}, Case{needed, true}}) {
        SCOPED_TRACE(c.free);
        freeSpace = c.free;
        ui.messages.clear();
        EXPECT_EQ(Copy({outside}), c.copied ? AddResult::kCopied : AddResult::kNoSpace);
        if (c.copied) {
            EXPECT_EQ(ui.messages, std::vector<std::u16string>{u"Carryvault has encrypted 2 files. "});
        } else {
            EXPECT_EQ(ui.messages, std::vector<std::u16string>{Str(str::kNotEnoughSpace)});
            EXPECT_TRUE(DriveNames().empty());
            EXPECT_TRUE(ui.dialogs.empty());
        }
    }
}

// A 5 GiB size summed in 32 bits would wrap to 1 GiB and pass. Here the free space is one byte
// short of 5 GiB plus the 5000-byte margin, so only a 64-bit sum refuses it. The step's 1 MiB
// limit is never reached.
TEST_F(AddFilesTest, SizesBeyondFourGigabytesAreSummedWithoutWrapping) {
    Start();
    const std::string sparse = outside + "/big.img";
    {
        const int fd = open(sparse.c_str(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, off_t{5} << 30), 0);  // sparse: takes no room
        close(fd);
    }
    freeSpace = (uint64_t{5} << 30) + 4999;
    EXPECT_EQ(Copy({sparse}), AddResult::kNoSpace);
    EXPECT_EQ(ui.messages, std::vector<std::u16string>{Str(str::kNotEnoughSpace)});
}

// The refusal on a CD comes before the free-space query.
TEST_F(AddFilesTest, OnACdNothingIsCopied) {
    host.flags = kLaunchOptical;
    Start();
    EXPECT_EQ(Copy({Plain(outside + "/a.txt", "a")}), AddResult::kOpticalDrive);
    EXPECT_EQ(ui.messages, std::vector<std::u16string>{Str(str::kNoCopyToOptical)});
    EXPECT_TRUE(freeQueries.empty());
    EXPECT_TRUE(DriveNames().empty());
}

// A cancelled key set still ends as kCopied, with no file stepped and the not-encrypted message.
// The view calls are those of a full add.
TEST_F(AddFilesTest, CancellingTheKeySetCopiesNothing) {
    Start();
    ui.steps = {Cancel()};
    EXPECT_EQ(Copy({Plain(outside + "/a.txt", "a"), Plain(outside + "/b.txt", "b")}), AddResult::kCopied);
    EXPECT_EQ(ui.dialogs.size(), 1u);
    EXPECT_TRUE(stepCalls.empty());
    EXPECT_TRUE(DriveNames().empty());
    EXPECT_EQ(ui.messages, std::vector<std::u16string>{Str(str::kFilesNotEncrypted)});
    EXPECT_EQ(ui.viewCalls,
              (std::vector<std::string>{"stop watcher", "disable", "enable", "refresh", "start watcher"}));
}

TEST_F(AddFilesTest, CancelInTheWaitWindowStopsAtTheNextFile) {
    Start();
    Plain(outside + "/docs/a.txt", "a");
    Plain(outside + "/docs/b.txt", "b");
    const std::string c = Plain(outside + "/c.txt", "c");
    onStep = [this](const std::string&) { application->counters.cancelRequested = true; };
    EXPECT_EQ(Copy({outside + "/docs", c}), AddResult::kCopied);
    EXPECT_EQ(stepCalls, std::vector<std::string>{outside + "/docs/a.txt"});
    EXPECT_EQ(DriveNames(), (std::vector<std::string>{"docs", "docs/a.txt"}));
    EXPECT_EQ(ui.messages, std::vector<std::u16string>{EncryptedOne(drive + "/docs/a.txt")});
}

TEST_F(AddFilesTest, AnAddAskedForWhileAnOperationRunsIsRefusedNotQueued) {
    Start();
    const std::string source = Plain(outside + "/a.txt", "a");
    std::atomic<bool> release{false};
    // Holds the operation runner busy until release is set.
    application->Operations().Post([&] {
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    // While the runner is busy, a paste is refused, not queued. Only a refresh follows.
    EXPECT_EQ(app::Paste(*application, services, {source}, drive), AddResult::kBusy);
    EXPECT_EQ(ui.messages, std::vector<std::u16string>{Str(str::kEncryptionUnderWay)});
    EXPECT_EQ(ui.viewCalls, std::vector<std::string>{"refresh"});
    release = true;
    application->Operations().WaitIdle();
    EXPECT_TRUE(stepCalls.empty()) << "nothing was queued";

    // Once idle, the same request runs on the operation runner.
    ui.messages.clear();
    // Drop queues the add on the runner, and WaitIdle lets it finish before the message is
    // checked.
    EXPECT_EQ(app::Drop(*application, services, {source}, drive), AddResult::kQueued);
    application->Operations().WaitIdle();
    EXPECT_EQ(ui.messages, std::vector<std::u16string>{EncryptedOne(drive + "/a.txt")});
}

// Each picker call takes the next scripted selection and records its title, including the
// cancelled first one. A folder on the drive itself is refused with its own message and counts as
// nothing chosen. What is copied goes into the drive's root, not the shown folder.
TEST_F(AddFilesTest, TheMenuCommandsPickTheirSourcesAndCopyIntoTheRoot) {
    Start();
    fs::create_directories(drive + "/shown");
    application->currentFolder = drive + "/shown";
    const std::string a = Plain(outside + "/a.txt", "a");
    const std::string b = Plain(outside + "/b.txt", "b");
    Plain(outside + "/docs/c.txt", "c");
    Plain(drive + "/sub/x.txt", "x");

    EXPECT_EQ(app::AddFiles(*application, services), AddResult::kNothingChosen) << "the picker was cancelled";
    ui.pickedFiles = {{a, b}};
    EXPECT_EQ(app::AddFiles(*application, services), AddResult::kQueued);
    application->Operations().WaitIdle();

    ui.pickedFolders = {drive + "/sub", outside + "/docs"};
    EXPECT_EQ(app::AddFolders(*application, services), AddResult::kNothingChosen);
    EXPECT_EQ(app::AddFolders(*application, services), AddResult::kQueued);
    application->Operations().WaitIdle();

    EXPECT_EQ(ui.pickerTitles,
              (std::vector<std::u16string>{u"Add Files", u"Add Files", Str(str::kSelectFolderToAdd),
                                           Str(str::kSelectFolderToAdd)}));
    EXPECT_EQ(ui.messages, (std::vector<std::u16string>{u"Carryvault has encrypted 2 files. ",
                                                        Str(str::kDestinationOnOwnDevice),
                                                        EncryptedOne(drive + "/docs/c.txt")}));
    EXPECT_EQ(DriveNames(), (std::vector<std::string>{"a.txt", "b.txt", "docs", "docs/c.txt", "shown", "sub",
                                                      "sub/x.txt"}));
}

}  // namespace
