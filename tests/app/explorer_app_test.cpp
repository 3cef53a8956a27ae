/*
 * Tests for starting and ending the explorer application and for OperationRunner. CCVExplorerApp
 * is built from host paths, a FakeHost that supplies host facts and records start and end notices,
 * a ScriptedExplorerUi that records messages, and the program's path; InitInstance decides kRun or
 * kExit and shows any refusal, and ExitInstance ends a run. The tests check the order in which
 * start-up refusals are tried, how command-line folders and files are resolved against the host's
 * drive, the handshake a second instance makes with the first, and the refusal of an unreadable
 * program file. OperationRunner is checked to run posted work strictly one at a time and in order.
 */
#include "app/run/explorer_app.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/fake_host.h"
#include "common/scripted_explorer_ui.h"
#include "common/temp_dir.h"
#include "ui/string_table.h"

namespace {

using app::CCVExplorerApp;
using app::StartResult;

class ExplorerAppTest : public ::testing::Test {
  protected:
    // Runtime files, certificate stores and settings go under the temporary folder; the program
    // file is plain text with no policy, so defaults apply.
    ExplorerAppTest() {
        paths.runtime_dir = temp / "run";
        paths.cert_stores = temp / "stores";
        paths.settings_file = temp / "settings.ini";
        std::ofstream(program) << "a program without a policy";
    }

    std::u16string Str(StringId id) { return std::u16string(StringText(id)); }

    TempDir temp;
    HostPaths paths;
    // Declared after temp, so temp exists when this path is built.
    std::string program = temp / "carryvault";
    FakeHost host;
    ScriptedExplorerUi ui;
};

TEST_F(ExplorerAppTest, StartUpRefusesInItsOrderWithItsMessages) {
    struct Case {
        const char* what;
        bool fullClient, storageService, accepted;
        std::vector<StringId> shown;
    };
    // Each later case clears the earlier flags, so only the next check in the order can refuse.
    const Case cases[] = {
        {"the full client comes first", true, true, false, {str::kFullClientInstalled}},
        {"then its storage service", false, true, false, {str::kStorageServiceInstalled}},
        {"then a fixed drive", false, false, false, {str::kFixedDrive}},
    };
    const std::string folder = temp / "folder";
    std::filesystem::create_directory(folder);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host.fullClient = c.fullClient;
        host.storageService = c.storageService;
        host.accepted = c.accepted;
        ui.messages.clear();
        CCVExplorerApp application(paths, host, ui, program);
        EXPECT_EQ(application.InitInstance({folder}), StartResult::kExit);
        std::vector<std::u16string> expected;
        for (const StringId id : c.shown) expected.push_back(Str(id));
        EXPECT_EQ(ui.messages, expected);
        // The storage service launch flag is set only when the storage service is what refused the
        // start.
        EXPECT_EQ((application.LaunchFlags() & kLaunchStorageService) != 0,
                  c.shown.front() == str::kStorageServiceInstalled);
        if (c.shown.front() == str::kFixedDrive) {
            // On a fixed drive refusal the drive root is still the folder given on the command
            // line.
            EXPECT_EQ(application.DriveRoot(), folder);
        }
    }
}

// A folder or file asked for on the command line that is not there (or is neither) is named, not taken for a
// fixed drive.
TEST_F(ExplorerAppTest, ACommandLineFolderThatIsNotThereIsNamed) {
    const std::string fifo = temp / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // A FIFO exists but is neither folder nor file, and is named like a missing path.
    for (const std::string& path : {std::string("/nonexistent"), fifo}) {
        ui.messages.clear();
        CCVExplorerApp application(paths, host, ui, program);
        EXPECT_EQ(application.InitInstance({path}), StartResult::kExit);
        // The paths are ASCII, so widening each char gives the text the message inserts.
        const std::u16string named(path.begin(), path.end());
        EXPECT_EQ(ui.messages, std::vector<std::u16string>{
                                   FormatString(str::kFolderMissing, {std::u16string_view(named)})});
    }
}

// A file opened from a file manager: the window starts in its folder with it selected, on the drive that
// holds it; when that is no removable drive, or the file lies off the drive shown, the start is refused.
TEST_F(ExplorerAppTest, ACommandLineFileIsShownInItsFolderOnItsDrive) {
    // canonical makes the drive match the resolved path the application computes from the detour
    // below.
    const std::filesystem::path drive = std::filesystem::canonical(temp.path()) / "drive";
    std::filesystem::create_directories(drive / "docs");
    std::ofstream(drive / "docs" / "report.pdf") << "encrypted";
    host.drive = drive.string();
    {
        CCVExplorerApp application(paths, host, ui, program);
        // Named through a path with a detour: the folder is resolved, the file's name kept.
        ASSERT_EQ(application.InitInstance({(drive / "docs" / ".." / "docs" / "report.pdf").string()}),
                  StartResult::kRun);
        EXPECT_EQ(application.StartFile(), (drive / "docs" / "report.pdf").string());
        EXPECT_EQ(application.currentFolder, (drive / "docs").string());
        EXPECT_TRUE(ui.messages.empty());
        application.ExitInstance();
    }
    struct Case {
        const char* what;
        bool accepted;
        std::string drive;
    };
    // Neither an unaccepted drive nor a host drive that does not contain the file may run; both
    // refuse with the fixed-drive message.
    for (const Case& c : {Case{"no removable drive", false, drive.string()},
                          Case{"off the drive shown", true, (drive / "docs" / "other").string()}}) {
        SCOPED_TRACE(c.what);
        host.accepted = c.accepted;
        host.drive = c.drive;
        ui.messages.clear();
        CCVExplorerApp application(paths, host, ui, program);
        EXPECT_EQ(application.InitInstance({(drive / "docs" / "report.pdf").string()}), StartResult::kExit);
        EXPECT_EQ(ui.messages, std::vector<std::u16string>{Str(str::kFixedDrive)});
    }
}

TEST_F(ExplorerAppTest, ARunLoadsItsKeysAndTellsTheDriverWhenItStartsAndEnds) {
    {
        CCVExplorerApp application(paths, host, ui, program);
        ASSERT_EQ(application.InitInstance({}), StartResult::kRun);
        EXPECT_TRUE(ui.messages.empty());
        EXPECT_TRUE(application.KeysLoaded());
        EXPECT_EQ(application.DriveRoot(), "/media/stick");
        EXPECT_EQ(application.GetPolicy().protectionMethod, kProtectPasswordOrCertificate)
            << "a program without a policy runs with the defaults";
        EXPECT_FALSE(application.OnOpticalDrive());
        // The driver is told false at start-up and true at shutdown, in that order.
        EXPECT_EQ(host.notices, std::vector<bool>{false});
        application.ExitInstance();
        EXPECT_EQ(host.notices, (std::vector<bool>{false, true}));
        EXPECT_FALSE(application.KeysLoaded());
    }
    // Destroying the application after ExitInstance sends no second shutdown notice.
    EXPECT_EQ(host.notices.size(), 2u) << "shutdown runs once";
}

// A later start brings forward the warning the first one shows, without a word; otherwise it always says
// that one runs (message 241, after which it waits for OK) and then brings the first one's window forward.
TEST_F(ExplorerAppTest, ASecondInstanceWarnsAndAsksTheFirstToComeForward) {
    // The first instance stays running for both cases; each second instance asks it through its
    // request channel.
    CCVExplorerApp first(paths, host, ui, program);
    ASSERT_EQ(first.InitInstance({}), StartResult::kRun);
    const struct {
        bool firstShowsWarning;
        std::vector<std::u16string> shown;
        std::vector<RaiseRequest> asked;
    } cases[] = {
        {false, {Str(str::kAlreadyRunning)}, {RaiseRequest::kWarning, RaiseRequest::kWindow}},
        {true, {}, {RaiseRequest::kWarning}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.firstShowsWarning);
        std::vector<RaiseRequest> asked;
        std::atomic<bool> stop{false};
        // Polls every 5 ms until stopped; asked is written only here and read after join.
        std::thread serving([&] {
            while (!stop) {
                (void)first.Instance().AnswerRequests([&](RaiseRequest request) {
                    asked.push_back(request);
                    // kWindow is always granted; kWarning is granted only when the first shows the
                    // warning itself, and a refused kWarning makes the second show kAlreadyRunning
                    // and then ask for the window.
                    return request == RaiseRequest::kWindow || c.firstShowsWarning;
                });
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        ScriptedExplorerUi secondUi;
        CCVExplorerApp second(paths, host, secondUi, program);
        EXPECT_EQ(second.InitInstance({}), StartResult::kExit);
        stop = true;
        serving.join();
        EXPECT_EQ(secondUi.messages, c.shown);
        const std::vector<MessageTitle> titles(c.shown.size(), MessageTitle::kWarning);
        EXPECT_EQ(secondUi.messageTitles, titles);
        EXPECT_EQ(asked, c.asked);
    }
    EXPECT_TRUE(ui.messages.empty()) << "the first instance is left untouched";
}

// A program file that cannot be read may be an issued copy: the window does not run with the defaults, and
// says which file and why.
TEST_F(ExplorerAppTest, AProgramFileThatCannotBeReadIsRefusedWithItsNameAndCause) {
    const std::string folder = temp / "folder";  // opens, but every read fails
    std::filesystem::create_directory(folder);
    const struct {
        std::string program;
        const char* cause;
    } cases[] = {{temp / "missing", "No such file or directory"}, {folder, "Is a directory"}};
    for (const auto& c : cases) {
        ui.messages.clear();
        CCVExplorerApp application(paths, host, ui, c.program);
        EXPECT_EQ(application.InitInstance({}), StartResult::kExit) << c.program;
        // The message names the path and the cause in parentheses after a fixed phrase.
        const std::string cause = c.program + ": the program's own file cannot be read (" + c.cause + ")";
        const std::u16string expected = FormatString(
            str::kProgramFileUnusable, {std::u16string_view(std::u16string(cause.begin(), cause.end()))});
        EXPECT_EQ(ui.messages, std::vector<std::u16string>{expected}) << c.program;
    }
}

TEST(OperationRunner, RunsOperationsOneAtATimeInTheOrderAsked) {
    app::OperationRunner runner;
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    std::vector<int> order;
    for (int i = 0; i < 20; ++i) {
        // running detects any overlap; order is pushed without a lock, which the overlap check
        // shows never runs on two tasks at once.
        runner.Post([&, i] {
            if (running.fetch_add(1) != 0) overlapped = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            order.push_back(i);
            running.fetch_sub(1);
        });
    }
    int waits = 0;
    // WaitIdle calls the callback repeatedly while it waits, so waits counts those turns.
    runner.WaitIdle([&] { ++waits; });
    EXPECT_FALSE(runner.Busy());
    EXPECT_FALSE(overlapped);
    ASSERT_EQ(order.size(), 20u);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(order[static_cast<size_t>(i)], i);
    EXPECT_GT(waits, 0) << "the waiting thread kept answering while it waited";
}

}  // namespace
