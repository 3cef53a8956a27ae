#pragma once

#include <functional>
#include <string>
#include <vector>

#include "crypto/status.h"
#include "host/host_paths.h"
#include "host/mount_table.h"
#include "host/stoppable_thread.h"

// Whether the mount `drive` is still in `mounts`: an entry at the same mount point with the same device
// numbers. A different filesystem mounted at the same place later is not the drive.
[[nodiscard]] bool MountStillPresent(const std::vector<MountEntry>& mounts, const MountEntry& drive);

// Notices that the drive has gone: waits on HostPaths' proc/self/mountinfo, which signals every change of the
// mount table, re-reads the table at each change and reports once, through a callback, when the drive's mount
// has left it.
class DriveWatch {
  public:
    // `on_removed` runs on the watch's thread, at most once per Start; it must not call Stop.
    explicit DriveWatch(std::function<void()> on_removed) : on_removed_(std::move(on_removed)) {}
    ~DriveWatch() { Stop(); }
    DriveWatch(const DriveWatch&) = delete;
    DriveWatch& operator=(const DriveWatch&) = delete;

    // Watches the mount that holds `drive_root` (an absolute path as the mount table writes it). kTkOk when
    // watching, also when already watching; a table that cannot be opened or read gives the system's status,
    // a table without a mount holding the root kTkNoSuchItem.
    [[nodiscard]] TkStatus Start(const HostPaths& paths, const std::string& drive_root);

    // Ends the watch at once and waits for its thread.
    void Stop();

    // The mount being watched (valid after a successful Start).
    [[nodiscard]] const MountEntry& Drive() const { return drive_; }

  private:
    void Run(int stop_fd);

    std::function<void()> on_removed_;
    HostPaths paths_;
    MountEntry drive_;
    int table_fd_ = -1;
    StoppableThread thread_;
};
