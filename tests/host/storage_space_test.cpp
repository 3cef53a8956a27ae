#include "host/storage_space.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/temp_dir.h"
#include "private_mounts.h"

namespace {

TEST(FreeBytesForUser, AgreesWithTheStandardLibrary) {
    TempDir folder;
    uint64_t ours = 0;
    ASSERT_EQ(FreeBytesForUser(folder.path(), ours), kTkOk);
    const uint64_t reference = std::filesystem::space(folder.path()).available;
    // Other work on the machine may write or free space between the two reads.
    const uint64_t slack = 256ull << 20;
    EXPECT_LE(ours, reference + slack);
    EXPECT_GE(ours + slack, reference);
}

TEST(FreeBytesForUser, NamesTheFailureAndGivesNothing) {
    TempDir folder;
    std::ofstream(folder / "file") << "x";
    for (const char* name : {"missing", "file/below-a-file"}) {
        SCOPED_TRACE(name);
        uint64_t bytes = 12345;
        EXPECT_EQ(FreeBytesForUser(folder / name, bytes), kTkNoSuchFile);
        EXPECT_EQ(bytes, 0u);
    }
}

// A filesystem of known size: a 1 MiB memory filesystem has exactly 1 MiB free, and 64 KiB less once a 64 KiB
// file is written.
TEST(FreeBytesForUser, CountsExactlyOnAFilesystemOfKnownSize) {
    TempDir parent;
    int result = RunWithPrivateMounts([&] {
        std::string drive = MountMemoryFilesystem(parent.path(), "drive", 1 << 20);
        if (drive.empty()) return 1;
        uint64_t bytes = 0;
        if (FreeBytesForUser(drive, bytes) != kTkOk || bytes != (1u << 20)) return 2;
        std::ofstream(drive + "/file", std::ios::binary) << std::string(64 << 10, 'x');
        if (FreeBytesForUser(drive + "/file", bytes) != kTkOk || bytes != (1u << 20) - (64u << 10)) return 3;
        return 0;
    });
    EXPECT_PRIVATE_MOUNTS_RESULT(result);
}

}  // namespace
