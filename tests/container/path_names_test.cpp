/*
 * Tests the path string helpers, each against a table of inputs and expected results: joining a
 * folder and a name, taking a path's last component, trimming trailing separators, and telling a
 * folder apart without following symbolic links.
 */
#include "container/path_names.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// One case: the folder and name passed to JoinPath and the path it must give.
struct TwoWay {
    std::string folder;
    std::string name;
    std::string joined;
};

TEST(PathNames, JoinPathPutsOneSeparatorBetween) {
    // Any run of trailing separators on the folder collapses into the single one put between, a
    // root of "/" or "//" gives "/b" rather than "//b", an empty folder gives the bare name, and
    // spaces and leading dots in the name are kept.
    const TwoWay cases[] = {
        {"/a", "b", "/a/b"}, {"/a/", "b", "/a/b"},    {"/a//", "b", "/a/b"},
        {"/", "b", "/b"},    {"//", "b", "/b"},       {"a", "b", "a/b"},
        {"", "b", "b"},      {"/a", "b c", "/a/b c"}, {"/a", ".x", "/a/.x"},
    };
    for (const TwoWay& c : cases)
        EXPECT_EQ(JoinPath(c.folder, c.name), c.joined) << c.folder << " + " << c.name;
}

TEST(PathNames, NameOfIgnoresTrailingSeparators) {
    // A root or empty path has no name and yields an empty string, while trailing separators are
    // skipped before the last component is taken.
    const std::pair<std::string, std::string> cases[] = {
        {"/a/b", "b"}, {"/a/b/", "b"}, {"/a/b//", "b"}, {"b", "b"},     {"b/", "b"},
        {"/b", "b"},   {"/", ""},      {"", ""},        {"a/.x", ".x"}, {"/a/b\xff", "b\xff"},
    };
    for (const auto& [path, name] : cases) EXPECT_EQ(NameOf(path), name) << path;
}

TEST(PathNames, WithoutTrailingSeparatorsKeepsTheRoot) {
    // Trimming stops at the root, so "/" and "//" both become "/" rather than an empty path.
    const std::pair<std::string, std::string> cases[] = {
        {"/a/", "/a"}, {"/a//", "/a"}, {"/a", "/a"}, {"/", "/"}, {"//", "/"}, {"", ""}, {"a/", "a"},
    };
    for (const auto& [path, trimmed] : cases) EXPECT_EQ(WithoutTrailingSeparators(path), trimmed) << path;
}

TEST(PathNames, IsFolderDoesNotFollowLinks) {
    TempDir dir;
    fs::create_directory(dir.path() / "folder");
    WriteFileBytes(dir / "file", {'f'});
    // The link points at a real folder yet is expected to be false, because IsFolder reports the
    // link itself, while a real folder named with a trailing separator still counts.
    fs::create_directory_symlink(dir.path() / "folder", dir.path() / "link-to-folder");
    const std::pair<std::string, bool> cases[] = {
        {dir / "folder", true},          {dir / "folder/", true},  {dir / "file", false},
        {dir / "link-to-folder", false}, {dir / "missing", false}, {"", false},
    };
    for (const auto& [path, folder] : cases) EXPECT_EQ(IsFolder(path), folder) << path;
}

}  // namespace
