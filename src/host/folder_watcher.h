#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <unordered_map>

#include "crypto/status.h"
#include "host/refresh_throttle.h"
#include "host/stoppable_thread.h"

// Keeps the views of a drive current: watches every folder of the drive's tree for names that appear,
// disappear or move (not for content writes), and asks for a refresh through a callback as RefreshThrottle
// decides. Folders that appear are watched as they come; symbolic links are never followed.
class FolderWatcher {
  public:
    // `on_refresh` runs on the watcher's thread; it must be quick, must not throw and must not call Stop.
    explicit FolderWatcher(std::function<void()> on_refresh, SteadyClock clock = SteadyNow);
    ~FolderWatcher() { Stop(); }
    FolderWatcher(const FolderWatcher&) = delete;
    FolderWatcher& operator=(const FolderWatcher&) = delete;

    // Watches `root` and every folder below it, then waits for changes on its own thread at low priority.
    // Returns once every folder is watched. kTkOk when it runs, also when it already ran (one watcher at a
    // time); otherwise the status of the failure (no inotify instance, `root` missing, not a folder or a
    // link) and nothing runs: the views are then refreshed only on request.
    [[nodiscard]] TkStatus Start(const std::string& root);

    // Ends the watcher at once and waits for its thread.
    void Stop();

    [[nodiscard]] bool Running() const { return thread_.Running(); }

    // Set at every change since the last Start.
    [[nodiscard]] bool FolderChanged() const { return folder_changed_.load(); }

  private:
    void Run(int stop_fd);
    // Reads the queued events; true when a watched name changed.
    bool ReadEvents(bool& unseen_entries);
    // Watches `top` and the folders below it, recording them in `watches`. True when a folder newly watched
    // already held entries (they may have come before its watch did).
    bool WatchTree(const std::string& top, std::unordered_map<int, std::string>& watches);
    // Rebuilds the watch list from the root after folders moved or events were lost.
    void Resync();

    std::function<void()> on_refresh_;
    SteadyClock clock_;
    std::string root_;
    int inotify_fd_ = -1;
    std::unordered_map<int, std::string> watches_;  // watch descriptor -> folder path; the thread's alone
    std::atomic<bool> folder_changed_{false};
    StoppableThread thread_;
};
