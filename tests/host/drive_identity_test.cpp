#include "host/drive_identity.h"

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <filesystem>
#include <fstream>

#include "common/temp_dir.h"
#include "private_mounts.h"
#include "temp_tree.h"

namespace {

// /proc is its own filesystem on every Linux machine: a sure "other device" for a drive in the temporary
// folder.
TEST(DriveIdentity, DecidesByTheFilesystemAPathLiesOnNotByItsText) {
    TempDir drive;
    std::filesystem::create_directory(drive / "folder");
    std::ofstream(drive / "folder/file") << "x";
    std::filesystem::create_directory_symlink("/proc", drive / "link-to-proc");
    const struct {
        std::string path;
        bool same;
    } kCases[] = {
        {drive.path().string(), true},         {drive / "folder/file", true},
        {drive / "folder/not/yet/made", true},  // decided by the nearest folder that exists
        {drive / "link-to-proc", false},        // written through, it lands on /proc
        {drive / "link-to-proc/self", false},  {"/proc/self", false},
        {"/proc/not/yet/made", false},
    };
    for (const auto& row : kCases) {
        SCOPED_TRACE(row.path);
        bool same = !row.same;
        bool other = row.same;
        EXPECT_EQ(IsOnSameDrive(drive.path(), row.path, same), kTkOk);
        EXPECT_EQ(IsOnAnotherDevice(drive.path(), row.path, other), kTkOk);
        EXPECT_EQ(same, row.same);
        EXPECT_EQ(other, !row.same);
    }
}

TEST(DriveIdentity, NamesWhatCannotBeDecided) {
    TempDir drive;
    std::ofstream(drive / "file") << "x";
    const struct {
        std::string root;
        std::string path;
        TkStatus status;
    } kCases[] = {
        {drive.path().string(), drive / "file/below-a-file", kTkNoSuchFile},
        {drive / "missing-root", drive.path().string(), kTkNoSuchFile},  // no folder above stands in for it
        {drive.path().string(), "", kTkBadArgument},
        {"", drive.path().string(), kTkBadArgument},
    };
    for (const auto& row : kCases) {
        SCOPED_TRACE(row.root + " | " + row.path);
        bool same = true;
        bool other = true;
        EXPECT_EQ(IsOnSameDrive(row.root, row.path, same), row.status);
        EXPECT_EQ(IsOnAnotherDevice(row.root, row.path, other), row.status);
        EXPECT_FALSE(same);
        EXPECT_FALSE(other);
    }
}

TEST(DriveIdentity, ARelativePathIsTakenFromTheWorkingFolder) {
    TempDir drive;
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(drive.path());
    bool same = false;
    EXPECT_EQ(IsOnSameDrive(drive.path(), "not-yet-made/file", same), kTkOk);
    EXPECT_TRUE(same);
    std::filesystem::current_path("/proc");
    EXPECT_EQ(IsOnSameDrive(drive.path(), "not-yet-made", same), kTkOk);
    EXPECT_FALSE(same);
    std::filesystem::current_path(previous);
}

// The medium of a destination comes from sysfs, for the device numbers of the filesystem it lies on.
TEST(DriveIdentity, FindsTheMediumOfThePathsFilesystem) {
    TempTree tree;
    TempDir destination;
    DeviceNumbers device;
    ASSERT_EQ(DeviceOfPath(destination / "new-folder", device), kTkOk);
    const std::string numbers = std::to_string(device.major) + ":" + std::to_string(device.minor);
    tree.MakeFolder("sys/devices/pci0000:00/ata2/host1/block/sr0");
    tree.Link(tree.Path("sys/devices/pci0000:00/ata2/host1/block/sr0"), "sys/dev/block/" + numbers);

    MediaKind kind = MediaKind::kFixed;
    ASSERT_EQ(MediaKindOfPath(tree.Paths(), destination / "new-folder", kind), kTkOk);
    // A filesystem without a block device (a memory or overlay filesystem) is of no known medium.
    EXPECT_EQ(kind, device.major == 0 ? MediaKind::kUnknown : MediaKind::kOptical);
    EXPECT_EQ(MediaKindOfPath(tree.Paths(), "", kind), kTkBadArgument);
    EXPECT_EQ(kind, MediaKind::kUnknown);
}

// Mounts show what path text cannot: a filesystem mounted inside the drive's tree is another device, and the
// drive mounted a second time elsewhere is the same drive.
TEST(DriveIdentity, FollowsMountsInsideAndOutsideTheDrivesTree) {
    TempDir parent;
    int result = RunWithPrivateMounts([&] {
        std::string drive = MountMemoryFilesystem(parent.path(), "drive", 1 << 20);
        if (drive.empty()) return 1;
        std::string inside = MountMemoryFilesystem(drive, "mounted-inside", 1 << 20);
        if (inside.empty()) return 2;
        std::string second_view = parent.path().string() + "/second-view";
        std::filesystem::create_directory(second_view);
        if (mount(drive.c_str(), second_view.c_str(), nullptr, MS_BIND, nullptr) != 0) return 3;

        bool same = true;
        if (IsOnSameDrive(drive, inside + "/file", same) != kTkOk || same) return 4;
        if (IsOnSameDrive(drive, second_view + "/file", same) != kTkOk || !same) return 5;
        if (IsOnSameDrive(drive, parent.path().string() + "/file", same) != kTkOk || same) return 6;
        return 0;
    });
    EXPECT_PRIVATE_MOUNTS_RESULT(result);
}

}  // namespace
