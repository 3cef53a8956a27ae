#include "host/volume_label.h"

#include <gtest/gtest.h>

#include "temp_tree.h"

namespace {

// A USB stick (8:17) mounted at /media/user/STICK, and a tmpfs without a block device.
constexpr char kMounts[] =
    "1 0 259:2 / / rw - ext4 /dev/nvme0n1p2 rw\n"
    "70 1 8:17 / /media/user/STICK rw - vfat /dev/sdb1 rw\n"
    "80 1 0:55 / /run/user rw - tmpfs tmpfs rw\n";

TEST(VolumeLabel, ComesFromTheDeviceManagersRecordOfTheDrivesDevice) {
    TempTree tree;
    tree.Write("proc/self/mountinfo", kMounts);
    tree.Write("run/udev/data/b8:17",
               "S:disk/by-label/My\\x20Stick\nE:ID_FS_TYPE=vfat\n"
               "E:ID_FS_LABEL=My_Stick\nE:ID_FS_LABEL_ENC=My\\x20Stick\\x07\n");
    EXPECT_EQ(VolumeLabel(tree.Paths(), "/media/user/STICK"), "My Stick ");
    EXPECT_EQ(VolumeLabel(tree.Paths(), "/media/user/STICK/folder"), "My Stick ");
}

TEST(VolumeLabel, IsEmptyWithoutALabelOrADevice) {
    TempTree tree;
    tree.Write("proc/self/mountinfo", kMounts);
    tree.Write("run/udev/data/b259:2", "E:ID_FS_TYPE=ext4\n");
    EXPECT_EQ(VolumeLabel(tree.Paths(), "/home"), "");              // a record without a label
    EXPECT_EQ(VolumeLabel(tree.Paths(), "/media/user/STICK"), "");  // no record at all
    EXPECT_EQ(VolumeLabel(tree.Paths(), "/run/user/1000"), "");     // no block device
}

}  // namespace
