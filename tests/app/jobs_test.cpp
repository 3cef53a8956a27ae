#include "app/conversion/jobs.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "container/replacing_output.h"
#include "container/source_file.h"

namespace {

namespace fs = std::filesystem;

struct Reported {
    std::string path;
    std::string message;
};

std::vector<app::Job> Collect(const std::string& path, std::vector<Reported>& reported) {
    std::vector<app::Job> jobs;
    (void)app::CollectJobs({path}, jobs, [&](const std::string& where, const std::string& message) {
        reported.push_back({where, message});
    });
    return jobs;
}

// A walk lists every folder before what it holds, in name order, and reports the links it meets without
// entering them.
TEST(Jobs, AWalkListsInOrderAndReportsLinksWithoutEnteringThem) {
    TempDir dir;
    fs::create_directories(dir.path() / "tree/b/inner");
    fs::create_directories(dir.path() / "outside");
    WriteFileBytes(dir / "tree/a.txt", {'a'});
    WriteFileBytes(dir / "tree/b/inner/c.txt", {'c'});
    WriteFileBytes(dir / "outside/secret.txt", {'s'});
    fs::create_directory_symlink(dir.path() / "outside", dir.path() / "tree/link");

    std::vector<Reported> reported;
    const std::vector<app::Job> jobs = Collect(dir / "tree", reported);

    std::vector<std::string> relative;
    for (const auto& job : jobs) relative.push_back(job.relative.string() + (job.folder ? "/" : ""));
    EXPECT_EQ(relative,
              (std::vector<std::string>{"tree/a.txt", "tree/b/", "tree/b/inner/", "tree/b/inner/c.txt"}));
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported.front().path, dir / "tree/link");
    EXPECT_EQ(reported.front().message, "is a symbolic link; skipped (links are never followed)");

    // A tree named through a link above it is the user's choice: walked where the link leads.
    fs::create_directory_symlink(dir.path(), dir.path() / "via");
    reported.clear();
    const std::vector<app::Job> named = Collect(dir / "via/tree", reported);
    ASSERT_EQ(named.size(), jobs.size());
    EXPECT_EQ(named.front().relative, "tree/a.txt");
    EXPECT_EQ(named.front().path, dir / "tree/a.txt");
    EXPECT_EQ(reported.size(), 1u);
}

// A folder of the tree swapped for a link after the walk (while the user types a password, say) does not
// lead the conversion out of the tree: the file found in it is not opened through the link, and no output is
// made through it.
TEST(Jobs, AFolderSwappedForALinkAfterTheWalkLeadsNowhere) {
    TempDir dir;
    fs::create_directories(dir.path() / "tree/sub");
    fs::create_directories(dir.path() / "outside");
    WriteFileBytes(dir / "tree/sub/plan.txt", {'p'});
    WriteFileBytes(dir / "outside/plan.txt", {'v', 'i', 'c', 't', 'i', 'm'});
    std::vector<Reported> reported;
    const std::vector<app::Job> jobs = Collect(dir / "tree", reported);
    ASSERT_EQ(jobs.size(), 2u);
    const std::string found = jobs.back().path;
    ASSERT_EQ(found, dir / "tree/sub/plan.txt");

    fs::rename(dir.path() / "tree/sub", dir.path() / "tree/moved");
    fs::create_directory_symlink(dir.path() / "outside", dir.path() / "tree/sub");

    for (const SourceAccess access : {SourceAccess::kRead, SourceAccess::kConvert, SourceAccess::kRewrite}) {
        FileObject file;
        EXPECT_EQ(OpenSourceFile(file, found, access), kTkBadFileRequest);
    }
    PathKind kind = PathKind::kMissing;
    ASSERT_EQ(InspectPath(found, kind), kTkOk);
    EXPECT_EQ(kind, PathKind::kSymbolicLink);
    FileObject source;
    ASSERT_EQ(OpenSourceFile(source, dir / "tree/moved/plan.txt", SourceAccess::kRead), kTkOk);
    ReplacingOutput output;
    EXPECT_EQ(output.Begin(source, OutputTarget(dir / "tree/sub/plan.txt.xml"), OutputBits::kAsSource),
              kTkBadFileRequest);
    EXPECT_EQ(ReadFileBytes(dir / "outside/plan.txt"), (std::vector<uint8_t>{'v', 'i', 'c', 't', 'i', 'm'}));
    size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path() / "outside")) ++entries;
    EXPECT_EQ(entries, 1u) << "nothing was created through the link";
}

}  // namespace
