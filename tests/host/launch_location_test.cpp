#include "host/launch_location.h"

#include <gtest/gtest.h>

#include "host/driver_path.h"
#include "temp_tree.h"

namespace {

// One machine as /proc/self and sysfs show it: the program lives on the filesystem mounted from `device`
// (MAJ:MIN `numbers`) at `mount_point`, and the device sits at `device_path` below sys/devices.
struct Machine {
    const char* description;
    const char* numbers;
    const char* device_path;  // ends with the disk or "disk/partition"
    bool partition;
    const char* removable;         // the disk's "removable" attribute
    const char* usb_or_1394_node;  // a parent device below sys/devices with this subsystem ("" for none)
    const char* subsystem;
    const char* removable_slot;  // a parent device whose "removable" attribute says "removable"
    uint32_t expected_flags;     // 0: not accepted
};

const Machine kMachines[] = {
    {"USB stick", "8:17", "pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0/host6/target6:0:0/6:0:0:0/block/sdb/sdb1",
     true, "1", "pci0000:00/0000:00:14.0/usb1", "usb", "", kLaunchRemovable},
    {"USB hard disk reported as fixed", "8:33",
     "pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/host7/target7:0:0/7:0:0:0/block/sdc/sdc1", true, "0",
     "pci0000:00/0000:00:14.0/usb1/1-2", "usb", "", kLaunchRemovable},
    {"FireWire disk", "8:49", "pci0000:00/0000:00:1c.0/fw0/fw0.0/host8/target8:0:0/8:0:0:0/block/sdd/sdd1",
     true, "0", "pci0000:00/0000:00:1c.0/fw0/fw0.0", "firewire", "", kLaunchRemovable},
    {"NVMe disk in a hot-plug slot", "259:1",
     "pci0000:00/0000:00:1d.0/0000:3c:00.0/nvme/nvme1/nvme1n1/nvme1n1p1", true, "0", "", "",
     "pci0000:00/0000:00:1d.0/0000:3c:00.0", kLaunchRemovable},
    {"optical drive", "11:0", "pci0000:00/0000:00:17.0/ata2/host1/target1:0:0/1:0:0:0/block/sr0", false, "1",
     "", "", "", kLaunchOptical},
    {"internal SATA disk", "8:2", "pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/block/sda/sda2",
     true, "0", "pci0000:00/0000:00:17.0", "pci", "", 0},
};

// The drive's mount point, in the tree: the program file must exist for its device and inode to be checked.
std::string MountPoint(const TempTree& tree) {
    return tree.Path("media/user/MY DRIVE");
}

// The device of `machine` in sysfs, as block device `numbers`.
void BuildDevice(const TempTree& tree, const Machine& machine, const std::string& numbers) {
    std::string device = std::string("sys/devices/") + machine.device_path;
    tree.MakeFolder(device);
    std::string disk = machine.partition ? device.substr(0, device.find_last_of('/')) : device;
    if (machine.partition) tree.Write(device + "/partition", "1\n");
    tree.Write(disk + "/removable", std::string(machine.removable) + "\n");
    if (*machine.usb_or_1394_node != '\0') {
        tree.Link(std::string("../../../../bus/") + machine.subsystem,
                  std::string("sys/devices/") + machine.usb_or_1394_node + "/subsystem");
    }
    if (*machine.removable_slot != '\0') {
        tree.Write(std::string("sys/devices/") + machine.removable_slot + "/removable", "removable\n");
    }
    tree.Link(tree.Path(device), "sys/dev/block/" + numbers);
}

// The program on `machine`'s drive (MY DRIVE); a second drive (MY DRIVE2) is block device 8:99.
void BuildMachine(const TempTree& tree, const Machine& machine) {
    BuildDevice(tree, machine, machine.numbers);
    const std::string program = tree.Write("media/user/MY DRIVE/carryvault", "program");
    tree.Link(program, "proc/self/exe");
    tree.MapOwnCode(program);
    const std::string media = tree.Path("media/user");
    tree.Write("proc/self/mountinfo",
               "1 0 259:2 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw\n"
               "60 1 0:55 / " +
                   media +
                   " rw shared:5 - tmpfs tmpfs rw\n"
                   "61 60 " +
                   machine.numbers + " / " + media +
                   "/MY\\040DRIVE rw,nosuid shared:9 - vfat /dev/sdx1 rw\n" + "62 60 8:99 / " + media +
                   "/MY\\040DRIVE2 rw - vfat /dev/sdy1 rw\n");
}

TEST(LaunchLocation, AcceptsRemovableOpticalAndHotPluggableDisksOnly) {
    for (const Machine& machine : kMachines) {
        TempTree tree;
        BuildMachine(tree, machine);
        LaunchLocation location = ClassifyLaunchLocation(tree.Paths(), "", false);
        EXPECT_EQ(location.accepted, machine.expected_flags != 0) << machine.description;
        EXPECT_EQ(location.flags, machine.expected_flags) << machine.description;
        EXPECT_EQ(location.drive_root, MountPoint(tree)) << machine.description;
        EXPECT_FALSE(location.developer_folder) << machine.description;

        // A command-line path never changes an accepted drive; it becomes the root of a refused one.
        LaunchLocation with_path = ClassifyLaunchLocation(tree.Paths(), "/home/user/files", false);
        EXPECT_EQ(with_path.drive_root, machine.expected_flags != 0 ? MountPoint(tree) : "/home/user/files")
            << machine.description;
    }
}

// Started through the dynamic loader, self/exe names the loader on the system disk; the drive is the one
// holding the program file that the running code was mapped from, and without that file there is none.
TEST(LaunchLocation, TheDriveHoldsTheProgramFileNotTheLoader) {
    TempTree tree;
    BuildMachine(tree, kMachines[0]);
    std::filesystem::remove(tree.Path("proc/self/exe"));
    tree.Link("/usr/lib/x86_64-linux-gnu/ld-linux-x86-64.so.2", "proc/self/exe");
    LaunchLocation location = ClassifyLaunchLocation(tree.Paths(), "", false);
    EXPECT_TRUE(location.accepted);
    EXPECT_EQ(location.flags, kLaunchRemovable);
    EXPECT_EQ(location.drive_root, MountPoint(tree));

    std::filesystem::remove(tree.Path("proc/self/maps"));
    location = ClassifyLaunchLocation(tree.Paths(), "", false);
    EXPECT_FALSE(location.accepted);
    EXPECT_EQ(location.drive_root, "");
}

TEST(LaunchLocation, DeveloperOverrideAcceptsAnExistingFolderOnly) {
    TempTree tree;
    BuildMachine(tree, kMachines[std::size(kMachines) - 1]);
    std::string folder = tree.MakeFolder("demo");

    LaunchLocation refused = ClassifyLaunchLocation(tree.Paths(), folder, false);
    EXPECT_FALSE(refused.accepted);
    LaunchLocation developer = ClassifyLaunchLocation(tree.Paths(), folder, true);
    EXPECT_TRUE(developer.accepted);
    EXPECT_TRUE(developer.developer_folder);
    EXPECT_EQ(developer.flags, 0u);
    EXPECT_EQ(developer.drive_root, std::filesystem::canonical(folder).string());
    EXPECT_FALSE(ClassifyLaunchLocation(tree.Paths(), tree.Path("missing"), true).accepted);
    EXPECT_FALSE(ClassifyLaunchLocation(tree.Paths(), "", true).accepted);
}

// A file opened from a file manager is shown on the drive holding it, judged as the program's drive is: the
// program on the system disk opens a file of a USB stick; a file on a fixed disk is refused, its folder the
// drive only through the developer override.
TEST(LaunchLocation, AFileIsShownOnTheDriveHoldingIt) {
    TempTree tree;
    BuildMachine(tree, kMachines[std::size(kMachines) - 1]);
    BuildDevice(tree, kMachines[1], "8:99");
    const std::string file = tree.Write("media/user/MY DRIVE2/docs/report.pdf", "encrypted");
    const LaunchLocation location = ClassifyLaunchLocation(tree.Paths(), file, false);
    EXPECT_TRUE(location.accepted);
    EXPECT_EQ(location.flags, kLaunchRemovable);
    EXPECT_EQ(location.drive_root, tree.Path("media/user/MY DRIVE2"));

    const std::string fixed = tree.Write("media/user/MY DRIVE/docs/notes.txt", "encrypted");
    EXPECT_FALSE(ClassifyLaunchLocation(tree.Paths(), fixed, false).accepted);
    const LaunchLocation developer = ClassifyLaunchLocation(tree.Paths(), fixed, true);
    EXPECT_TRUE(developer.accepted);
    EXPECT_TRUE(developer.developer_folder);
    EXPECT_EQ(developer.drive_root,
              std::filesystem::canonical(tree.Path("media/user/MY DRIVE/docs")).string());
}

TEST(LaunchLocation, UnknownProgramPathIsRefusedWithoutARoot) {
    TempTree tree;
    LaunchLocation location = ClassifyLaunchLocation(tree.Paths(), "/home/user", false);
    EXPECT_FALSE(location.accepted);
    EXPECT_EQ(location.drive_root, "");
}

TEST(DriverSidePath, IsTheMountSourceFollowedByThePathInside) {
    TempTree tree;
    BuildMachine(tree, kMachines[0]);
    tree.Write("proc/self/mountinfo",
               "1 0 259:2 / / rw - ext4 /dev/nvme0n1p2 rw\n"
               "61 1 8:17 / /media/user/STICK rw - vfat /dev/sdb1 rw\n"
               "62 1 8:18 / /media/user/STICK2 rw - vfat /dev/sdb2 rw\n"
               "63 1 259:2 /srv/share /mnt/bound rw - ext4 /dev/nvme0n1p2 rw\n"
               "64 1 0:60 / /mnt/net rw - nfs4 server:/export rw\n");
    struct Case {
        const char* path;
        uint32_t flags;
        const char* expected;
    };
    const Case cases[] = {
        {"/media/user/STICK/docs/a.txt", 0, "/dev/sdb1/docs/a.txt"},
        {"/media/user/STICK2/a.txt", 0, "/dev/sdb2/a.txt"},  // a mount point that extends another's name
        {"/media/user/STICK", 0, "/dev/sdb1"},
        {"/media/user/STICK", kDriverPathTrailingSlash, "/dev/sdb1/"},
        {"/media/user/STICK/docs", kDriverPathTrailingSlash, "/dev/sdb1/docs/"},
        {"/media/user/STICK/docs/", kDriverPathTrailingSlash, "/dev/sdb1/docs/"},
        {"/media/user/STICK/docs", kDriverPathFolderSettings, "/dev/sdb1/docs/NUVFS.INI"},
        {"/media/user/STICK/docs/", kDriverPathFolderSettings, "/dev/sdb1/docs/NUVFS.INI"},
        {"/media/user/STICK/docs", kDriverPathFolderSettings | kDriverPathTrailingSlash,
         "/dev/sdb1/docs/NUVFS.INI"},
        {"/mnt/bound/x", 0, "/dev/nvme0n1p2/srv/share/x"},  // a bind mount carries its folder
        {"/mnt/net/y", 0, "server:/export/y"},
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_EQ(DriverSidePath(tree.Paths(), c.path, c.flags, out), kTkOk) << c.path;
        EXPECT_EQ(out, c.expected) << c.path << " flags " << c.flags;
    }
    std::string out = "stale";
    EXPECT_EQ(DriverSidePath(tree.Paths(), "", 0, out), kTkBadArgument);
    EXPECT_EQ(DriverSidePath(tree.Paths(), "docs/a.txt", 0, out), kTkBadArgument);
    EXPECT_EQ(out, "");
    TempTree empty;
    EXPECT_EQ(DriverSidePath(empty.Paths(), "/media/user/STICK/a", 0, out), kTkNoSuchItem);
}

}  // namespace
