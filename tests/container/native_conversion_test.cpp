#include "container/native_conversion.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <random>
#include <thread>

#include "common/temp_dir.h"
#include "container/file_object.h"
#include "container/native_file.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Pattern(size_t length, uint32_t seed) {
    std::mt19937 generator(seed);
    Bytes bytes(length);
    for (auto& b : bytes) b = static_cast<uint8_t>(generator());
    return bytes;
}

mode_t ModeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

class NativeConversion : public ::testing::Test {
  protected:
    void SetUp() override {
        for (int i = 0; i < 32; ++i) key_[i] = static_cast<uint8_t>(i + 1);
        const std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<records/>\n";
        document_.assign(text.begin(), text.end());
    }

    TempDir dir_;
    uint8_t key_[32];
    Bytes document_;
};

TEST_F(NativeConversion, InPlaceKeepsNameAndPermissionBits) {
    const std::string path = dir_ / "report.txt";
    const Bytes original = Pattern(100000, 1);
    WriteFileBytes(path, original);
    for (mode_t mode : {mode_t{0640}, mode_t{0444}}) {
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
        ASSERT_EQ(EncryptNativeFile(path, key_, document_, ""), kTkOk) << std::oct << mode;
        EXPECT_TRUE(IsNativeFile(path));
        EXPECT_EQ(ReadFileBytes(path).size(), NativeFileSize(4096, original.size()));
        EXPECT_EQ(ModeOf(path), mode);
        ASSERT_EQ(DecryptNativeFile(path, key_, ""), kTkOk);
        EXPECT_EQ(ReadFileBytes(path), original);
        EXPECT_EQ(ModeOf(path), mode);
    }
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    EXPECT_EQ(dir_.Names(), std::vector<std::string>{"report.txt"}) << "no temporary file left behind";
}

TEST_F(NativeConversion, WrongKeyChangesNothing) {
    const std::string path = dir_ / "a.bin";
    const Bytes original = Pattern(70000, 2);
    WriteFileBytes(path, original);
    ASSERT_EQ(EncryptNativeFile(path, key_, document_, dir_ / "a.native"), kTkOk);
    EXPECT_EQ(ReadFileBytes(path), original) << "the source of a conversion into another file is kept";
    const Bytes encrypted = ReadFileBytes(dir_ / "a.native");
    WriteFileBytes(dir_ / "previous", {1, 2, 3});
    uint8_t wrong[32] = {};
    EXPECT_EQ(DecryptNativeFile(dir_ / "a.native", wrong, dir_ / "previous"), kTkBadData);
    EXPECT_EQ(DecryptNativeFile(dir_ / "a.native", wrong, ""), kTkBadData);
    EXPECT_EQ(ReadFileBytes(dir_ / "a.native"), encrypted);
    EXPECT_EQ(ReadFileBytes(dir_ / "previous"), Bytes({1, 2, 3}));
    EXPECT_EQ(dir_.Names(), (std::vector<std::string>{"a.bin", "a.native", "previous"}));
    ASSERT_EQ(DecryptNativeFile(dir_ / "a.native", key_, dir_ / "previous"), kTkOk);
    EXPECT_EQ(ReadFileBytes(dir_ / "previous"), original);
}

TEST_F(NativeConversion, DiskFullLeavesTheOriginal) {
    const std::string path = dir_ / "big";
    const Bytes original = Pattern(3 << 20, 3);
    WriteFileBytes(path, original);
    const int result = RunInChild([&] {
        if (!LimitFileSize(1 << 20)) return 100;
        return EncryptNativeFile(path, key_, document_, "") == kTkDiskFull ? 0 : 1;
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(ReadFileBytes(path), original);
    EXPECT_EQ(dir_.Names(), std::vector<std::string>{"big"});
}

TEST_F(NativeConversion, MissingAndBusyFiles) {
    EXPECT_EQ(EncryptNativeFile(dir_ / "absent", key_, document_, ""), kTkNoSuchFile);
    const std::string path = dir_ / "busy";
    WriteFileBytes(path, Pattern(10, 4));
    FileObject holder;
    ASSERT_EQ(FileSetPath(holder, path, kFileKindFile), kTkOk);
    ASSERT_EQ(FileOpen(holder, 0), kTkOk);  // another opener sharing it
    EXPECT_EQ(EncryptNativeFile(path, key_, document_, ""), kTkAlreadySet);
    EXPECT_EQ(EncryptNativeFile(path, key_, {}, ""), kTkBadArgument);
}

// Kills an in-place encryption and decryption at random moments: the file is always either the untouched
// original or a complete result.
TEST_F(NativeConversion, KilledConversionsLoseNothing) {
    const std::string path = dir_ / "victim";
    const Bytes original = Pattern(2 << 20, 5);
    // Kill moments spread over the time one conversion takes on this build.
    WriteFileBytes(path, original);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(EncryptNativeFile(path, key_, document_, ""), kTkOk);
    const auto span =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    std::mt19937 generator(6);
    std::uniform_int_distribution<int64_t> moment(0, span.count() * 5 / 4);
    for (int round = 0; round < 20; ++round) {
        const bool decrypt = round % 2 == 1;
        WriteFileBytes(path, original);
        if (decrypt) {
            ASSERT_EQ(EncryptNativeFile(path, key_, document_, ""), kTkOk);
        }
        const pid_t child = fork();
        if (child == 0) {
            const TkStatus status =
                decrypt ? DecryptNativeFile(path, key_, "") : EncryptNativeFile(path, key_, document_, "");
            _exit(status == kTkOk ? 0 : 1);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(moment(generator)));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        if (IsNativeFile(path)) {
            ASSERT_EQ(DecryptNativeFile(path, key_, ""), kTkOk) << "round " << round;
        }
        ASSERT_EQ(ReadFileBytes(path), original) << "round " << round;
    }
}

}  // namespace
