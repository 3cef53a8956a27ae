#include "host/own_program.h"

#include <gtest/gtest.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host/text_file.h"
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

TEST(OwnProgram, TheLineHoldingTheAddressNamesTheFileAndItsIdentity) {
    struct Case {
        uintptr_t address;
        const char* name;  // null: no file mapping holds the address
        unsigned major, minor;
        ino_t inode;
    };
    const Case cases[] = {
        {0x55d0c0001000, "/media/user/MY DRIVE/cvault", 8, 0x11, 1234},  // first byte of the code
        {0x55d0c00fffff, "/media/user/MY DRIVE/cvault", 8, 0x11, 1234},  // last byte
        {0x55d0c0100000, "/media/user/MY DRIVE/cvault", 8, 0x11, 1234},  // the next mapping of the same file
        {0x7f0000000010, "/usr/lib/x86_64-linux-gnu/ld-linux-x86-64.so.2", 0x103, 2, 99},  // hex numbers
        {0x7f0000300800, "/media/user/OLD/libx.so (deleted)", 8, 0x11, 1235},  // as written: FindMappedFile
        {0x7f0000400000, "/media/user/a\\012b", 8, 0x11, 1236},                // decides what they name
        {0x7f0000020000, nullptr, 0, 0, 0},                                    // just past the loader
        {0x55d0c1000100, nullptr, 0, 0, 0},                                    // a pseudo-file
        {0x7f0000180000, nullptr, 0, 0, 0},                                    // anonymous
        {0x7ffc00000000, nullptr, 0, 0, 0},
        {0x1000, nullptr, 0, 0, 0},
        {UINTPTR_MAX, nullptr, 0, 0, 0},
    };
    for (const Case& c : cases) {
        MappedFile mapping;
        ASSERT_EQ(MappingAt(kMaps, c.address, mapping), c.name != nullptr) << std::hex << c.address;
        if (c.name == nullptr) continue;
        EXPECT_EQ(mapping.name, c.name) << std::hex << c.address;
        EXPECT_EQ(mapping.device, makedev(c.major, c.minor)) << std::hex << c.address;
        EXPECT_EQ(mapping.inode, c.inode) << std::hex << c.address;
    }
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
    MappedFile mapping;
    EXPECT_FALSE(MappingAt(garbage, 0x55d0c0002000, mapping));
    ASSERT_TRUE(MappingAt(garbage + kMaps, 0x55d0c0002000, mapping));
    EXPECT_EQ(mapping.name, "/media/user/MY DRIVE/cvault");
    EXPECT_FALSE(MappingAt("", 0x55d0c0002000, mapping));
    // Device numbers beyond 32 bits are no device.
    EXPECT_FALSE(MappingAt("55d0c0001000-55d0c0100000 r-xp 00001000 100000000:11 1 /fake/major\n",
                           0x55d0c0002000, mapping));
}

// The mapping of a file in the tree, named as the kernel writes it, with `identity`'s device and inode.
MappedFile MappingOf(const std::string& written, const std::string& identity) {
    struct stat info {};
    EXPECT_EQ(stat(identity.c_str(), &info), 0) << identity;
    return {written, info.st_dev, info.st_ino};
}

// A name holding "\012" may mean a line break or those four characters, and a name ending in " (deleted)"
// may be the kernel's mark or the name itself: only the file with the mapping's device and inode is taken.
TEST(OwnProgram, TheMappedFileIsTheOneWithItsDeviceAndInode) {
    TempTree tree;
    const std::string plain = tree.Write("drive/cvault", "program");
    const std::string lineBreak = tree.Write("a\nb/cvault", "program");
    const std::string literal = tree.Write("c\\012d/cvault", "program");
    const std::string both = tree.Write("e\\012f\ng/cvault", "program");
    const std::string named = tree.Write("drive/cvault (deleted)", "program");
    tree.Write("x\\012y/cvault", "another program");  // the escape's literal reading, not the mapped file
    const std::string real = tree.Write("x\ny/cvault", "program");
    const std::string gone = tree.Write("drive/old", "program");
    const MappedFile unlinked = MappingOf(gone + " (deleted)", gone);
    std::filesystem::rename(tree.Write("drive/new", "a new file under the old name"), gone);
    struct Case {
        const char* what;
        MappedFile mapping;
        std::string expected;  // empty: not found
    };
    const Case cases[] = {
        {"a plain name", MappingOf(plain, plain), plain},
        {"a line break", MappingOf(tree.Root() + "/a\\012b/cvault", lineBreak), lineBreak},
        {"a literal \\012", MappingOf(literal, literal), literal},
        {"one of each", MappingOf(tree.Root() + "/e\\012f\\012g/cvault", both), both},
        {"a name ending in (deleted)", MappingOf(named, named), named},
        {"the escape's other reading is another file", MappingOf(tree.Root() + "/x\\012y/cvault", real),
         real},
        {"unlinked since mapped, its name taken", unlinked, ""},
        {"another inode", {plain, MappingOf(plain, plain).device, MappingOf(plain, plain).inode + 1}, ""},
        {"another device", {plain, MappingOf(plain, plain).device + 1, MappingOf(plain, plain).inode}, ""},
        {"a folder", MappingOf(tree.Root() + "/drive", tree.Root() + "/drive"), ""},
        {"missing", {tree.Root() + "/missing", 1, 1}, ""},
    };
    for (const Case& c : cases) {
        std::string path;
        EXPECT_EQ(FindMappedFile(c.mapping, {}, path), !c.expected.empty()) << c.what;
        if (!c.expected.empty()) {
            EXPECT_EQ(path, c.expected) << c.what;
        }
    }
}

// btrfs gives stat a device of each subvolume, while the map and the mount table name the filesystem's.
TEST(OwnProgram, TheMountTablesDeviceStandsInForStats) {
    TempTree tree;
    const std::string program = tree.Write("subvolume/cvault", "program");
    MappedFile mapping = MappingOf(program, program);
    mapping.device = makedev(0, 34);
    std::string path;
    EXPECT_FALSE(FindMappedFile(mapping, {}, path));
    const std::vector<MountEntry> mounts = {{0, 30, "/", "/", "/dev/vda"},
                                            {0, 34, "/", tree.Root(), "/dev/sdb1"}};
    ASSERT_TRUE(FindMappedFile(mapping, mounts, path));
    EXPECT_EQ(path, program);
    const std::vector<MountEntry> elsewhere = {{0, 34, "/", tree.Root() + "/other", "/dev/sdb1"},
                                               {0, 30, "/", "/", "/dev/vda"}};
    EXPECT_FALSE(FindMappedFile(mapping, elsewhere, path));
}

// Never the loader for the program: self/exe, which names the loader under the launcher, is not a fallback,
// and a program whose code lies in the loader's file is refused; each refusal names the file and the cause.
TEST(OwnProgram, IsTheMappedFileOrNothing) {
    TempTree tree;
    tree.Link("/usr/lib/x86_64-linux-gnu/ld-linux-x86-64.so.2", "proc/self/exe");
    std::string file;
    std::string error;
    EXPECT_FALSE(OwnProgramFile(tree.Paths(), file, error));  // no maps at all
    EXPECT_EQ(error,
              tree.Path("proc/self/maps") +
                  ": cannot be read (No such file or directory), so the program's own file is unknown");

    const std::string program = tree.Write("media/MY\nDRIVE/carryvault", "program");
    tree.MapOwnCode(program);
    ASSERT_TRUE(OwnProgramFile(tree.Paths(), file, error)) << error;
    EXPECT_EQ(file, program);

    // Replaced since the start (another inode under its name), then gone: the name is not taken.
    std::filesystem::rename(tree.Write("media/new", "another program"), program);
    EXPECT_FALSE(OwnProgramFile(tree.Paths(), file, error));
    EXPECT_EQ(error,
              tree.Path("media/MY\\012DRIVE/carryvault") +
                  ": the program's own file cannot be found (moved, replaced or deleted since it started)");
    tree.MapOwnCode(tree.Path("media/carryvault (deleted)"));
    EXPECT_FALSE(OwnProgramFile(tree.Paths(), file, error));

    // Maps without the line holding the code.
    tree.Write("proc/self/maps", "10000-20000 r-xp 00000000 08:11 1 /media/user/MY DRIVE/carryvault\n");
    EXPECT_FALSE(OwnProgramFile(tree.Paths(), file, error));
    EXPECT_EQ(error, tree.Path("proc/self/maps") + ": names no file holding the program's code");

    // The code mapped from the loader's own file.
    MappedFile loader;
    std::string maps;
    int ignored = 0;
    ASSERT_TRUE(ReadSmallFile("/proc/self/maps", 16 << 20, maps, ignored));
    ASSERT_TRUE(MappingAt(maps, getauxval(AT_BASE), loader));
    std::string loaderPath;
    ASSERT_TRUE(FindMappedFile(loader, {}, loaderPath));
    tree.MapOwnCode(loaderPath);
    EXPECT_FALSE(OwnProgramFile(tree.Paths(), file, error));
    EXPECT_EQ(error, loaderPath + ": is the dynamic loader, not the program's own file");
}

}  // namespace
