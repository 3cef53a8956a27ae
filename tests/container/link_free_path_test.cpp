#include "container/link_free_path.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "common/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// A tree with a real folder, a file in it, and links to both, at the end of a path and in its middle:
//   real/file, link-to-real -> real, real/link-to-file -> file, elsewhere/secret
class LinkFreePath : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(dir.path() / "real");
        fs::create_directories(dir.path() / "elsewhere");
        WriteFileBytes(dir / "real/file", {'f'});
        WriteFileBytes(dir / "elsewhere/secret", {'s'});
        fs::create_directory_symlink(dir.path() / "real", dir.path() / "link-to-real");
        fs::create_symlink("file", dir.path() / "real/link-to-file");
    }
    TempDir dir;
};

// Both ways of opening (openat2, and the component walk of kernels without it) open a path free of links and
// refuse one with a link anywhere, with ELOOP.
TEST_F(LinkFreePath, ALinkAnywhereInThePathIsRefused) {
    using Open = int (*)(int, const std::string&, int, mode_t);
    const Open opens[] = {&OpenWithoutLinks, &OpenWithoutLinksByComponents};
    const struct {
        std::string path;
        bool opens;
    } cases[] = {
        {dir / "real/file", true},          {dir / "real/./file", true},   {dir / "link-to-real/file", false},
        {dir / "real/link-to-file", false}, {dir / "link-to-real", false},
    };
    for (const Open open : opens) {
        for (const auto& c : cases) {
            errno = 0;
            const int fd = open(AT_FDCWD, c.path, O_RDONLY, 0);
            EXPECT_EQ(fd >= 0, c.opens) << c.path;
            if (fd >= 0) close(fd);
            if (!c.opens) {
                EXPECT_EQ(errno, ELOOP) << c.path;
            }
        }
        // A relative path starts from the given folder.
        const int base = ::open(dir.path().c_str(), O_PATH | O_DIRECTORY);
        const int relative = open(base, "real/file", O_RDONLY, 0);
        EXPECT_GE(relative, 0);
        if (relative >= 0) close(relative);
        EXPECT_LT(open(base, "link-to-real/file", O_RDONLY, 0), 0);
        close(base);
    }
}

// A link as the last component is described as itself; a link above it is refused.
TEST_F(LinkFreePath, StatDescribesALastLinkAndRefusesOneAbove) {
    struct stat info {};
    ASSERT_EQ(StatWithoutLinks(dir / "real/link-to-file", info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    errno = 0;
    EXPECT_NE(StatWithoutLinks(dir / "link-to-real/file", info), 0);
    EXPECT_EQ(errno, ELOOP);
}

// The folders of an output tree are made beneath its root without going through a link planted in it; the
// root itself is what the user named, links above its last component resolved.
TEST_F(LinkFreePath, FoldersAreMadeBeneathTheRootAndNeverThroughALink) {
    fs::create_directory_symlink(dir.path() / "elsewhere", dir.path() / "real/planted");
    EXPECT_EQ(MakeFoldersBeneath(dir / "real", "a/b/c", 0700), 0);
    EXPECT_TRUE(fs::is_directory(dir.path() / "real/a/b/c"));
    errno = 0;
    EXPECT_NE(MakeFoldersBeneath(dir / "real", "planted/new", 0700), 0);
    EXPECT_EQ(errno, ELOOP);
    EXPECT_FALSE(fs::exists(dir.path() / "elsewhere/new"));
    EXPECT_NE(MakeFoldersBeneath(dir / "real", "../escaped", 0700), 0);
    EXPECT_FALSE(fs::exists(dir.path() / "escaped"));

    EXPECT_EQ(ResolveNamedPath(dir / "link-to-real/file"), dir / "real/file");
    EXPECT_EQ(ResolveNamedPath(dir / "real/file"), dir / "real/file")
        << "a path free of links is kept as written";
    EXPECT_EQ(ResolveNamedPath(dir / "real/link-to-file"), dir / "real/link-to-file")
        << "its last link stays";
}

}  // namespace
