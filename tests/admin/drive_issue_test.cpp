// An issued drive as a user meets it: the programs start through the launcher, with the execute bits gone
// (as on a FAT stick) and none of the build machine's libraries or Qt plugins in reach.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "admin/minimal_elf.h"
#include "common/program_run.h"
#include "common/temp_dir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// What a Linux desktop provides itself: the C library with its loader, and the graphics stack.
bool IsProvidedByTheComputer(const std::string& name) {
    static const char* const kNames[] = {"ld-linux-x86-64.so.2",
                                         "linux-vdso.so.1",
                                         "libc.so.6",
                                         "libm.so.6",
                                         "libpthread.so.0",
                                         "libdl.so.2",
                                         "librt.so.1",
                                         "libutil.so.1",
                                         "libresolv.so.2",
                                         "libGL.so.1",
                                         "libGLX.so.0",
                                         "libGLdispatch.so.0",
                                         "libEGL.so.1",
                                         "libOpenGL.so.0",
                                         "libgbm.so.1",
                                         "libdrm.so.2",
                                         "libvulkan.so.1",
                                         "libwayland-client.so.0",
                                         "libwayland-egl.so.1",
                                         "libwayland-cursor.so.0",
                                         "libwayland-server.so.0"};
    for (const char* known : kNames) {
        if (name == known) return true;
    }
    return name.rfind("libnss_", 0) == 0;
}

// The shared libraries `file` names as needed (DT_NEEDED), as binutils' readelf reads them.
std::vector<std::string> NeededBy(const TempDir& dir, const fs::path& file) {
    const ProgramRun run = RunProgram(dir, "readelf", "-d '" + file.string() + "'");
    std::vector<std::string> needed;
    std::istringstream lines(run.output);
    for (std::string line; std::getline(lines, line);) {
        const size_t open = line.find("(NEEDED)");
        const size_t start = line.find('[');
        if (open == std::string::npos || start == std::string::npos) continue;
        needed.push_back(line.substr(start + 1, line.find(']', start) - start - 1));
    }
    return needed;
}

bool IsElf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    char magic[4] = {};
    in.read(magic, 4);
    return in && magic[0] == 0x7f && magic[1] == 'E' && magic[2] == 'L' && magic[3] == 'F';
}

class DriveIssue : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        folder = new TempDir;
        fs::copy_file(CV_DRIVE_POLICY, *folder / "policy.json");
        issued = new ProgramRun(IssuedDrive());
        // A FAT stick shows no execute bit.
        for (const auto& entry : fs::recursive_directory_iterator(Drive())) {
            if (entry.is_regular_file())
                fs::permissions(entry.path(),
                                fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                                fs::perm_options::remove);
        }
    }
    static void TearDownTestSuite() {
        delete issued;
        delete folder;
    }
    static fs::path Drive() { return folder->path() / "drive"; }

    // The drive as issued under policy.json: a copy of the one the test run issued once ($CV_ISSUED_DRIVE,
    // made by issue_drive.cmake), as each test renames and re-issues its own; issued here when run on its
    // own.
    static ProgramRun IssuedDrive() {
        const char* shared = std::getenv("CV_ISSUED_DRIVE");
        if (shared == nullptr) {
            fs::create_directories(Drive());
            return RunProgram(*folder, CV_CVAULT_ADMIN, "issue --policy policy.json --drive drive");
        }
        fs::copy(fs::path(shared) / "drive", Drive(),
                 fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        const auto output = ReadFileBytes(fs::path(shared) / "issue-output.txt");
        return {0, {output.begin(), output.end()}};
    }

    // The environment of a computer with nothing installed for Carryvault: no library path, no Qt plugin
    // path, as `env -i` leaves it but for the essentials.
    static std::vector<std::string> UserEnvironment() {
        return {"PATH=/usr/bin:/bin", "HOME=" + folder->path().string(),
                "XDG_RUNTIME_DIR=" + (folder->path() / "run").string(), "ASAN_OPTIONS=detect_leaks=0"};
    }
    // The same, with the loader's listing of every library it initialises going to `ldLog`.PID.
    static std::vector<std::string> BareEnvironment(const fs::path& ldLog) {
        std::vector<std::string> environment = UserEnvironment();
        environment.push_back("LD_DEBUG=libs");
        environment.push_back("LD_DEBUG_OUTPUT=" + ldLog.string());
        return environment;
    }

    // Starts `sh drive/carryvault.sh arguments...` in the folder `from` with `environment`.
    static pid_t Start(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                       const fs::path& input = "/dev/null", const fs::path& from = folder->path(),
                       const fs::path& drive = Drive()) {
        std::vector<std::string> argv = {"sh", (drive / "carryvault.sh").string()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        std::vector<std::string> env = environment;
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, input.c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, (folder->path() / "out.txt").c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        posix_spawn_file_actions_addchdir_np(&actions, from.c_str());
        pid_t child = -1;
        EXPECT_EQ(posix_spawnp(&child, "sh", &actions, nullptr, args.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        return child;
    }
    static int Wait(pid_t child) {
        int status = -1;
        waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    static std::string Output() {
        const auto bytes = ReadFileBytes(folder->path() / "out.txt");
        fs::remove(folder->path() / "out.txt");
        return {bytes.begin(), bytes.end()};
    }

    // Every object the loader initialised in the runs logged under `ldLog`, by path.
    static std::set<std::string> Initialised(const fs::path& ldLog) {
        std::set<std::string> paths;
        for (const auto& entry : fs::directory_iterator(ldLog.parent_path())) {
            if (entry.path().filename().string().rfind(ldLog.filename().string(), 0) != 0) continue;
            std::ifstream log(entry.path());
            for (std::string line; std::getline(log, line);) {
                const size_t at = line.find("calling init: ");
                if (at != std::string::npos) paths.insert(line.substr(at + 14));
            }
        }
        return paths;
    }

    // Every initialised object lies in the bundle, or is one the computer provides.
    static void ExpectLoadedFromTheBundle(const std::set<std::string>& loaded) {
        EXPECT_FALSE(loaded.empty()) << "the loader listed nothing";
        const std::string bundle = fs::canonical(Drive() / "Carryvault").string() + "/";
        for (const std::string& path : loaded) {
            if (path.rfind(bundle, 0) == 0) continue;
            EXPECT_TRUE(IsProvidedByTheComputer(fs::path(path).filename().string()))
                << path << " came from outside";
        }
    }

    static TempDir* folder;
    static ProgramRun* issued;
};

TempDir* DriveIssue::folder = nullptr;
ProgramRun* DriveIssue::issued = nullptr;

TEST_F(DriveIssue, TheDriveHoldsTheBundleTheLauncherAndTheReadMe) {
    ASSERT_EQ(issued->status, 0) << issued->output;
    EXPECT_NE(issued->output.find("start Carryvault with: sh"), std::string::npos) << issued->output;
    // The room it takes is said before it is written.
    EXPECT_LT(issued->output.find("Carryvault takes "), issued->output.find("wrote ")) << issued->output;
    for (const char* name :
         {"carryvault.sh", "Carryvault - read me.txt", "Carryvault/carryvault", "Carryvault/cvault",
          "Carryvault/lib/libQt6Core.so.6", "Carryvault/lib/ZOLALoggerDll.so",
          "Carryvault/plugins/platforms/libqxcb.so", "Carryvault/plugins/platforms/libqwayland-generic.so",
          "Carryvault/help/index.html", "Carryvault/help/About_Carryvault.html"})
        EXPECT_TRUE(fs::is_regular_file(Drive() / name)) << name;
    // A second issue keeps the drive as it is unless told to replace it.
    const ProgramRun again = RunProgram(*folder, CV_CVAULT_ADMIN, "issue --policy policy.json --drive drive");
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.output.find("already exists"), std::string::npos) << again.output;
    const ProgramRun replaced =
        RunProgram(*folder, CV_CVAULT_ADMIN, "issue --policy policy.json --drive drive --force");
    EXPECT_EQ(replaced.status, 0) << replaced.output;
    for (const auto& entry : fs::directory_iterator(Drive()))
        EXPECT_EQ(entry.path().filename().string().find(".cvtmp-"), std::string::npos) << entry.path();
}

// The walk misses nothing: whatever a bundled file needs is in the bundle or provided by the computer.
TEST_F(DriveIssue, EveryLibraryABundledFileNeedsIsInTheBundleOrTheSystemSet) {
    ASSERT_EQ(issued->status, 0) << issued->output;
    const fs::path bundle = Drive() / "Carryvault";
    size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(bundle)) {
        if (!entry.is_regular_file() || !IsElf(entry.path())) continue;
        ++files;
        for (const std::string& needed : NeededBy(*folder, entry.path())) {
            EXPECT_TRUE(fs::exists(bundle / "lib" / needed) || IsProvidedByTheComputer(needed))
                << entry.path() << " needs " << needed;
        }
    }
    EXPECT_GT(files, 20u);
}

TEST_F(DriveIssue, CvaultStartsFromTheBareDriveUnderTheIssuedPolicy) {
    ASSERT_EQ(issued->status, 0) << issued->output;
    WriteFileBytes(folder->path() / "a.txt", {'h', 'i'});
    WriteFileBytes(folder->path() / "weak", {'e', 'l', 'e', 'v', 'e', 'n', ' ', 'c', 'h', 'a', 'r', '\n'});
    const fs::path ldLog = folder->path() / "cvault-ld";
    int status =
        Wait(Start({"cvault", "encrypt", "--password-file", "weak", "a.txt"}, BareEnvironment(ldLog)));
    const std::string output = Output();
    EXPECT_EQ(status, 3) << output;
    EXPECT_NE(output.find("Minimum password length required 12"), std::string::npos) << output;
    ExpectLoadedFromTheBundle(Initialised(ldLog));
}

TEST_F(DriveIssue, TheWindowStartsFromTheBareDriveWithTheBundlesPlugins) {
    ASSERT_EQ(issued->status, 0) << issued->output;
    const fs::path ldLog = folder->path() / "window-ld";
    fs::create_directories(folder->path() / "run");
    fs::permissions(folder->path() / "run", fs::perms::owner_all, fs::perm_options::replace);
    std::vector<std::string> environment = BareEnvironment(ldLog);
    environment.push_back("QT_QPA_PLATFORM=offscreen");
    environment.push_back("CARRYVAULT_ALLOW_FIXED_DRIVE=1");
    const pid_t window = Start({Drive().string()}, environment);
    // Up once the offscreen platform plugin has been initialised from the bundle.
    bool up = false;
    for (int i = 0; i < 300 && !up; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        for (const std::string& path : Initialised(ldLog))
            up = up || path.find("libqoffscreen.so") != std::string::npos;
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    kill(window, SIGTERM);
    const int status = Wait(window);
    const std::string output = Output();
    ASSERT_TRUE(up) << output;
    EXPECT_EQ(status, 0) << output;
    const std::set<std::string> loaded = Initialised(ldLog);
    ExpectLoadedFromTheBundle(loaded);
    bool plugin = false;
    for (const std::string& path : loaded)
        plugin = plugin || path.find("/Carryvault/plugins/platforms/") != std::string::npos;
    EXPECT_TRUE(plugin);
}

// The loader looks for what the bundle lacks (the C library and its companions) in the program's run path and
// then in the system's folders, never in the folder the user starts from, whatever library lies there.
TEST_F(DriveIssue, AProgramStartedBesideAPlantedLibraryLoadsOnlyTheBundleAndTheSystem) {
    ASSERT_EQ(issued->status, 0) << issued->output;
    const fs::path start = folder->path() / "start";
    fs::create_directories(start);
    for (const char* name : {"libc.so.6", "libm.so.6"}) fs::copy_file(CV_TEST_MARKER_LIBRARY, start / name);
    WriteFileBytes(start / "a.txt", {'h', 'i'});
    const int status = Wait(Start({"cvault", "info", "a.txt"}, UserEnvironment(), "/dev/null", start));
    const std::string output = Output();
    // 86: the planted library's constructor ran; 127: the loader took it and could not use it.
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("a.txt: plain"), std::string::npos) << output;
}

// A copy issued on its own is refused as well; for a drive the programs are checked before it is touched.
TEST_F(DriveIssue, AProgramWhoseRunPathReachesTheCurrentFolderIsNotIssued) {
    const TempDir programs;
    fs::copy_file(CV_CVAULT_ADMIN, programs.path() / "cvault-admin");
    WriteFileBytes(programs / "carryvault", MinimalElf({{DT_RUNPATH, "$ORIGIN/lib::"}}));
    WriteFileBytes(programs / "cvault", MinimalElf({{DT_RUNPATH, "$ORIGIN/lib"}}));
    const fs::path blank = folder->path() / "blank";
    fs::create_directories(blank);
    const ProgramRun run =
        RunProgram(*folder, programs / "cvault-admin", "issue --policy policy.json --drive blank");
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find(programs / "carryvault"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("an empty entry"), std::string::npos) << run.output;
    EXPECT_TRUE(fs::is_empty(blank));

    const ProgramRun alone = RunProgram(
        *folder, CV_CVAULT_ADMIN, "issue --policy policy.json '" + programs / "carryvault" + "' issued");
    EXPECT_EQ(alone.status, 1) << alone.output;
    EXPECT_NE(alone.output.find("an empty entry"), std::string::npos) << alone.output;
    EXPECT_FALSE(fs::exists(folder->path() / "issued"));
}

// The loader splits its library path at ':' and ';', so that from a drive folder so named a part would be a
// folder relative to the current one; a line break anywhere (a last one too, which the shell's $(...) drops)
// is refused with them. The launcher checks the path it runs from, as a drive may be mounted anywhere; the
// issue refuses such a folder from the start.
TEST_F(DriveIssue, AFolderWhosePathSplitsTheLibraryPathIsRefused) {
    ASSERT_EQ(issued->status, 0) << issued->output;
    for (const std::string name : {"dri:ve", "dri;ve", "dri\nve", "drive\n"}) {
        const fs::path renamed = folder->path() / name;
        fs::rename(Drive(), renamed);
        const int status =
            Wait(Start({"cvault", "--help"}, UserEnvironment(), "/dev/null", folder->path(), renamed));
        fs::rename(renamed, Drive());
        const std::string output = Output();
        EXPECT_EQ(status, 1) << output;
        EXPECT_NE(output.find("cannot start safely"), std::string::npos) << output;

        fs::create_directories(renamed);
        const ProgramRun issue =
            RunProgram(*folder, CV_CVAULT_ADMIN, "issue --policy policy.json --drive '" + name + "'");
        EXPECT_EQ(issue.status, 1) << issue.output;
        EXPECT_NE(issue.output.find("cannot be started safely"), std::string::npos) << issue.output;
        EXPECT_TRUE(fs::is_empty(renamed)) << issue.output;
    }
}

}  // namespace
