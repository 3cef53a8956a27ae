/*
 * Tests the mount-table side of the drive watch. Table writes mountinfo text into a fake tree and
 * parses it with ReadMountTable, MountHolding picks the mount a path lies under, and
 * MountStillPresent judges a later table against that mount. DriveWatch::Start looks the drive's
 * mount up and names why it cannot, and Stop must end the watch even when no change ever comes.
 * The last test mounts and unmounts real memory filesystems in a private mount namespace and
 * expects one report, for the drive only, after it has left the table.
 */
#include "host/drive_watch.h"

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

#include "private_mounts.h"
#include "temp_tree.h"

namespace {

using namespace std::chrono_literals;

// Bounds every wait on another thread, so a hung watch fails the test instead of stalling it.
constexpr auto kPatience = 15s;

// The mount table of a machine with a USB stick at "/media/user/MY DRIVE" (8:17).
constexpr char kRootLine[] = "1 0 259:2 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw\n";
constexpr char kMediaLine[] = "60 1 0:55 / /media/user rw shared:5 - tmpfs tmpfs rw\n";
// The space in the mount point is written as \040, as mountinfo escapes it; the checks below
// expect it read back as a plain space.
constexpr char kDriveLine[] = "70 60 8:17 / /media/user/MY\\040DRIVE rw,nosuid - vfat /dev/sdb1 rw\n";

std::vector<MountEntry> Table(const std::string& text) {
    TempTree tree;
    tree.Write("proc/self/mountinfo", text);
    std::vector<MountEntry> mounts;
    // Each call reads from a tree of its own; an empty text must read as success with no entries,
    // which the empty-table case below relies on.
    EXPECT_TRUE(ReadMountTable(tree.Paths(), mounts)) << text;
    return mounts;
}

TEST(MountStillPresent, FindsTheSameMountOnlyAtTheSamePlaceFromTheSameDevice) {
    const std::vector<MountEntry> before = Table(std::string(kRootLine) + kMediaLine + kDriveLine);
    // The path lies under /, /media/user and the drive; the drive's mount, the deepest of the
    // three, is the one expected.
    const MountEntry* drive = MountHolding(before, "/media/user/MY DRIVE/carryvault");
    ASSERT_NE(drive, nullptr);
    ASSERT_EQ(drive->mount_point, "/media/user/MY DRIVE");
    const struct {
        const char* description;
        std::string table;
        bool present;
    } kCases[] = {
        {"the table unchanged", std::string(kRootLine) + kMediaLine + kDriveLine, true},
        {"another stick plugged in",
         std::string(kRootLine) + kMediaLine + kDriveLine +
             "71 60 8:33 / /media/user/OTHER rw - vfat /dev/sdc1 rw\n",
         true},
        {"a filesystem mounted over the drive's folder (the drive stays mounted below it)",
         std::string(kRootLine) + kMediaLine + kDriveLine +
             "72 70 0:60 / /media/user/MY\\040DRIVE rw - tmpfs tmpfs rw\n",
         true},
        {"the drive unmounted", std::string(kRootLine) + kMediaLine, false},
        {"another stick mounted where the drive was",
         std::string(kRootLine) + kMediaLine +
             "73 60 8:33 / /media/user/MY\\040DRIVE rw - vfat /dev/sdc1 rw\n",
         false},
        {"the drive moved to another folder",
         std::string(kRootLine) + kMediaLine + "70 60 8:17 / /media/user/ELSEWHERE rw - vfat /dev/sdb1 rw\n",
         false},
        {"an empty table", "", false},
    };
    // A mount counts as present only by its place and its device numbers together: the drive
    // mounted over stays, since its own entry is still listed, while 8:33 at the drive's place or
    // 8:17 at another place does not.
    for (const auto& row : kCases) {
        SCOPED_TRACE(row.description);
        EXPECT_EQ(MountStillPresent(Table(row.table), *drive), row.present);
    }
}

TEST(DriveWatch, StartFindsTheDrivesMountOrSaysWhyNot) {
    TempTree tree;
    const HostPaths paths = tree.Paths();
    DriveWatch watch([] {});
    // One watch is started again after each failure; the table written before each call decides
    // the status.
    EXPECT_EQ(watch.Start(paths, "/media/user/MY DRIVE"), kTkNoSuchFile);  // no mount table at all

    tree.Write("proc/self/mountinfo", "this is not a mount table\n");
    EXPECT_EQ(watch.Start(paths, "/media/user/MY DRIVE"), kTkFileIoFailed);

    tree.Write("proc/self/mountinfo", kMediaLine);
    EXPECT_EQ(watch.Start(paths, "/mnt/elsewhere"), kTkNoSuchItem);

    tree.Write("proc/self/mountinfo", std::string(kRootLine) + kMediaLine + kDriveLine);
    ASSERT_EQ(watch.Start(paths, "/media/user/MY DRIVE"), kTkOk);
    EXPECT_EQ(watch.Drive().mount_point, "/media/user/MY DRIVE");
    EXPECT_EQ(watch.Drive().major, 8u);
    EXPECT_EQ(watch.Drive().minor, 17u);

    // The watch waits for a change no file of the fake tree ever signals: Stop alone must end it.
    std::future<void> stopped = std::async(std::launch::async, [&] { watch.Stop(); });
    // If Stop hangs the process exits at once, since the future of std::async would otherwise
    // block in its destructor.
    if (stopped.wait_for(kPatience) != std::future_status::ready) {
        std::fprintf(stderr, "DriveWatch::Stop did not return\n");
        std::_Exit(1);
    }
}

// A real drive: a memory filesystem mounted and unmounted in a mount namespace of the test's own.
TEST(DriveWatch, ReportsTheDrivesUnmountOnceAndNoOtherOne) {
    TempDir parent;
    int result = RunWithPrivateMounts([&] {
        std::string drive = MountMemoryFilesystem(parent.path(), "drive", 1 << 20);
        std::string other = MountMemoryFilesystem(parent.path(), "other", 1 << 20);
        if (drive.empty() || other.empty()) return 1;

        HostPaths paths;  // the real /proc
        std::atomic<int> reports{0};
        std::atomic<bool> gone_when_reported{false};
        std::promise<void> reported;
        DriveWatch watch([&] {
            // Reported only once the drive has really left the table.
            std::vector<MountEntry> mounts;
            gone_when_reported = ReadMountTable(paths, mounts) &&
                                 std::none_of(mounts.begin(), mounts.end(), [&](const MountEntry& mount) {
                                     return mount.mount_point == drive;
                                 });
            // set_value may run only once, so later reports are only counted; the count is checked
            // against 1 after Stop.
            if (++reports == 1) reported.set_value();
        });
        if (watch.Start(paths, drive) != kTkOk) return 2;
        if (watch.Drive().mount_point != drive) return 3;

        // Unmounting and remounting the other filesystem changes the table twice without touching
        // the drive, before the drive itself goes.
        if (umount(other.c_str()) != 0) return 4;  // another drive goes: nothing to report
        if (mount("tmpfs", other.c_str(), "tmpfs", 0, "size=4096") != 0) return 5;
        if (umount(drive.c_str()) != 0) return 6;
        if (reported.get_future().wait_for(kPatience) != std::future_status::ready) return 7;
        // Stop comes before the counts are read, so no report can land after the checks.
        watch.Stop();
        if (!gone_when_reported) return 8;
        if (reports != 1) return 9;
        return 0;
    });
    EXPECT_PRIVATE_MOUNTS_RESULT(result);
}

}  // namespace
