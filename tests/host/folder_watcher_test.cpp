#include "host/folder_watcher.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>

#include "common/temp_dir.h"

namespace {

using namespace std::chrono_literals;

// Generous: the machine may be busy with builds; no test relies on how fast a refresh comes.
constexpr auto kPatience = 15s;
// Long enough for a refresh that should not come to have come (a quiet refresh is due one second after a
// change).
constexpr auto kSettle = 1500ms;

// Counts the refreshes the watcher asks for.
class Refreshes {
  public:
    std::function<void()> Callback() {
        return [this] {
            std::lock_guard lock(mutex_);
            ++count_;
            changed_.notify_all();
        };
    }
    // Waits until at least `count` refreshes came; false after kPatience.
    bool AwaitAtLeast(int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kPatience, [&] { return count_ >= count; });
    }
    int Count() {
        std::lock_guard lock(mutex_);
        return count_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int count_ = 0;
};

void Touch(const std::string& path) {
    std::ofstream(path) << "x";
}

// Runs `work`, and ends the whole test program if it has not returned within kPatience, so that a watcher
// that cannot be stopped fails the run instead of hanging it.
void FinishesInTime(const std::function<void()>& work, const char* what) {
    std::packaged_task<void()> task(work);
    std::future<void> done = task.get_future();
    std::thread runner(std::move(task));
    if (done.wait_for(kPatience) != std::future_status::ready) {
        std::fprintf(stderr, "%s did not return\n", what);
        std::_Exit(1);
    }
    runner.join();
}

TEST(FolderWatcher, ABurstOfCreationsRefreshesAtItsStartAndOnceAfterIt) {
    TempDir drive;
    Refreshes refreshes;
    FolderWatcher watcher(refreshes.Callback());
    ASSERT_EQ(watcher.Start(drive.path()), kTkOk);
    EXPECT_FALSE(watcher.FolderChanged());

    // The first creation is awaited before the other 49 come, so that the watcher sees the burst as a first
    // change and later ones however the system batches the events.
    Touch(drive / "file0");
    ASSERT_TRUE(refreshes.AwaitAtLeast(1));
    for (int i = 1; i < 50; ++i) Touch(drive / ("file" + std::to_string(i)));
    ASSERT_TRUE(refreshes.AwaitAtLeast(2));
    EXPECT_TRUE(watcher.FolderChanged());

    // Content written to files that exist changes no name: no refresh.
    for (int i = 0; i < 50; i += 7)
        std::ofstream(drive / ("file" + std::to_string(i)), std::ios::app) << "more";
    std::this_thread::sleep_for(kSettle);
    EXPECT_EQ(refreshes.Count(), 2);
    FinishesInTime([&] { watcher.Stop(); }, "Stop");
    EXPECT_FALSE(watcher.Running());
}

TEST(FolderWatcher, WatchesFoldersBelowTheRootAndThoseThatAppear) {
    TempDir drive;
    std::filesystem::create_directories(drive / "a/b/c");
    Refreshes refreshes;
    FolderWatcher watcher(refreshes.Callback());
    ASSERT_EQ(watcher.Start(drive.path()), kTkOk);

    // Each step's refresh comes only when the watcher saw the step's change.
    Touch(drive / "a/b/c/existing-folder");
    ASSERT_TRUE(refreshes.AwaitAtLeast(1));
    std::filesystem::create_directory(drive / "new");  // shown by the quiet refresh a second later
    ASSERT_TRUE(refreshes.AwaitAtLeast(2));
    std::filesystem::create_directory(drive / "new/deeper");  // seen through the watch "new" got
    ASSERT_TRUE(refreshes.AwaitAtLeast(3));
    Touch(drive / "new/deeper/file");  // seen through the watch "deeper" got
    ASSERT_TRUE(refreshes.AwaitAtLeast(4));

    // A folder moved in from outside the tree, with a folder of its own, is watched too.
    TempDir outside;
    std::filesystem::create_directories(outside / "moved/inner");
    std::filesystem::rename(outside / "moved", drive / "moved");
    ASSERT_TRUE(refreshes.AwaitAtLeast(5));
    Touch(drive / "moved/inner/file");
    ASSERT_TRUE(refreshes.AwaitAtLeast(6));
}

TEST(FolderWatcher, FollowsNoLink) {
    TempDir drive;
    TempDir outside;
    std::filesystem::create_directory(outside / "folder");
    std::filesystem::create_directory_symlink(outside.path(), drive / "link");
    std::filesystem::create_directory_symlink(outside / "folder", drive / "link-to-folder");
    Refreshes refreshes;
    FolderWatcher watcher(refreshes.Callback());
    ASSERT_EQ(watcher.Start(drive.path()), kTkOk);

    Touch(outside / "file");
    Touch(outside / "folder/file");
    std::this_thread::sleep_for(kSettle);
    EXPECT_EQ(refreshes.Count(), 0);
    EXPECT_FALSE(watcher.FolderChanged());
}

TEST(FolderWatcher, RunsOnceAndStartsAgainAfterAStop) {
    TempDir drive;
    Refreshes refreshes;
    FolderWatcher watcher(refreshes.Callback());
    ASSERT_EQ(watcher.Start(drive.path()), kTkOk);
    EXPECT_EQ(watcher.Start(drive.path()), kTkOk);  // already running: nothing more starts
    EXPECT_TRUE(watcher.Running());
    FinishesInTime([&] { watcher.Stop(); }, "Stop");
    EXPECT_FALSE(watcher.Running());

    Touch(drive / "unwatched");  // made while stopped: never reported
    ASSERT_EQ(watcher.Start(drive.path()), kTkOk);
    Touch(drive / "watched");
    ASSERT_TRUE(refreshes.AwaitAtLeast(1));
    std::this_thread::sleep_for(kSettle);
    EXPECT_EQ(refreshes.Count(), 1);
}

TEST(FolderWatcher, AStartThatCannotWatchSaysWhyAndRunsNothing) {
    TempDir drive;
    std::filesystem::create_directory(drive / "folder");
    std::filesystem::create_directory_symlink(drive / "folder", drive / "link");
    Touch(drive / "file");
    FolderWatcher watcher([] {});
    const struct {
        const char* root;
        TkStatus status;
    } kCases[] = {
        {"missing", kTkNoSuchFile},
        {"file", kTkNoSuchFile},  // not a folder
        {"link", kTkNoSuchFile},  // a link, even to a folder
    };
    for (const auto& row : kCases) {
        SCOPED_TRACE(row.root);
        EXPECT_EQ(watcher.Start(drive / row.root), row.status);
        EXPECT_FALSE(watcher.Running());
    }

    // Without a descriptor left for an inotify instance the watcher does not start (in a child, whose
    // descriptor limit the test may lower).
    int result = RunInChild([&] {
        const rlimit none{0, 0};
        if (setrlimit(RLIMIT_NOFILE, &none) != 0) return 2;
        TkStatus status = watcher.Start(drive / "folder");
        return status != kTkOk && !watcher.Running() ? 0 : 1;
    });
    EXPECT_EQ(result, 0);
}

}  // namespace
