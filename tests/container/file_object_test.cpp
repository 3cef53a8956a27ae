/*
 * Tests the FileObject functions: a path is set with a kind or probed for one, opened with create,
 * write and sharing flags, then read, written, sized, closed or deleted, each returning a
 * TkStatus. Every test starts from a 1000-byte file of 0xAB in a fresh temporary directory.
 */
#include "container/file_object.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <vector>

#include "common/temp_dir.h"

namespace {

class FileObjectTest : public ::testing::Test {
  protected:
    // The reading and writing tests depend on this size and fill byte.
    void SetUp() override { WriteFileBytes(path_, std::vector<uint8_t>(1000, 0xAB)); }

    // Opens `file` on the test file with `flags`.
    TkStatus Open(FileObject& file, uint32_t flags) {
        // The kind is set first, because FileOpen refuses a path that has no kind with
        // kTkBadFileRequest.
        EXPECT_EQ(FileSetPath(file, path_, kFileKindFile), kTkOk);
        return FileOpen(file, flags);
    }

    TempDir dir_;
    std::string path_ = dir_ / "data.bin";
};

TEST_F(FileObjectTest, ProbeTellsFilesFoldersAndMissingPaths) {
    FileObject file;
    EXPECT_EQ(FileSetPath(file, "", kFileKindFile), kTkBadArgument);
    // The rejected empty path leaves the object unready.
    EXPECT_EQ(FileProbe(file), kTkNotReady);
    // Probing replaces the flags with the kind found on disk.
    EXPECT_EQ(FileSetPath(file, path_, kFileProbe), kTkOk);
    EXPECT_EQ(file.flags, kFileKindFile);
    EXPECT_EQ(FileSetPath(file, dir_.path().string(), kFileProbe), kTkOk);
    EXPECT_EQ(file.flags, kFileKindDirectory);
    // A path whose parent is missing reports kTkNoSuchFile.
    EXPECT_EQ(FileSetPath(file, dir_ / "missing/x", kFileProbe), kTkNoSuchFile);
}

TEST_F(FileObjectTest, SharingConflictsAreSharingViolations) {
    FileObject holder, other;
    ASSERT_EQ(Open(holder, kFileExclusive), kTkOk);
    // An exclusive holder makes any other open fail with kTkAlreadySet.
    EXPECT_EQ(Open(other, kFileWrite), kTkAlreadySet);
    EXPECT_EQ(FileClose(holder, false), kTkOk);
    ASSERT_EQ(Open(holder, 0), kTkOk);  // shared
    EXPECT_EQ(Open(other, kFileWrite), kTkOk);
    EXPECT_EQ(FileClose(other, false), kTkOk);
    // The shared holder is still open, so an exclusive writer is refused even though a plain
    // writer was let in.
    EXPECT_EQ(Open(other, kFileWrite | kFileExclusive), kTkAlreadySet);
}

TEST_F(FileObjectTest, OpenWithoutKindOrMissingFileFails) {
    FileObject file;
    EXPECT_EQ(FileOpen(file, 0), kTkNotReady);
    ASSERT_EQ(FileSetPath(file, path_, 0), kTkOk);
    // A path without a kind is refused, and a missing file opened for writing without create fails
    // and leaves no descriptor.
    EXPECT_EQ(FileOpen(file, 0), kTkBadFileRequest);
    ASSERT_EQ(FileSetPath(file, dir_ / "missing", kFileKindFile), kTkOk);
    EXPECT_EQ(FileOpen(file, kFileWrite), kTkOpenFailed);
    EXPECT_EQ(file.descriptor, -1);
}

TEST_F(FileObjectTest, CreateKeepsContentsUntilSetLength) {
    FileObject file;
    ASSERT_EQ(Open(file, kFileCreate | kFileWrite), kTkOk);
    uint64_t size = 0;
    ASSERT_EQ(FileGetSize(file, &size), kTkOk);
    // Create on an existing file does not truncate it: the size stays 1000 until FileSetLength.
    EXPECT_EQ(size, 1000u);
    ASSERT_EQ(FileSetLength(file, 10), kTkOk);
    ASSERT_EQ(FileGetSize(file, &size), kTkOk);
    EXPECT_EQ(size, 10u);
    EXPECT_EQ(FileGetSize(file, nullptr), kTkBadArgument);
}

TEST_F(FileObjectTest, ReadPastTheEndKeepsTheRestOfTheBuffer) {
    FileObject file;
    ASSERT_EQ(Open(file, 0), kTkOk);
    std::vector<uint8_t> buffer(512, 0x11);
    // At offset 900 only 100 bytes remain; the read still succeeds and leaves the rest of the
    // buffer untouched.
    ASSERT_EQ(FileRead(file, buffer.data(), buffer.size(), 900), kTkOk);
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 100), std::vector<uint8_t>(100, 0xAB));
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin() + 100, buffer.end()), std::vector<uint8_t>(412, 0x11));
    EXPECT_EQ(FileRead(file, nullptr, 1, 0), kTkBadArgument);
}

TEST_F(FileObjectTest, WritesGoToTheirOffsetsOnlyWhenOpenForWriting) {
    FileObject file;
    const uint8_t bytes[3] = {1, 2, 3};
    EXPECT_EQ(FileWrite(file, bytes, 3, 0), kTkNotReady);
    ASSERT_EQ(Open(file, 0), kTkOk);
    // A read-only open refuses both writing and setting the length.
    EXPECT_EQ(FileWrite(file, bytes, 3, 0), kTkBadFileRequest);
    EXPECT_EQ(FileSetLength(file, 0), kTkBadFileRequest);
    ASSERT_EQ(Open(file, kFileWrite), kTkOk);
    // Writing 3 bytes at 1200 extends the 1000-byte file to 1203 bytes, and bytes 1000 to 1199
    // become a zero-filled hole. Closing with true clears the path.
    ASSERT_EQ(FileWrite(file, bytes, 3, 1200), kTkOk);
    EXPECT_EQ(FileClose(file, true), kTkOk);
    EXPECT_TRUE(file.path.empty());
    const auto written = ReadFileBytes(path_);
    ASSERT_EQ(written.size(), 1203u);
    EXPECT_EQ(written[999], 0xAB);
    EXPECT_EQ(written[1100], 0);  // the hole reads as zeros
    EXPECT_EQ(written[1202], 3);
}

TEST_F(FileObjectTest, ReadOnlyFilesRefuseWritingUntilRewriteLiftsIt) {
    ASSERT_EQ(chmod(path_.c_str(), 0444), 0);
    FileObject file;
    // A 0444 file refuses a write open with kTkModeDenied.
    EXPECT_EQ(Open(file, kFileWrite), kTkModeDenied);
    EXPECT_EQ(file.descriptor, -1);
    uint32_t saved = 0;
    // The rewrite open returns the saved mode and allows writing, and FileCloseAfterRewrite puts
    // that mode back.
    ASSERT_EQ(FileOpenForRewrite(file, kFileWrite, &saved), kTkOk);
    EXPECT_EQ(saved, 0444u);
    const uint8_t byte = 7;
    EXPECT_EQ(FileWrite(file, &byte, 1, 0), kTkOk);
    EXPECT_EQ(FileCloseAfterRewrite(file, saved), kTkOk);
    struct stat info {};
    ASSERT_EQ(stat(path_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0444u);
    EXPECT_EQ(ReadFileBytes(path_)[0], 7);
}

TEST_F(FileObjectTest, DeleteNeedsAFileKind) {
    FileObject file;
    ASSERT_EQ(FileSetPath(file, dir_.path().string(), kFileProbe), kTkOk);
    // A path probed as a directory cannot be deleted. The Open that follows resets the object to
    // the data file.
    EXPECT_EQ(FileDelete(file), kTkNotReady);
    ASSERT_EQ(Open(file, kFileWrite), kTkOk);
    EXPECT_EQ(FileDelete(file), kTkOk);
    EXPECT_EQ(file.descriptor, -1);
    EXPECT_FALSE(std::filesystem::exists(path_));
    // The file is already gone, so a second delete fails.
    EXPECT_EQ(FileDelete(file), kTkFileIoFailed);
}

TEST_F(FileObjectTest, FullDeviceIsDiskFull) {
    // Runs in a child so the 4096-byte size limit applies only there. Exit code 2 or 3 marks a
    // setup failure, and 1 marks a wrong status for writing 8192 bytes.
    const int result = RunInChild([this] {
        if (!LimitFileSize(4096)) return 2;
        FileObject file;
        if (Open(file, kFileWrite) != kTkOk) return 3;
        std::vector<uint8_t> bytes(8192);
        return FileWrite(file, bytes.data(), bytes.size(), 0) == kTkDiskFull ? 0 : 1;
    });
    EXPECT_EQ(result, 0);
}

}  // namespace
