#include "host/own_program.h"

#include <gtest/gtest.h>

#include "temp_tree.h"

namespace {

// A process started through the loader from a stick, as the kernel lists it: the program's pages, the loader,
// anonymous memory, a library replaced since it was mapped, a name holding an escaped line break.
constexpr char kMaps[] =
    "55d0c0000000-55d0c0001000 r--p 00000000 08:11 1234                       /media/user/MY DRIVE/cvault\n"
    "55d0c0001000-55d0c0100000 r-xp 00001000 08:11 1234                       /media/user/MY DRIVE/cvault\n"
    "55d0c0100000-55d0c0101000 rw-p 00100000 08:11 1234                       /media/user/MY DRIVE/cvault\n"
    "55d0c1000000-55d0c1021000 rw-p 00000000 00:00 0                          [heap]\n"
    "7f0000000000-7f0000020000 r-xp 00000000 103:02 99                        "
    "/usr/lib/x86_64-linux-gnu/ld-linux-x86-64.so.2\n"
    "7f0000100000-7f0000200000 rw-p 00000000 00:00 0 \n"
    "7f0000300000-7f0000301000 r-xp 00000000 08:11 1235                       /media/user/OLD/libx.so "
    "(deleted)\n"
    "7f0000400000-7f0000401000 r-xp 00000000 08:11 1236                       /media/user/a\\012b\n"
    "7ffc00000000-7ffc00021000 rw-p 00000000 00:00 0                          [stack]";

TEST(OwnProgram, TheLineHoldingTheAddressNamesTheFile) {
    struct Case {
        uintptr_t address;
        const char* expected;
    };
    const Case cases[] = {
        {0x55d0c0001000, "/media/user/MY DRIVE/cvault"},  // first byte of the code
        {0x55d0c00fffff, "/media/user/MY DRIVE/cvault"},  // last byte
        {0x55d0c0100000, "/media/user/MY DRIVE/cvault"},  // the next mapping of the same file
        {0x7f0000000010, "/usr/lib/x86_64-linux-gnu/ld-linux-x86-64.so.2"},
        {0x7f0000020000, ""},  // just past the loader: nothing mapped there
        {0x55d0c1000100, ""},  // a pseudo-file
        {0x7f0000180000, ""},  // anonymous
        {0x7f0000300800, ""},  // deleted since it was mapped
        {0x7f0000400000, ""},  // a line break or a literal "\012" in the name: which is unknown
        {0x7ffc00000000, ""},
        {0x1000, ""},
        {UINTPTR_MAX, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MappedFileAt(kMaps, c.address), c.expected) << std::hex << c.address;
}

TEST(OwnProgram, MalformedLinesAreSkipped) {
    // Each would hold 0x55d0c0002000 and name a file if read leniently.
    const std::string garbage =
        "55d0c0001000-55d0c0100000 r-xp 00001000 08:11 /fake/no-inode\n"
        "55d0c0100000-55d0c0001000 r-xp 00001000 08:11 1 /fake/reversed\n"
        "55d0c0001000-55d0c0001000 r-xp 00001000 08:11 1 /fake/empty\n"
        "55D0C0001000-55D0C0100000 r-xp 00001000 08:11 1 /fake/upper-case\n"
        "-55d0c0100000 r-xp 00001000 08:11 1 /fake/no-start\n"
        "55d0c0001000 r-xp 00001000 08:11 1 /fake/no-end\n"
        "55d0c0001000-155d0c0100000000000 r-xp 00001000 08:11 1 /fake/too-long\n"
        "55d0c0001000-55d0c0100000 rwxq 00001000 08:11 1 /fake/permissions\n"
        "55d0c0001000-55d0c0100000 r-x 00001000 08:11 1 /fake/short-permissions\n"
        "55d0c0001000-55d0c0100000 r-xp 0000100g 08:11 1 /fake/offset\n"
        "55d0c0001000-55d0c0100000 r-xp 00001000 0811 1 /fake/device\n"
        "55d0c0001000-55d0c0100000 r-xp 00001000 08: 1 /fake/minor\n"
        "55d0c0001000-55d0c0100000 r-xp 00001000 08:11 1x /fake/inode\n"
        "55d0c0001000-55d0c0100000  r-xp 00001000 08:11 1 /fake/two-blanks\n"
        "55d0c0001000-55d0c01\n"
        "\n" +
        std::string(8, '\0') + "\n";
    EXPECT_EQ(MappedFileAt(garbage, 0x55d0c0002000), "");
    EXPECT_EQ(MappedFileAt(garbage + kMaps, 0x55d0c0002000), "/media/user/MY DRIVE/cvault");
    EXPECT_EQ(MappedFileAt("", 0x55d0c0002000), "");
}

TEST(OwnProgram, IsTheMappedFileElseSelfExe) {
    TempTree tree;
    const std::string exe = tree.Path("proc/self/exe");
    EXPECT_EQ(OwnProgramFile(tree.Paths()), exe);  // no maps at all

    tree.MapOwnCode("/media/user/MY DRIVE/carryvault");
    EXPECT_EQ(OwnProgramFile(tree.Paths()), "/media/user/MY DRIVE/carryvault");

    // Replaced since the start: self/exe still opens what a direct start mapped.
    tree.MapOwnCode("/media/user/MY DRIVE/carryvault (deleted)");
    EXPECT_EQ(OwnProgramFile(tree.Paths()), exe);

    // Maps without the line holding the code.
    tree.Write("proc/self/maps", "10000-20000 r-xp 00000000 08:11 1 /media/user/MY DRIVE/carryvault\n");
    EXPECT_EQ(OwnProgramFile(tree.Paths()), exe);
}

}  // namespace
