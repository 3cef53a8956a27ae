#include "folder_watcher.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace {

// Names that appear, disappear or move; IN_DONT_FOLLOW and IN_ONLYDIR refuse a link or a non-folder.
constexpr uint32_t kWatchMask =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR | IN_DONT_FOLLOW;
constexpr uint32_t kNameEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;

bool IsDotOrDotDot(const char* name) {
    return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

// The sub-folders of the folder open as `folder_fd` (links excluded), and whether it holds any entry.
std::vector<std::string> SubFolders(int folder_fd, bool& has_entries) {
    std::vector<std::string> names;
    DIR* folder = fdopendir(folder_fd);
    if (folder == nullptr) {
        close(folder_fd);
        return names;
    }
    while (const dirent* entry = readdir(folder)) {
        if (IsDotOrDotDot(entry->d_name)) continue;
        has_entries = true;
        bool is_folder = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) {
            struct stat info {};
            is_folder = fstatat(dirfd(folder), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                        S_ISDIR(info.st_mode);
        }
        if (is_folder) names.emplace_back(entry->d_name);
    }
    closedir(folder);
    return names;
}

int MillisecondsUntil(std::chrono::steady_clock::time_point due, std::chrono::steady_clock::time_point now) {
    if (due <= now) return 0;
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(due - now).count();
    return static_cast<int>(std::min<decltype(wait)>(wait, 60'000));
}

}  // namespace

FolderWatcher::FolderWatcher(std::function<void()> on_refresh, SteadyClock clock)
    : on_refresh_(std::move(on_refresh)), clock_(std::move(clock)) {}

TkStatus FolderWatcher::Start(const std::string& root) {
    if (thread_.Running()) return kTkOk;
    Stop();  // releases what a watcher that ended by itself left
    inotify_fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify_fd_ < 0) return TkStatusFromErrno(errno);
    if (inotify_add_watch(inotify_fd_, root.c_str(), kWatchMask) < 0) {
        TkStatus status = TkStatusFromErrno(errno);
        Stop();
        return status;
    }
    root_ = root;
    folder_changed_.store(false);
    WatchTree(root_, watches_);
    TkStatus status = thread_.Start([this](int stop_fd) { Run(stop_fd); });
    if (status != kTkOk) Stop();
    return status;
}

void FolderWatcher::Stop() {
    thread_.Stop();
    if (inotify_fd_ >= 0) close(inotify_fd_);
    inotify_fd_ = -1;
    watches_.clear();
}

bool FolderWatcher::WatchTree(const std::string& top, std::unordered_map<int, std::string>& watches) {
    bool unseen_entries = false;
    std::vector<std::string> pending{top};
    while (!pending.empty()) {
        std::string folder = std::move(pending.back());
        pending.pop_back();
        // The watch comes first: an entry made after it gives an event, one made before shows in the listing.
        int watch = inotify_add_watch(inotify_fd_, folder.c_str(), kWatchMask);
        if (watch < 0) continue;  // gone again, a link, or no watch left: the rest is still watched
        // The same folder reached twice (a bind mount inside the tree) is walked once.
        if (!watches.emplace(watch, folder).second) continue;
        int folder_fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (folder_fd < 0) continue;
        bool has_entries = false;
        for (const std::string& name : SubFolders(folder_fd, has_entries))
            pending.push_back(folder + "/" + name);
        unseen_entries = unseen_entries || has_entries;
    }
    return unseen_entries;
}

void FolderWatcher::Resync() {
    std::unordered_map<int, std::string> current;
    WatchTree(root_, current);
    for (const auto& [watch, path] : watches_) {
        if (!current.contains(watch)) inotify_rm_watch(inotify_fd_, watch);  // moved out of the tree
    }
    watches_ = std::move(current);
}

bool FolderWatcher::ReadEvents(bool& unseen_entries) {
    alignas(inotify_event) char buffer[64 * 1024];
    bool changed = false;
    bool resync = false;
    for (;;) {
        ssize_t length = read(inotify_fd_, buffer, sizeof buffer);
        if (length <= 0) break;  // EAGAIN: the queue is empty
        for (ssize_t offset = 0; offset < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW) {
                changed = resync = true;  // events were lost, folders may have appeared unseen
                continue;
            }
            if (event->mask & IN_IGNORED) {
                watches_.erase(event->wd);
                continue;
            }
            if ((event->mask & kNameEvents) == 0) continue;
            changed = true;
            if ((event->mask & IN_ISDIR) == 0 || event->len == 0) continue;
            if (event->mask & (IN_MOVED_FROM | IN_MOVED_TO)) {
                resync = true;  // the paths of the folders below it changed
            } else if (event->mask & IN_CREATE) {
                auto parent = watches_.find(event->wd);
                if (parent != watches_.end()) {
                    unseen_entries =
                        WatchTree(parent->second + "/" + event->name, watches_) || unseen_entries;
                }
            }
        }
    }
    if (resync) Resync();
    return changed;
}

void FolderWatcher::Run(int stop_fd) {
    // The watcher only wakes the views; it yields to the work the user is waiting for.
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 19);
    RefreshThrottle throttle;
    pollfd waits[2] = {{inotify_fd_, POLLIN, 0}, {stop_fd, POLLIN, 0}};
    for (;;) {
        std::optional<RefreshThrottle::TimePoint> due = throttle.Deadline();
        int timeout = due ? MillisecondsUntil(*due, clock_()) : -1;
        int ready = poll(waits, 2, timeout);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0 || waits[1].revents != 0) return;
        if (waits[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return;
        if (waits[0].revents & POLLIN) {
            bool unseen_entries = false;
            if (!ReadEvents(unseen_entries)) continue;
            folder_changed_.store(true);
            if (throttle.OnChange(clock_())) on_refresh_();
            // A new folder already held entries when its watch came: they count as a later change, so the
            // views refresh again once the folder has settled.
            if (unseen_entries && throttle.OnChange(clock_())) on_refresh_();
        } else if (throttle.OnQuiet(clock_())) {
            on_refresh_();
        }
    }
}
