// cvault against what a hostile trial pointed it at: links, devices, FIFOs, files with several names, outputs
// in the way, other users' files, two runs at once, leftovers of a killed run, very long paths. Each case
// once lost or exposed data; each must now be refused by name or handled without loss.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/opened_source.h"
#include "common/program_run.h"
#include "common/temp_dir.h"
#include "container/key_record.h"
#include "container/native_conversion.h"
#include "crypto/password_key.h"
#include "policy/password_key_set.h"
#include "policy/program_issue.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

constexpr char kPassword[] = "Correct horse 1";

// cvault in `folder`, given at most a minute: a run that blocks (on a FIFO, say) fails instead of hanging.
ProgramRun Cvault(const TempDir& folder, const std::string& arguments, const std::string& input = "") {
    return RunProgram(folder, "timeout", std::string("60 '") + CV_CVAULT + "' " + arguments, input);
}

// cvault COMMAND --password-file - REST, the password on standard input.
ProgramRun WithPassword(const TempDir& folder, const std::string& arguments) {
    const size_t space = arguments.find(' ');
    return Cvault(folder, arguments.substr(0, space) + " --password-file -" + arguments.substr(space),
                  std::string(kPassword) + "\n");
}

Bytes Sample(size_t length, unsigned seed = 1) {
    Bytes bytes(length);
    for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(i * 31 + i / 7 + seed);
    return bytes;
}

struct stat LinkStat(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
    return info;
}

TEST(CvaultSafety, PathsThatAreNotRegularFilesAreRefusedByNameAndLeftAlone) {
    TempDir dir;
    WriteFileBytes(dir / "plain.txt", Sample(100));
    WriteFileBytes(dir / "c.txt", Sample(200));
    ASSERT_EQ(WithPassword(dir, "encrypt --format container --keep c.txt").status, 0);
    const Bytes container = ReadFileBytes(dir / "c.txt.xml");
    ASSERT_EQ(symlink("plain.txt", (dir / "to-plain").c_str()), 0);
    ASSERT_EQ(symlink("c.txt.xml", (dir / "to-container").c_str()), 0);
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = dir / "socket";
    ASSERT_LT(socketPath.size(), sizeof(address.sun_path));
    std::copy(socketPath.begin(), socketPath.end(), address.sun_path);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);

    struct Case {
        const char* path;
        const char* message;
    };
    const Case cases[] = {
        {"to-plain", "is a symbolic link; name the file it points to"},
        {"to-container", "is a symbolic link; name the file it points to"},
        {"fifo", "is a FIFO (named pipe), not a regular file"},
        {"socket", "is a socket, not a regular file"},
        {"/dev/null", "is a device, not a regular file"},
    };
    const char* commands[] = {"info", "encrypt --password-file - --format native",
                              "encrypt --password-file - --format container",
                              "decrypt --password-file - -o out", "decrypt --password-file - --in-place"};
    for (const auto& c : cases) {
        for (const char* command : commands) {
            SCOPED_TRACE(std::string(command) + " " + c.path);
            const ProgramRun run =
                Cvault(dir, std::string(command) + " " + c.path, std::string(kPassword) + "\n");
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.output, std::string("cvault: ") + c.path + ": " + c.message + "\n");
        }
    }
    close(listener);
    EXPECT_TRUE(S_ISLNK(LinkStat(dir / "to-plain").st_mode));
    EXPECT_TRUE(S_ISLNK(LinkStat(dir / "to-container").st_mode));
    EXPECT_EQ(ReadFileBytes(dir / "plain.txt"), Sample(100));
    EXPECT_EQ(ReadFileBytes(dir / "c.txt.xml"), container);
    EXPECT_TRUE(S_ISFIFO(LinkStat(dir / "fifo").st_mode));
    EXPECT_TRUE(S_ISCHR(LinkStat("/dev/null").st_mode));
    EXPECT_FALSE(fs::exists(dir / "out"));
}

TEST(CvaultSafety, FolderWalksReportAndSkipLinksAndSpecialFilesAndKeepEmptyFolders) {
    TempDir dir;
    fs::create_directories(dir.path() / "docs/sub");
    fs::create_directories(dir.path() / "docs/empty");
    WriteFileBytes(dir / "docs/a.txt", Sample(3000));
    WriteFileBytes(dir / "docs/sub/b.txt", Sample(10, 2));
    ASSERT_EQ(symlink("a.txt", (dir / "docs/link").c_str()), 0);
    ASSERT_EQ(mkfifo((dir / "docs/fifo").c_str(), 0600), 0);

    ProgramRun run = WithPassword(dir, "encrypt docs");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.output.find("cvault: docs/fifo: is a FIFO (named pipe); skipped\n"), std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("cvault: docs/link: is a symbolic link; skipped (links are never followed)\n"),
              std::string::npos)
        << run.output;
    EXPECT_EQ(Cvault(dir, "info docs/a.txt docs/sub/b.txt").output,
              "docs/a.txt: native (records: password)\ndocs/sub/b.txt: native (records: password)\n");
    EXPECT_TRUE(S_ISLNK(LinkStat(dir / "docs/link").st_mode));

    // Decryption reports them too: nothing silently missing from the output.
    run = WithPassword(dir, "decrypt -o out docs");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.output.find("docs/link: is a symbolic link; skipped"), std::string::npos) << run.output;
    EXPECT_EQ(ReadFileBytes(dir / "out/docs/a.txt"), Sample(3000));
    EXPECT_EQ(ReadFileBytes(dir / "out/docs/sub/b.txt"), Sample(10, 2));
    EXPECT_TRUE(fs::is_directory(dir.path() / "out/docs/empty"));
    EXPECT_FALSE(fs::exists(dir.path() / "out/docs/link"));
}

TEST(CvaultSafety, AFileWithSeveralNamesIsNotEncrypted) {
    TempDir dir;
    WriteFileBytes(dir / "a.txt", Sample(5000));
    ASSERT_EQ(link((dir / "a.txt").c_str(), (dir / "other-name").c_str()), 0);
    for (const char* format : {"native", "container"}) {
        const ProgramRun run = WithPassword(dir, std::string("encrypt --format ") + format + " a.txt");
        EXPECT_EQ(run.status, 1) << format;
        EXPECT_EQ(
            run.output,
            "cvault: a.txt: has 2 names (hard links); encrypting one would leave the plaintext readable "
            "under the others, so it is left as it is\n");
    }
    EXPECT_EQ(ReadFileBytes(dir / "a.txt"), Sample(5000));
    EXPECT_EQ(ReadFileBytes(dir / "other-name"), Sample(5000));
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"a.txt", "other-name"}));
}

// Every way a command once replaced a file it had not made: each is now refused, the file left as it was.
TEST(CvaultSafety, NoOutputReplacesAFileUnlessForced) {
    TempDir dir;
    const std::string exists = " already exists; left as it is (give --force to replace it)\n";
    // An unrelated report.xml beside report.
    fs::create_directories(dir.path() / "one");
    WriteFileBytes(dir / "one/report", Sample(100));
    WriteFileBytes(dir / "one/report.xml", Sample(7, 9));
    ProgramRun run = WithPassword(dir, "encrypt --format container one/report");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, "cvault: one/report: one/report.xml" + exists);
    EXPECT_EQ(ReadFileBytes(dir / "one/report.xml"), Sample(7, 9));
    EXPECT_EQ(ReadFileBytes(dir / "one/report"), Sample(100)) << "not wiped";

    // A newer notes beside notes.xml.
    fs::create_directories(dir.path() / "two");
    WriteFileBytes(dir / "two/notes", Sample(50));
    ASSERT_EQ(WithPassword(dir, "encrypt --format container --keep two/notes").status, 0);
    WriteFileBytes(dir / "two/notes", Sample(60, 3));
    run = WithPassword(dir, "decrypt --in-place two/notes.xml");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, "cvault: two/notes.xml: two/notes" + exists);
    EXPECT_EQ(ReadFileBytes(dir / "two/notes"), Sample(60, 3));
    EXPECT_TRUE(fs::exists(dir.path() / "two/notes.xml"));

    // Two files of one name into one folder: the second does not replace the first.
    fs::create_directories(dir.path() / "a");
    fs::create_directories(dir.path() / "b");
    WriteFileBytes(dir / "a/f", Sample(10, 4));
    WriteFileBytes(dir / "b/f", Sample(20, 5));
    ASSERT_EQ(WithPassword(dir, "encrypt a/f b/f").status, 0);
    run = WithPassword(dir, "decrypt -o out a/f b/f");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, "cvault: b/f: out/f" + exists);
    EXPECT_EQ(ReadFileBytes(dir / "out/f"), Sample(10, 4));

    // A folder holding both x and x.xml.
    fs::create_directories(dir.path() / "both");
    WriteFileBytes(dir / "both/x", Sample(30, 6));
    WriteFileBytes(dir / "both/other", Sample(40, 7));
    ASSERT_EQ(WithPassword(dir, "encrypt --format container -o both/x.xml both/other").status, 0);
    const Bytes otherContainer = ReadFileBytes(dir / "both/x.xml");
    run = WithPassword(dir, "encrypt --format container both");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.output.find("cvault: both/x: both/x.xml" + exists), std::string::npos) << run.output;
    EXPECT_EQ(ReadFileBytes(dir / "both/x.xml"), otherContainer);
    EXPECT_EQ(ReadFileBytes(dir / "both/x"), Sample(30, 6));

    // -o naming an existing file, then --force.
    WriteFileBytes(dir / "plain", Sample(70, 8));
    WriteFileBytes(dir / "dest", Sample(5, 9));
    run = WithPassword(dir, "encrypt -o dest plain");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, "cvault: plain: dest" + exists);
    EXPECT_EQ(ReadFileBytes(dir / "dest"), Sample(5, 9));
    run = WithPassword(dir, "encrypt --force -o dest plain");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(Cvault(dir, "info dest").output, "dest: native (records: password)\n");

    // An output that is its input is refused as such.
    run = WithPassword(dir, "encrypt -o ./plain plain");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, "cvault: plain: the output ./plain is the file itself\n");
}

mode_t ModeOf(const std::string& path) {
    return LinkStat(path).st_mode & 07777;
}

TEST(CvaultSafety, OutputsKeepTheSourcePermissionBitsAndInPlaceItsOwner) {
    TempDir dir;
    WriteFileBytes(dir / "private.txt", Sample(1000));
    ASSERT_EQ(chmod((dir / "private.txt").c_str(), 0600), 0);
    ASSERT_EQ(WithPassword(dir, "encrypt --format container --keep private.txt").status, 0);
    EXPECT_EQ(ModeOf(dir / "private.txt.xml"), 0600u);
    ASSERT_EQ(WithPassword(dir, "decrypt -o out private.txt.xml").status, 0);
    EXPECT_EQ(ModeOf(dir / "out/private.txt"), 0600u);
    ASSERT_EQ(WithPassword(dir, "encrypt -o private.native private.txt").status, 0);
    EXPECT_EQ(ModeOf(dir / "private.native"), 0600u);
    ASSERT_EQ(WithPassword(dir, "decrypt -o out2 private.native").status, 0);
    EXPECT_EQ(ModeOf(dir / "out2/private.native"), 0600u);

    if (geteuid() != 0) GTEST_SKIP() << "converting another user's file needs the superuser";
    // The administrator converting a user's file in place leaves it the user's.
    WriteFileBytes(dir / "theirs.txt", Sample(2000));
    ASSERT_EQ(chown((dir / "theirs.txt").c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod((dir / "theirs.txt").c_str(), 0640), 0);
    for (const char* command : {"encrypt theirs.txt", "decrypt --in-place theirs.txt"}) {
        ASSERT_EQ(WithPassword(dir, command).status, 0) << command;
        const struct stat info = LinkStat(dir / "theirs.txt");
        EXPECT_EQ(info.st_uid, 65534u) << command;
        EXPECT_EQ(info.st_gid, 65534u) << command;
        EXPECT_EQ(info.st_mode & 07777, 0640u) << command;
    }
    EXPECT_EQ(ReadFileBytes(dir / "theirs.txt"), Sample(2000));
}

// A plaintext gets no permission bit the user's umask withholds, whatever the encrypted file showed (every
// file of a FAT drive shows 0644); encrypted outputs keep their source's bits.
TEST(CvaultSafety, PlaintextOutputsHonourTheUmask) {
    TempDir dir;
    for (const char* name : {"c.txt", "n.txt", "plain.txt"}) {
        WriteFileBytes(dir / name, Sample(500));
        ASSERT_EQ(chmod((dir / name).c_str(), 0644), 0);
    }
    ASSERT_EQ(WithPassword(dir, "encrypt --format container c.txt").status, 0);
    ASSERT_EQ(WithPassword(dir, "encrypt --format native n.txt").status, 0);
    EXPECT_EQ(ModeOf(dir / "c.txt.xml"), 0644u) << "an encrypted output keeps its source's bits";
    EXPECT_EQ(ModeOf(dir / "n.txt"), 0644u);
    const auto underUmask077 = [&](const std::string& arguments) {
        return RunProgram(
            dir, "sh", "-c \"umask 077; exec timeout 60 '" + std::string(CV_CVAULT) + "' " + arguments + "\"",
            std::string(kPassword) + "\n");
    };
    ASSERT_EQ(underUmask077("decrypt --password-file - -o out c.txt.xml n.txt plain.txt").status, 0);
    ASSERT_EQ(underUmask077("decrypt --password-file - --in-place c.txt.xml n.txt").status, 0);
    for (const char* plaintext : {"out/c.txt", "out/n.txt", "out/plain.txt", "c.txt", "n.txt"}) {
        EXPECT_EQ(ModeOf(dir / plaintext), 0600u) << plaintext;
        EXPECT_EQ(ReadFileBytes(dir / plaintext), Sample(500)) << plaintext;
    }
}

// A conversion changes a file's form, not its content: each result, encrypted or decrypted, in place or into
// another folder, keeps the modification time of its source (here one of 2001, to the nanosecond).
TEST(CvaultSafety, ConversionsKeepTheModificationTime) {
    TempDir dir;
    const struct timespec old[2] = {{981173045, 123456789}, {981173045, 123456789}};
    for (const char* name : {"n1", "n2", "c1", "c2", "p"}) {
        WriteFileBytes(dir / name, Sample(3000));
        ASSERT_EQ(utimensat(AT_FDCWD, (dir / name).c_str(), old, 0), 0);
    }
    struct Step {
        const char* command;
        std::vector<const char*> results;
    };
    const Step steps[] = {
        {"encrypt n1 n2", {"n1", "n2"}},         {"decrypt -o out n1", {"out/n1"}},
        {"decrypt --in-place n2", {"n2"}},       {"encrypt --format container c1 c2", {"c1.xml", "c2.xml"}},
        {"decrypt -o out c1.xml", {"out/c1"}},   {"decrypt --in-place c2.xml", {"c2"}},
        {"encrypt -o p.native p", {"p.native"}}, {"encrypt --format container -o p.xml p", {"p.xml"}},
    };
    for (const Step& step : steps) {
        ASSERT_EQ(WithPassword(dir, step.command).status, 0) << step.command;
        for (const char* result : step.results) {
            const struct stat info = LinkStat(dir / result);
            EXPECT_EQ(info.st_mtim.tv_sec, old[1].tv_sec) << step.command << ": " << result;
            EXPECT_EQ(info.st_mtim.tv_nsec, old[1].tv_nsec) << step.command << ": " << result;
        }
    }
    for (const char* plaintext : {"out/n1", "n2", "out/c1", "c2"})
        EXPECT_EQ(ReadFileBytes(dir / plaintext), Sample(3000)) << plaintext;
}

// A link planted in the output tree, or in the tree being converted, is never followed: nothing is written
// through it and what it points at is left alone.
TEST(CvaultSafety, LinksPlantedInTheOutputTreeAreNotFollowed) {
    TempDir dir;
    fs::create_directories(dir.path() / "docs/in");
    fs::create_directories(dir.path() / "out/docs");
    fs::create_directories(dir.path() / "elsewhere");
    WriteFileBytes(dir / "docs/in/a.txt", Sample(300));
    WriteFileBytes(dir / "docs/b.txt", Sample(30, 2));
    ASSERT_EQ(WithPassword(dir, "encrypt docs").status, 0);
    ASSERT_EQ(symlink((dir / "elsewhere").c_str(), (dir / "out/docs/in").c_str()), 0);

    const ProgramRun run = WithPassword(dir, "decrypt -o out docs");

    EXPECT_EQ(run.status, 1);
    const size_t told = run.output.find("cvault: out/docs/in: is a symbolic link; not followed");
    EXPECT_NE(told, std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("cvault:", told + 1), std::string::npos) << "told once: " << run.output;
    EXPECT_TRUE(fs::is_empty(dir.path() / "elsewhere"));
    EXPECT_EQ(ReadFileBytes(dir / "out/docs/b.txt"), Sample(30, 2)) << "the rest of the walk goes on";
}

TEST(CvaultSafety, InPlaceEncryptionOverwritesThePlaintextItReplaced) {
    TempDir dir;
    const Bytes plaintext = Sample(200000);
    WriteFileBytes(dir / "a.txt", plaintext);
    // A descriptor kept on the plain file still reaches its blocks after the encrypted file took the name.
    const int kept = open((dir / "a.txt").c_str(), O_RDONLY);
    ASSERT_GE(kept, 0);
    ASSERT_EQ(WithPassword(dir, "encrypt a.txt").status, 0);
    Bytes old(plaintext.size(), 1);
    ASSERT_EQ(pread(kept, old.data(), old.size(), 0), static_cast<ssize_t>(old.size()));
    close(kept);
    EXPECT_EQ(old, Bytes(plaintext.size(), 0));
    ASSERT_EQ(WithPassword(dir, "decrypt --in-place a.txt").status, 0);
    EXPECT_EQ(ReadFileBytes(dir / "a.txt"), plaintext);
}

TEST(CvaultSafety, LeftoversOfAKilledRunAreWipedAndRemovedByTheNextOne) {
    TempDir dir;
    WriteFileBytes(dir / "a.txt", Sample(100));
    WriteFileBytes(dir / ".cvtmp-0123456789AB", Sample(4000, 2));  // a killed run's partial output
    WriteFileBytes(dir / ".cvtmp-ABCDEF012345", Sample(10, 3));    // a running conversion's output
    WriteFileBytes(dir / ".cvtmp-notours", Sample(10, 4));
    // A file that has another name is not a leftover of ours alone, whatever its name.
    WriteFileBytes(dir / "shared.bin", Sample(50, 5));
    ASSERT_EQ(link((dir / "shared.bin").c_str(), (dir / ".cvtmp-FEDCBA987654").c_str()), 0);
    const int running = open((dir / ".cvtmp-ABCDEF012345").c_str(), O_RDONLY);
    ASSERT_EQ(flock(running, LOCK_EX), 0);
    const int stale = open((dir / ".cvtmp-0123456789AB").c_str(), O_RDONLY);
    ASSERT_EQ(WithPassword(dir, "encrypt a.txt").status, 0);
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{".cvtmp-ABCDEF012345", ".cvtmp-FEDCBA987654",
                                                     ".cvtmp-notours", "a.txt", "shared.bin"}));
    EXPECT_EQ(ReadFileBytes(dir / "shared.bin"), Sample(50, 5));
    Bytes content(4000, 1);
    ASSERT_EQ(pread(stale, content.data(), content.size(), 0), 4000);
    EXPECT_EQ(content, Bytes(4000, 0)) << "its partial plaintext was overwritten first";
    close(stale);
    close(running);
}

// A folder walk passes the temporary files of outputs by: a running conversion's is left to it, and no
// leftover is taken for a file of the user's.
TEST(CvaultSafety, FolderWalksPassOutputsTemporaryFilesBy) {
    TempDir dir;
    fs::create_directories(dir / "docs");
    WriteFileBytes(dir / "docs/a.txt", Sample(100));
    WriteFileBytes(dir / "docs/.cvtmp-ABCDEF012345", Sample(10, 3));  // a running conversion's output
    const int running = open((dir / "docs/.cvtmp-ABCDEF012345").c_str(), O_RDONLY);
    ASSERT_EQ(flock(running, LOCK_EX), 0);
    for (const char* command : {"encrypt --format native docs", "decrypt --in-place docs"}) {
        const ProgramRun run = WithPassword(dir, command);
        EXPECT_EQ(run.status, 0) << command << ": " << run.output;
        EXPECT_EQ(run.output, "") << command;
        EXPECT_EQ(ReadFileBytes(dir / "docs/.cvtmp-ABCDEF012345"), Sample(10, 3)) << command;
    }
    EXPECT_EQ(ReadFileBytes(dir / "docs/a.txt"), Sample(100));
    close(running);
}

// Two runs on one file, the second started while the first works: the file is encrypted once.
TEST(CvaultSafety, TwoEncryptionsOfOneFileEncryptItOnce) {
    TempDir dir;
    const Bytes plaintext = Sample(3 << 20);
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        WriteFileBytes(dir / "a.bin", plaintext);
        ProgramRun first, second;
        std::thread other([&] { second = WithPassword(dir, "encrypt a.bin"); });
        first = WithPassword(dir, "encrypt a.bin");
        other.join();
        EXPECT_TRUE(first.status == 0 || second.status == 0) << first.output << second.output;
        for (const ProgramRun* run : {&first, &second}) {
            if (run->status == 0) continue;
            EXPECT_EQ(run->status, 1);
            EXPECT_TRUE(run->output == "cvault: a.bin: already encrypted; left as it is\n" ||
                        run->output == "cvault: a.bin: the file is in use by another program\n")
                << run->output;
        }
        const ProgramRun decrypted = WithPassword(dir, "decrypt --in-place a.bin");
        ASSERT_EQ(decrypted.status, 0) << decrypted.output;
        ASSERT_EQ(ReadFileBytes(dir / "a.bin"), plaintext);
    }
}

TEST(CvaultSafety, DecryptInPlaceReportsWhatItCannotDoAndConvertsARenamedContainer) {
    TempDir dir;
    ProgramRun run = WithPassword(dir, "decrypt --in-place missing");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, "cvault: missing: no such file\n");

    // A container renamed without ".xml" is replaced by its plaintext under the same name.
    WriteFileBytes(dir / "a", Sample(1234));
    ASSERT_EQ(WithPassword(dir, "encrypt --format container -o a.bin a").status, 0);
    run = WithPassword(dir, "decrypt --in-place a.bin");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(ReadFileBytes(dir / "a.bin"), Sample(1234));

    // An encrypted file the user cannot read is reported, not passed over. The superuser reads every file, so
    // it runs the program as nobody.
    ASSERT_EQ(WithPassword(dir, "encrypt a").status, 0);
    ASSERT_EQ(chmod((dir / "a").c_str(), 0), 0);
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string user =
        geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : std::string();
    run = RunProgram(dir, "timeout",
                     std::string("60 ") + user + "'" + CV_CVAULT + "' decrypt --password-file - --in-place a",
                     std::string(kPassword) + "\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, "cvault: a: permission denied\n");
}

TEST(CvaultSafety, PathsUpToTheSystemLimitWork) {
    TempDir dir;
    std::string folder = ".";
    for (int level = 0; level < 18; ++level) folder += "/" + std::string(190, static_cast<char>('a' + level));
    fs::create_directories(dir.path() / folder);
    const std::string file = folder + "/report.txt";
    ASSERT_GT((dir.path() / file).string().size(), 3400u);
    WriteFileBytes(dir / file, Sample(777));
    ProgramRun run = WithPassword(dir, "encrypt --format container " + file);
    ASSERT_EQ(run.status, 0) << run.output;
    run = WithPassword(dir, "decrypt --in-place " + file + ".xml");
    ASSERT_EQ(run.status, 0) << run.output;
    run = WithPassword(dir, "encrypt --format native " + file);
    ASSERT_EQ(run.status, 0) << run.output;
    run = WithPassword(dir, "decrypt --in-place " + file);
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(ReadFileBytes(dir / file), Sample(777));
}

TEST(CvaultSafety, PolicyFromIsForUnissuedCopiesAndMustNameOneWithAPolicy) {
    TempDir dir;
    PolicyRecord record;
    record.minLength = 20;
    record.protectionMethod = 1;
    record.encryptedNaming = 1;
    PolicyOutcome found = PolicyOutcome::kNoRecord;
    ASSERT_EQ(IssueProgram(CV_CVAULT, record, dir / "issued", false, found), kTkOk);
    WriteFileBytes(dir / "a.txt", Sample(10));
    WriteFileBytes(dir / "no-policy", Sample(100));

    // An issued copy does not take another policy: a missing file must not mean the defaults.
    ProgramRun run =
        RunProgram(dir, dir / "issued", "encrypt --policy-from /nonexistent --password-file - a.txt",
                   std::string(kPassword) + "\n");
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(
        run.output,
        "cvault: --policy-from: this copy carries its own policy; only an unissued copy takes another's\n");
    run = WithPassword(dir, "encrypt --policy-from /nonexistent a.txt");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, "cvault: /nonexistent: no such file\n");
    run = WithPassword(dir, "encrypt --policy-from no-policy a.txt");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, "cvault: no-policy: carries no policy\n");
    // The issued copy's rules apply through --policy-from.
    run = WithPassword(dir, "encrypt --policy-from issued a.txt");
    EXPECT_EQ(run.status, 3);
    EXPECT_NE(run.output.find("Minimum password length required 20"), std::string::npos) << run.output;
    EXPECT_EQ(ReadFileBytes(dir / "a.txt"), Sample(10));
}

// A copy whose own file its user cannot read (mode 0711, another user's) cannot tell which policy it carries:
// it does not run, rather than run with the defaults. Its owner may read any file as the superuser, so the
// copy runs as nobody then.
TEST(CvaultSafety, ACopyWhoseOwnFileCannotBeReadDoesNotRun) {
    TempDir dir;
    PolicyRecord record;
    record.minLength = 20;
    record.protectionMethod = 1;
    PolicyOutcome found = PolicyOutcome::kNoRecord;
    ASSERT_EQ(IssueProgram(CV_CVAULT, record, dir / "issued", false, found), kTkOk);
    WriteFileBytes(dir / "a.txt", Sample(10));
    ASSERT_EQ(chmod((dir / "issued").c_str(), geteuid() == 0 ? 0711 : 0111), 0);
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string user =
        geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : std::string();
    const ProgramRun run = RunProgram(dir, "timeout", "60 " + user + "'" + (dir / "issued") + "' info a.txt");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, "cvault: " + (dir / "issued") +
                              ": the program's own file cannot be read (Permission denied), so the policy it "
                              "may carry cannot be applied\n");
}

TEST(CvaultSafety, EveryCommandPrintsItsUsageOnRequest) {
    TempDir dir;
    for (const char* arguments : {"--help", "info --help", "encrypt --help", "decrypt -h", "certs --help",
                                  "certs import --help", "encrypt --format native --help a.txt"}) {
        const ProgramRun run = Cvault(dir, arguments);
        EXPECT_EQ(run.status, 0) << arguments;
        EXPECT_EQ(run.output.rfind("usage: cvault", 0), 0u) << arguments << run.output;
    }
}

TEST(CvaultSafety, PasswordsLongerThanTheMaximumAreRefusedNeverCut) {
    TempDir dir;
    WriteFileBytes(dir / "a.txt", Sample(10));
    const std::string longest = "Aa1" + std::string(124, 'x');
    for (const size_t length : {size_t{128}, size_t{5000}}) {
        const ProgramRun run =
            Cvault(dir, "encrypt --password-file - a.txt", longest + std::string(length - 127, 'y') + "\n");
        EXPECT_EQ(run.status, 3) << length;
        EXPECT_EQ(run.output, "cvault: standard input: the password is longer than 127 characters\n")
            << length;
    }
    ProgramRun run = Cvault(dir, "encrypt --password-file - a.txt", longest + "\n");
    ASSERT_EQ(run.status, 0) << run.output;
    run = Cvault(dir, "decrypt --password-file - --in-place a.txt", longest + "\n");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(ReadFileBytes(dir / "a.txt"), Sample(10));
}

// A native file made by someone else whose password record asks for 2^31 - 1 rounds: refused at once.
TEST(CvaultSafety, APasswordRecordAskingForEndlessRoundsIsRefused) {
    TempDir dir;
    KeySet keySet;
    ASSERT_EQ(keySet.NewKeySetKey(), kTkOk);
    keySet.SetList(std::make_shared<KeyRecordList>());
    KeyRecordRef record;
    ASSERT_EQ(MakePasswordRecord(kPassword, keySet.Key(), u"mallory", record), kTkOk);
    record->data[4] = record->data[5] = record->data[6] = 0xFF;
    record->data[7] = 0x7F;
    ASSERT_EQ(keySet.GetList()->Add(record), kTkOk);
    ASSERT_EQ(SerializeKeySet(keySet), kTkOk);
    WriteFileBytes(dir / "plain", Sample(100));
    ASSERT_EQ(
        EncryptNativeFile(OpenedSource(dir / "plain"), keySet.Key(), keySet.Document(), dir / "hostile"),
        kTkOk);
    const ProgramRun run = WithPassword(dir, "decrypt -o out hostile");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(
        run.output,
        "cvault: hostile: its password record asks for more than 10000000 key-derivation rounds; no file of "
        "this system does, so it is refused as damaged\n");
    EXPECT_FALSE(fs::exists(dir.path() / "out/hostile"));
}

// Encrypts 5000 sample bytes as the native file "n" and another 5000 as the container "c.xml" in `dir`, and
// gives their bytes.
void EncryptSamples(const TempDir& dir, Bytes& native, Bytes& container) {
    WriteFileBytes(dir / "n", Sample(5000));
    WriteFileBytes(dir / "c", Sample(5000, 2));
    ASSERT_EQ(WithPassword(dir, "encrypt n").status, 0);
    ASSERT_EQ(WithPassword(dir, "encrypt --format container c").status, 0);
    native = ReadFileBytes(dir / "n");
    container = ReadFileBytes(dir / "c.xml");
}

// Files that carry a format's mark but fail its checks are named damaged, with the rule they fail, and are
// never copied out as if they were plain.
TEST(CvaultSafety, DamagedFilesAreReportedWithTheRuleTheyFail) {
    TempDir dir;
    Bytes native, container;
    ASSERT_NO_FATAL_FAILURE(EncryptSamples(dir, native, container));
    const auto variant = [&](const char* name, Bytes bytes, size_t length, size_t flip = SIZE_MAX) {
        bytes.resize(length);
        if (flip != SIZE_MAX) bytes[flip] ^= 0x55;
        WriteFileBytes(dir / name, bytes);
    };
    struct Case {
        const char* name;
        const char* info;     // what info says
        const char* problem;  // what decrypt says
    };
    variant("n-cut", native, 2000);
    variant("n-size", native, native.size(), 13);  // the header size field
    variant("n-records", native, native.size(), 150);
    variant("n-short", native, native.size() - 400);
    variant("c-cut", container, 300);
    variant("c-xml", container, container.size(), 154);  // the "<" of the root element
    Bytes extended = container;
    extended.insert(extended.end(), {'m', 'o', 'r', 'e'});
    variant("c-extra", extended, extended.size());
    const Case cases[] = {
        {"n-cut", "damaged native file: the file ends inside its header (4096 bytes expected, 2000 present)",
         nullptr},
        {"n-size", "damaged native file: the header size 17664 does not match the records document's length",
         nullptr},
        {"n-records", "damaged native file: the records document's checksum does not match", nullptr},
        {"n-short", "native (records: password)",
         "damaged native file: its last sector holds no valid padding"},
        {"c-cut", "damaged container: the file ends inside its header", nullptr},
        {"c-xml", "damaged container: the header is not well-formed XML", nullptr},
        {"c-extra",
         "damaged container: the payload (5012 bytes) is not a whole number of cipher blocks (cut short, or "
         "bytes were added)",
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramRun run = Cvault(dir, std::string("info ") + c.name);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.output.rfind(std::string(c.name) + ": " + c.info, 0), 0u) << run.output;
        run = WithPassword(dir, std::string("decrypt -o out ") + c.name);
        EXPECT_EQ(run.status, 1);
        const std::string problem = c.problem != nullptr ? c.problem : c.info;
        EXPECT_EQ(run.output.rfind(std::string("cvault: ") + c.name + ": " + problem, 0), 0u) << run.output;
        EXPECT_FALSE(fs::exists(dir.path() / "out" / c.name));
    }
}

// A file cut short (a copy interrupted) or changed at its end is reported as damaged, by info and by
// decrypt, and decrypting it in place leaves it as it was. The native file holds 5000 bytes after a header of
// 4096; the container's 5000 bytes leave a pad of 8 zero bytes.
TEST(CvaultSafety, CutFilesAreReportedAsDamagedAndLeftAsTheyWere) {
    TempDir dir;
    Bytes native, container;
    ASSERT_NO_FATAL_FAILURE(EncryptSamples(dir, native, container));
    ASSERT_EQ(native.size(), 4096u + 5000 + 512);
    const size_t payloadOffset = container.size() - 5008;
    struct Case {
        const char* name;
        size_t length;
        size_t flip;          // a byte changed, or SIZE_MAX
        const char* info;     // what info says
        const char* problem;  // what decrypt says, when not what info says
    };
    const Case cases[] = {
        {"n-first-sector", 4096 + 300, SIZE_MAX,
         "damaged native file: the file is cut short: 300 bytes follow its header, where a payload takes 513 "
         "or more",
         nullptr},
        {"n-mid-payload", 4096 + 2048, SIZE_MAX, "native (records: password)",
         "damaged native file: its last sector holds no valid padding (cut short, or changed)"},
        {"c-header-end", payloadOffset, SIZE_MAX,
         "damaged container: the file is cut short: nothing follows its header, which gives a last chunk "
         "padded with 8 zero bytes",
         nullptr},
        {"c-mid-payload", payloadOffset + 2048, SIZE_MAX, "container (slots: password)",
         "damaged container: its last chunk does not end in the zero bytes its header gives (cut short, or "
         "changed)"},
        {"c-last-block", container.size(), container.size() - 3, "container (slots: password)",
         "damaged container: its last chunk does not end in the zero bytes its header gives (cut short, or "
         "changed)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool isNative = c.name[0] == 'n';
        const std::string name = isNative ? c.name : std::string(c.name) + ".xml";
        Bytes bytes = isNative ? native : container;
        bytes.resize(c.length);
        if (c.flip != SIZE_MAX) bytes[c.flip] ^= 0x01;
        WriteFileBytes(dir / name, bytes);
        ProgramRun run = Cvault(dir, "info " + name);
        EXPECT_EQ(run.output, name + ": " + c.info + "\n");
        const std::string problem = "cvault: " + name + ": " + (c.problem != nullptr ? c.problem : c.info);
        run = WithPassword(dir, "decrypt -o out " + name);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.output.rfind(problem, 0), 0u) << run.output;
        run = WithPassword(dir, "decrypt --in-place " + name);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.output.rfind(problem, 0), 0u) << run.output;
        EXPECT_EQ(ReadFileBytes(dir / name), bytes);
    }
    // Nothing but the files themselves: no plaintext beside them or in the output folder, no temporary file.
    EXPECT_TRUE(fs::is_empty(dir.path() / "out"));
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"c-header-end.xml", "c-last-block.xml", "c-mid-payload.xml",
                                               "c.xml", "n", "n-first-sector", "n-mid-payload", "out"}));
}

// What every message must do: name the file and the cause in words.
TEST(CvaultSafety, MessagesNameTheFileAndTheCause) {
    TempDir dir;
    WriteFileBytes(dir / "a", Sample(10));
    struct Case {
        const char* arguments;
        const char* output;
    };
    const Case cases[] = {
        {"encrypt nosuch", "cvault: nosuch: no such file\n"},
        {"encrypt -o missing/folder/a.native a",
         "cvault: a: cannot write missing/folder/a.native: the folder does not exist\n"},
        {"decrypt --in-place nosuch", "cvault: nosuch: no such file\n"},
        {"info nosuch", "cvault: nosuch: no such file\n"},
    };
    for (const auto& c : cases) {
        const std::string arguments = c.arguments;
        const ProgramRun run =
            arguments.rfind("info", 0) == 0 ? Cvault(dir, arguments) : WithPassword(dir, arguments);
        EXPECT_EQ(run.status, 1) << c.arguments;
        EXPECT_EQ(run.output, c.output) << c.arguments;
    }
}

// Names that XML cannot carry (control characters, U+FFFF) no longer make a container unreadable.
TEST(CvaultSafety, FileNamesXmlCannotCarryStillMakeReadableContainers) {
    TempDir dir;
    const std::string name = "odd\x01name\x1f\xef\xbf\xbf.txt";
    WriteFileBytes(dir / name, Sample(900));
    ProgramRun run = WithPassword(dir, "encrypt --format container '" + name + "'");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(Cvault(dir, "info '" + name + ".xml'").output, name + ".xml: container (slots: password)\n");
    run = WithPassword(dir, "decrypt --in-place '" + name + ".xml'");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(ReadFileBytes(dir / name), Sample(900));
}

// Ctrl-C at the password prompt: the terminal gets its echo back before the program ends.
TEST(CvaultTerminal, InterruptingThePromptRestoresTheEcho) {
    TempDir dir;
    WriteFileBytes(dir / "a.txt", Sample(10));
    int terminal = -1;
    const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (chdir(dir.path().c_str()) != 0) _exit(100);
        execl(CV_CVAULT, CV_CVAULT, "encrypt", "a.txt", static_cast<char*>(nullptr));
        _exit(101);
    }
    // Everything below waits a bounded time, so a program that ignored the interrupt fails the test.
    std::string shown;
    char buffer[256];
    while (shown.find("Password: ") == std::string::npos) {
        pollfd output{terminal, POLLIN, 0};
        ASSERT_EQ(poll(&output, 1, 20000), 1) << "no prompt: " << shown;
        const ssize_t got = read(terminal, buffer, sizeof(buffer));
        ASSERT_GT(got, 0) << shown;
        shown.append(buffer, static_cast<size_t>(got));
    }
    termios quiet{};
    ASSERT_EQ(tcgetattr(terminal, &quiet), 0);
    EXPECT_EQ(quiet.c_lflag & ECHO, 0u) << "echo is off while the password is typed";
    // No core file could carry what the waiting program holds.
    const Bytes limits = ReadFileBytes("/proc/" + std::to_string(child) + "/limits");
    EXPECT_NE(
        std::string(limits.begin(), limits.end()).find("Max core file size        0                    0"),
        std::string::npos);
    ASSERT_EQ(write(terminal, "\x03", 1), 1);  // the terminal's interrupt character
    int status = 0;
    pid_t ended = 0;
    for (int wait = 0; wait < 400 && ended == 0; ++wait) {
        ended = waitpid(child, &status, WNOHANG);
        if (ended == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (ended != child) kill(child, SIGKILL);
    ASSERT_EQ(ended, child) << "the interrupt did not end the program";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT);
    termios after{};
    ASSERT_EQ(tcgetattr(terminal, &after), 0);
    EXPECT_NE(after.c_lflag & ECHO, 0u) << "echo is back";
    close(terminal);
    EXPECT_EQ(ReadFileBytes(dir / "a.txt"), Sample(10));
}

}  // namespace
