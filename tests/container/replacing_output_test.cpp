/*
 * Tests ReplacingOutput, which Begin opens as a temporary file beside the target and Commit, once
 * it has been written through file(), moves into place, optionally after a check that can refuse
 * it. The same file also tests the source-file helpers: InspectPath classifying a path without
 * opening it, OpenSourceFile refusing anything but regular files and holding the file exclusively,
 * and OverwriteWithZeros and WipeAndRemove on a rewritten source.
 */
#include "container/replacing_output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "common/opened_source.h"
#include "common/temp_dir.h"
#include "container/source_file.h"

namespace {

using Bytes = std::vector<uint8_t>;

// lstat reports a link's own mode, and the 07777 mask keeps the permission, setuid, setgid and
// sticky bits while dropping the file type, so 0644 compares directly.
mode_t ModeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// While it is written an output is readable by its owner only and locked, so that nobody reads a partial
// plaintext and a later run can tell it from a leftover; done, it takes the source's bits.
TEST(ReplacingOutput, TheTemporaryFileIsPrivateAndLockedUntilItTakesItsPlace) {
    TempDir dir;
    WriteFileBytes(dir / "source", {1, 2, 3});
    ASSERT_EQ(chmod((dir / "source").c_str(), 0644), 0);
    const FileObject source = OpenedSource(dir / "source");
    ReplacingOutput output;
    ASSERT_EQ(output.Begin(source, dir / "result", OutputBits::kAsSource), kTkOk);
    const std::string temporary = output.file().path;
    // rfind with a start of 0 is a starts-with test: the temporary sits in the target's own folder
    // under the ".cvtmp-" prefix.
    EXPECT_EQ(temporary.rfind(dir / ".cvtmp-", 0), 0u) << temporary;
    EXPECT_EQ(ModeOf(temporary), 0600u);
    const int other = open(temporary.c_str(), O_RDONLY);
    ASSERT_GE(other, 0);
    // A second descriptor's non-blocking exclusive flock fails with EWOULDBLOCK, which shows Begin
    // holds a lock on the temporary.
    EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(errno, EWOULDBLOCK);
    close(other);
    ASSERT_EQ(FileWrite(output.file(), "new", 3, 0), kTkOk);
    ASSERT_EQ(output.Commit(), kTkOk);
    // kAsSource gives the result the source's 0644, not the temporary's 0600.
    EXPECT_EQ(ModeOf(dir / "result"), 0644u);
    EXPECT_EQ(ReadFileBytes(dir / "result"), Bytes({'n', 'e', 'w'}));
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"result", "source"}));
}

TEST(ReplacingOutput, AFailedCheckKeepsTheDestinationAsItWas) {
    TempDir dir;
    WriteFileBytes(dir / "source", {1});
    WriteFileBytes(dir / "result", {'o', 'l', 'd'});
    {
        const FileObject source = OpenedSource(dir / "source");
        ReplacingOutput output;
        // The destination already exists, so the refused commit must leave its old bytes.
        ASSERT_EQ(output.Begin(source, OutputTarget(dir / "result", true), OutputBits::kAsSource), kTkOk);
        ASSERT_EQ(FileWrite(output.file(), "new", 3, 0), kTkOk);
        bool checked = false;
        // Commit hands the check the written file and returns the check's status, here kTkBadData,
        // instead of placing it.
        EXPECT_EQ(output.Commit([&](const FileObject& written) {
            char first = 0;
            checked = FileRead(written, &first, 1, 0) == kTkOk && first == 'n';
            return kTkBadData;
        }),
                  kTkBadData);
        EXPECT_TRUE(checked) << "the check reads the finished file";
    }
    EXPECT_EQ(ReadFileBytes(dir / "result"), Bytes({'o', 'l', 'd'}));
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"result", "source"}));
}

TEST(SourceFile, PathsAreToldWithoutFollowingOrOpeningThem) {
    TempDir dir;
    WriteFileBytes(dir / "file", {1});
    ASSERT_EQ(mkdir((dir / "folder").c_str(), 0700), 0);
    ASSERT_EQ(symlink("file", (dir / "link").c_str()), 0);
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    // The link is reported as a link although it points at a regular file, and a path below a
    // regular file counts as missing rather than failing.
    const std::pair<std::string, PathKind> cases[] = {
        {dir / "file", PathKind::kRegularFile},   {dir / "folder", PathKind::kFolder},
        {dir / "link", PathKind::kSymbolicLink},  {dir / "fifo", PathKind::kFifo},
        {"/dev/null", PathKind::kDevice},         {dir / "missing", PathKind::kMissing},
        {dir / "file/below", PathKind::kMissing},
    };
    for (const auto& [path, expected] : cases) {
        // kind starts as kRegularFile so that each case shows InspectPath replacing it.
        PathKind kind = PathKind::kRegularFile;
        EXPECT_EQ(InspectPath(path, kind), kTkOk) << path;
        EXPECT_EQ(kind, expected) << path;
    }
    // None of them is opened as a source, and a FIFO does not make the open wait for a writer.
    for (const char* name : {"link", "fifo", "folder"}) {
        FileObject file;
        EXPECT_EQ(OpenSourceFile(file, dir / name, SourceAccess::kRead), kTkBadFileRequest) << name;
    }
    FileObject file;
    EXPECT_EQ(OpenSourceFile(file, "/dev/null", SourceAccess::kRead), kTkBadFileRequest);
    EXPECT_EQ(OpenSourceFile(file, dir / "missing", SourceAccess::kRead), kTkNoSuchFile);
}

TEST(SourceFile, ARewriteOpensAReadOnlyFileForWritingAndLeavesItsBits) {
    TempDir dir;
    WriteFileBytes(dir / "a", {1, 2, 3, 4});
    // The file is read-only for everyone, yet kRewrite must still open it for writing without
    // changing its bits.
    ASSERT_EQ(chmod((dir / "a").c_str(), 0444), 0);
    FileObject file;
    ASSERT_EQ(OpenSourceFile(file, dir / "a", SourceAccess::kRewrite), kTkOk);
    EXPECT_EQ(ModeOf(dir / "a"), 0444u);
    // Held exclusively: nobody else opens it to convert it meanwhile.
    FileObject other;
    // While the rewrite holds it, any other open fails with kTkAlreadySet.
    EXPECT_EQ(OpenSourceFile(other, dir / "a", SourceAccess::kRead), kTkAlreadySet);
    ASSERT_EQ(OverwriteWithZeros(file), kTkOk);
    EXPECT_EQ(ReadFileBytes(dir / "a"), Bytes(4, 0));
    ASSERT_EQ(WipeAndRemove(file), kTkOk);
    // The wiped file's name is gone, leaving the folder empty.
    EXPECT_TRUE(dir.Names().empty());
}

}  // namespace
