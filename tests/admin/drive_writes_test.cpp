// Issuing onto drives whose file system keeps no permission bits or has too little room, through the issue's
// seam for the drive's file system.

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "admin/drive_bundle.h"
#include "common/temp_dir.h"

namespace {

namespace fs = std::filesystem;

DriveIssue IssueInto(const fs::path& drive) {
    DriveIssue issue;
    issue.programFolder = fs::path(CV_CVAULT_ADMIN).parent_path().string();
    issue.drive = drive.string();
    return issue;
}

// A FAT drive through FUSE answers fchmod with ENOSYS (or EPERM): the bundle is written without the bits.
// Any other failure names the file and its cause, and leaves no bundle.
TEST(DriveWrites, PermissionBitsTheDriveCannotKeepAreDoneWithoutOtherFailuresAreNamed) {
    struct Case {
        int error;
        bool issued;
    };
    for (const Case c : {Case{ENOSYS, true}, Case{EPERM, true}, Case{EIO, false}}) {
        const TempDir drive;
        DriveIssue issue = IssueInto(drive.path());
        issue.fileSystem.changeMode = [error = c.error](int, mode_t) {
            errno = error;
            return -1;
        };
        std::vector<BundledFile> written;
        std::string error;
        EXPECT_EQ(IssueDrive(issue, written, error), c.issued) << c.error << ": " << error;
        if (c.issued) {
            EXPECT_TRUE(fs::is_regular_file(drive.path() / "Carryvault" / "carryvault"));
            EXPECT_TRUE(fs::is_regular_file(drive.path() / "carryvault.sh"));
        } else {
            EXPECT_NE(error.find(drive.path().string()), std::string::npos) << error;
            EXPECT_NE(error.find("input/output error"), std::string::npos) << error;
            EXPECT_FALSE(fs::exists(drive.path() / "Carryvault"));
            EXPECT_FALSE(fs::exists(drive.path() / "carryvault.sh"));
        }
    }
}

// The room the bundle takes is told before writing, and a drive with less is refused with nothing written.
TEST(DriveWrites, ADriveWithLessRoomThanTheBundleIsRefusedBeforeAnythingIsWritten) {
    const TempDir drive;
    DriveIssue issue = IssueInto(drive.path());
    uint64_t told = 0;
    uint64_t free = 0;
    issue.onSpace = [&](uint64_t needed, uint64_t available) {
        told = needed;
        free = available;
    };
    issue.fileSystem.freeBytes = [](const std::string&, uint64_t& bytes) {
        bytes = uint64_t{1} << 20;
        return kTkOk;
    };
    std::vector<BundledFile> written;
    std::string error;
    EXPECT_FALSE(IssueDrive(issue, written, error));
    EXPECT_NE(error.find("only 1.0 MiB free"), std::string::npos) << error;
    EXPECT_EQ(free, uint64_t{1} << 20);
    EXPECT_GT(told, free);
    EXPECT_TRUE(fs::is_empty(drive.path()));

    // What was told covers what the bundle then takes.
    issue.fileSystem.freeBytes = [](const std::string&, uint64_t& bytes) {
        bytes = uint64_t{1} << 40;
        return kTkOk;
    };
    ASSERT_TRUE(IssueDrive(issue, written, error)) << error;
    uint64_t total = 0;
    for (const BundledFile& file : written) total += file.size;
    EXPECT_GE(told, total);
    EXPECT_LT(told, total + written.size() * 64 * 1024);
}

}  // namespace
