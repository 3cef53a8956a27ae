/*
 * Tests which paths app::IsProgramFile and app::ProgramFiles count as the running program's own.
 * Inside an issued bundle laid out in a temporary directory, the program, its folder, library,
 * plugin, launcher and read-me all count. A hard link to the program counts, but a symbolic link
 * to it does not. Outside a bundle only the program file itself counts, and
 * ProgramFiles::IsProgram matches a device and inode pair taken from stat.
 */
#include "app/run/program_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/issued_layout.h"
#include "common/temp_dir.h"

namespace {

namespace fs = std::filesystem;

struct Case {
    std::string path;
    bool own;
};

// Each path is checked on its own, and any failure is tagged with that path.
void ExpectOwn(const std::string& program, const std::vector<Case>& cases) {
    for (const Case& c : cases) EXPECT_EQ(app::IsProgramFile(program, c.path), c.own) << c.path;
}

TEST(ProgramFiles, AnIssuedBundleIsOwnedWholeByAnyName) {
    TempDir drive;
    const IssuedLayout bundle(drive.path().string());
    // Both links are made after the bundle exists, so they point at the real program file.
    fs::create_hard_link(bundle.program, drive / "other-name");
    fs::create_symlink(bundle.program, drive / "link-to-program");
    std::ofstream(drive / "notes.txt") << "the user's";
    ExpectOwn(bundle.program, {
                                  {bundle.program, true},
                                  {drive / "other-name", true},  // a hard link is the same file
                                  {bundle.folder, true},
                                  {bundle.folder + "/", true},
                                  {bundle.library, true},
                                  {bundle.plugin, true},
                                  {bundle.folder + "/lib/../plugins", true},
                                  {bundle.launcher, true},
                                  {bundle.readMe, true},
                                  {drive / "link-to-program", false},  // the link, not what it leads to
                                  {drive / "notes.txt", false},
                                  {drive.path().string(), false},
                                  {drive / "missing", false},
                                  {"", false},
                              });
}

TEST(ProgramFiles, OutsideABundleOnlyTheProgramItselfIsOwned) {
    TempDir folder;
    const std::string program = folder / "carryvault";
    std::ofstream(program) << "program";
    std::ofstream(folder / "carryvault.sh") << "a launcher, but no bundle";
    // "copy" has the program's bytes but is a separate file, so it is not owned: the tests show
    // that ownership does not follow content.
    std::ofstream(folder / "copy") << "program";
    ExpectOwn(program, {{program, true}, {folder / "carryvault.sh", false}, {folder / "copy", false}});
    // A program that cannot be read owns nothing.
    ExpectOwn(folder / "missing", {{program, false}, {folder / "missing", false}});
}

TEST(ProgramFiles, IsProgramNamesTheRunningFileOnly) {
    TempDir drive;
    const IssuedLayout bundle(drive.path().string());
    const app::ProgramFiles own(bundle.program);
    ASSERT_TRUE(own.Known());
    struct stat program {
    }, launcher{};
    ASSERT_EQ(stat(bundle.program.c_str(), &program), 0);
    ASSERT_EQ(stat(bundle.launcher.c_str(), &launcher), 0);
    EXPECT_TRUE(own.IsProgram(program.st_dev, program.st_ino));
    EXPECT_FALSE(own.IsProgram(launcher.st_dev, launcher.st_ino));
    // A ProgramFiles built from a missing path matches no device and inode pair, not even the real
    // program's.
    EXPECT_FALSE(app::ProgramFiles(drive / "missing").IsProgram(program.st_dev, program.st_ino));
}

}  // namespace
