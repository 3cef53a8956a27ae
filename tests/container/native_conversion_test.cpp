/*
 * Tests whole-file conversion to and from the native format, both in place and into a separate
 * output. Each conversion opens the source with OpenSourceFile in an access mode that depends on
 * whether a target path is given, then calls EncryptNativeFile or DecryptNativeFile. The fixture
 * holds a fixed key and a minimal one-record document. Tests check that names and permission bits
 * are kept and that a wrong key changes nothing. They also check which existing outputs may be
 * replaced, the disk-full and free-space refusals, and files held open elsewhere. A final test
 * kills conversions at random moments and checks the file stays recoverable.
 */
#include "container/native_conversion.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <random>
#include <thread>

#include "common/temp_dir.h"
#include "container/file_object.h"
#include "container/native_file.h"
#include "container/source_file.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Seeded generator, so the same length and seed always give the same bytes.
Bytes Pattern(size_t length, uint32_t seed) {
    std::mt19937 generator(seed);
    Bytes bytes(length);
    for (auto& b : bytes) b = static_cast<uint8_t>(generator());
    return bytes;
}

// Keeps the permission bits, including setuid, setgid and sticky, and drops the file-type bits.
mode_t ModeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

class NativeConversion : public ::testing::Test {
  protected:
    void SetUp() override {
        for (int i = 0; i < 32; ++i) key_[i] = static_cast<uint8_t>(i + 1);
        const std::string text =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<records><ver>1.0</ver><record><type>key</type>"
            "<provider>NUVCE</provider><identifier>TEST</identifier><name>tester</name><blob>AQID</blob>"
            "</record></records>\n";
        document_.assign(text.begin(), text.end());
    }

    // Converts as the application does: the source opened with its lock, in place also with write access.
    TkStatus Encrypt(const std::string& path, const OutputTarget& target = {}) {
        FileObject source;
        const TkStatus status =
            OpenSourceFile(source, path, target.path.empty() ? SourceAccess::kRewrite : SourceAccess::kRead);
        return status == kTkOk ? EncryptNativeFile(source, key_, document_, target) : status;
    }
    // In-place decryption opens with kConvert. A null key falls back to the fixture key.
    TkStatus Decrypt(const std::string& path, const OutputTarget& target = {}, const uint8_t* key = nullptr) {
        FileObject source;
        const TkStatus status =
            OpenSourceFile(source, path, target.path.empty() ? SourceAccess::kConvert : SourceAccess::kRead);
        return status == kTkOk ? DecryptNativeFile(source, key != nullptr ? key : key_, target) : status;
    }

    TempDir dir_;
    uint8_t key_[32];
    Bytes document_;
};

TEST_F(NativeConversion, InPlaceKeepsNameAndPermissionBits) {
    const std::string path = dir_ / "report.txt";
    const Bytes original = Pattern(100000, 1);
    WriteFileBytes(path, original);
    // 0444 shows that a read-only file is still converted in place and keeps its bits.
    for (mode_t mode : {mode_t{0640}, mode_t{0444}}) {
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
        ASSERT_EQ(Encrypt(path), kTkOk) << std::oct << mode;
        EXPECT_TRUE(IsNativeFile(path));
        // This short document fits a 4096-byte header.
        EXPECT_EQ(ReadFileBytes(path).size(), NativeFileSize(4096, original.size()));
        EXPECT_EQ(ModeOf(path), mode);
        ASSERT_EQ(Decrypt(path), kTkOk);
        EXPECT_EQ(ReadFileBytes(path), original);
        EXPECT_EQ(ModeOf(path), mode);
    }
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    // The listing shows that no temporary file remains after the two round trips.
    EXPECT_EQ(dir_.Names(), std::vector<std::string>{"report.txt"}) << "no temporary file left behind";
}

TEST_F(NativeConversion, WrongKeyChangesNothing) {
    const std::string path = dir_ / "a.bin";
    const Bytes original = Pattern(70000, 2);
    WriteFileBytes(path, original);
    ASSERT_EQ(Encrypt(path, dir_ / "a.native"), kTkOk);
    EXPECT_EQ(ReadFileBytes(path), original) << "the source of a conversion into another file is kept";
    const Bytes encrypted = ReadFileBytes(dir_ / "a.native");
    WriteFileBytes(dir_ / "previous", {1, 2, 3});
    uint8_t wrong[32] = {};
    // Even with replacing allowed, a failed decryption leaves the existing output untouched.
    EXPECT_EQ(Decrypt(dir_ / "a.native", OutputTarget(dir_ / "previous", true), wrong), kTkBadData);
    // A failed in-place decryption leaves the encrypted bytes as they were.
    EXPECT_EQ(Decrypt(dir_ / "a.native", {}, wrong), kTkBadData);
    EXPECT_EQ(ReadFileBytes(dir_ / "a.native"), encrypted);
    EXPECT_EQ(ReadFileBytes(dir_ / "previous"), Bytes({1, 2, 3}));
    EXPECT_EQ(dir_.Names(), (std::vector<std::string>{"a.bin", "a.native", "previous"}));
    ASSERT_EQ(Decrypt(dir_ / "a.native", OutputTarget(dir_ / "previous", true)), kTkOk);
    EXPECT_EQ(ReadFileBytes(dir_ / "previous"), original);
}

// An output goes only where nothing is, unless the target allows replacing a regular file; a link is never
// replaced, and the file it points to is never written.
TEST_F(NativeConversion, OutputsReplaceOnlyWhatTheyMay) {
    const std::string path = dir_ / "plain";
    const Bytes original = Pattern(1000, 7);
    WriteFileBytes(path, original);
    WriteFileBytes(dir_ / "taken", {9});
    WriteFileBytes(dir_ / "elsewhere", {8});
    ASSERT_EQ(symlink((dir_ / "elsewhere").c_str(), (dir_ / "link").c_str()), 0);
    // Without the replace flag, an existing output is refused and keeps its byte.
    EXPECT_EQ(Encrypt(path, dir_ / "taken"), kTkDuplicateItem);
    EXPECT_EQ(ReadFileBytes(dir_ / "taken"), Bytes({9}));
    // With replacing allowed, a link is still refused and the file it points to is not written.
    EXPECT_EQ(Encrypt(path, OutputTarget(dir_ / "link", true)), kTkBadFileRequest);
    EXPECT_EQ(ReadFileBytes(dir_ / "elsewhere"), Bytes({8}));
    EXPECT_EQ(Encrypt(path, OutputTarget(path, true)), kTkBadArgument) << "the source itself";
    ASSERT_EQ(Encrypt(path, OutputTarget(dir_ / "taken", true)), kTkOk);
    EXPECT_TRUE(IsNativeFile(dir_ / "taken"));
    EXPECT_EQ(ReadFileBytes(path), original);
    EXPECT_EQ(dir_.Names(), (std::vector<std::string>{"elsewhere", "link", "plain", "taken"}));
}

TEST_F(NativeConversion, DiskFullLeavesTheOriginal) {
    const std::string path = dir_ / "big";
    const Bytes original = Pattern(3 << 20, 3);
    WriteFileBytes(path, original);
    // Runs in a child so the file-size limit does not bind the test process. The 3 MiB source's
    // output exceeds the 1 MiB limit. The child returns 100 when the limit cannot be set, which
    // fails the test.
    const int result = RunInChild([&] {
        if (!LimitFileSize(1 << 20)) return 100;
        return Encrypt(path) == kTkDiskFull ? 0 : 1;
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(ReadFileBytes(path), original);
    EXPECT_EQ(dir_.Names(), std::vector<std::string>{"big"});
}

// A file larger than the free space is refused before anything is written, also when the outputs before it
// in the folder were counted against that space instead of each reading it.
TEST_F(NativeConversion, AFileLargerThanTheFreeSpaceIsRefusedBeforeWriting) {
    WriteFileBytes(dir_ / "small", Pattern(1000, 5));
    // Converting "small" first puts an output ahead of "big" in the folder, the case the comment
    // above describes.
    ASSERT_EQ(Encrypt(dir_ / "small", dir_ / "small.out"), kTkOk);
    struct statvfs info {};
    ASSERT_EQ(statvfs(dir_.path().c_str(), &info), 0);
    const std::string big = dir_ / "big";
    const int fd = open(big.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    // Sparse: it takes no room itself.
    const off_t size = static_cast<off_t>(uint64_t{info.f_bavail} * info.f_frsize + (uint64_t{1} << 30));
    const bool made = ftruncate(fd, size) == 0;
    close(fd);
    if (!made) GTEST_SKIP() << "the file system takes no file of that size";
    // Both the separate output and the in-place conversion must refuse, and the listing shows
    // nothing was added.
    for (const OutputTarget& target : {OutputTarget(dir_ / "big.out"), OutputTarget()})
        EXPECT_EQ(Encrypt(big, target), kTkDiskFull) << target.path;
    EXPECT_EQ(dir_.Names(), (std::vector<std::string>{"big", "small", "small.out"}));
}

TEST_F(NativeConversion, MissingAndBusyFiles) {
    EXPECT_EQ(Encrypt(dir_ / "absent"), kTkNoSuchFile);
    const std::string path = dir_ / "busy";
    WriteFileBytes(path, Pattern(10, 4));
    FileObject holder;
    ASSERT_EQ(FileSetPath(holder, path, kFileKindFile), kTkOk);
    // Flags 0 open the file as a second opener, so the in-place conversion cannot take its lock
    // and reports kTkAlreadySet.
    ASSERT_EQ(FileOpen(holder, 0), kTkOk);  // another opener sharing it
    EXPECT_EQ(Encrypt(path), kTkAlreadySet);
    FileClose(holder, true);
    FileObject source;
    ASSERT_EQ(OpenSourceFile(source, path, SourceAccess::kRewrite), kTkOk);
    // Once the holder is closed the source opens, but an empty records document is refused.
    EXPECT_EQ(EncryptNativeFile(source, key_, {}, {}), kTkBadArgument);
}

// Kills an in-place encryption and decryption at random moments: the file is always either the untouched
// original or a complete result.
TEST_F(NativeConversion, KilledConversionsLoseNothing) {
    const std::string path = dir_ / "victim";
    const Bytes original = Pattern(2 << 20, 5);
    // Kill moments spread over the time one conversion takes on this build.
    WriteFileBytes(path, original);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(Encrypt(path), kTkOk);
    const auto span =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    std::mt19937 generator(6);
    // Moments range over 0 to 1.25 times one conversion, so some kills land after completion. The
    // fixed seed repeats the sequence of draws.
    std::uniform_int_distribution<int64_t> moment(0, span.count() * 5 / 4);
    for (int round = 0; round < 20; ++round) {
        // Odd rounds first encrypt the restored original, so the killed child is decrypting.
        const bool decrypt = round % 2 == 1;
        WriteFileBytes(path, original);
        if (decrypt) {
            ASSERT_EQ(Encrypt(path), kTkOk);
        }
        const pid_t child = fork();
        if (child == 0) {
            const TkStatus status = decrypt ? Decrypt(path) : Encrypt(path);
            // _exit leaves the child without running the parent's test teardown.
            _exit(status == kTkOk ? 0 : 1);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(moment(generator)));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        // A native file must decrypt completely; either way the content must equal the original.
        if (IsNativeFile(path)) {
            ASSERT_EQ(Decrypt(path), kTkOk) << "round " << round;
        }
        ASSERT_EQ(ReadFileBytes(path), original) << "round " << round;
    }
}

}  // namespace
