#include "drive_watch.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

bool MountStillPresent(const std::vector<MountEntry>& mounts, const MountEntry& drive) {
    for (const MountEntry& mount : mounts) {
        if (mount.mount_point == drive.mount_point && mount.major == drive.major &&
            mount.minor == drive.minor) {
            return true;
        }
    }
    return false;
}

TkStatus DriveWatch::Start(const HostPaths& paths, const std::string& drive_root) {
    if (thread_.Running()) return kTkOk;
    Stop();
    // Opened before the table is read, so that a change in between still wakes the first wait.
    table_fd_ = open((paths.proc + "/self/mountinfo").c_str(), O_RDONLY | O_CLOEXEC);
    if (table_fd_ < 0) return TkStatusFromErrno(errno);
    std::vector<MountEntry> mounts;
    const MountEntry* drive = nullptr;
    if (!ReadMountTable(paths, mounts)) {
        Stop();
        return kTkFileIoFailed;
    }
    drive = MountHolding(mounts, drive_root);
    if (drive == nullptr) {
        Stop();
        return kTkNoSuchItem;
    }
    paths_ = paths;
    drive_ = *drive;
    TkStatus status = thread_.Start([this](int stop_fd) { Run(stop_fd); });
    if (status != kTkOk) Stop();
    return status;
}

void DriveWatch::Stop() {
    thread_.Stop();
    if (table_fd_ >= 0) close(table_fd_);
    table_fd_ = -1;
}

void DriveWatch::Run(int stop_fd) {
    // The mount table file reports a change of the table as an exceptional condition (POLLPRI, with POLLERR).
    pollfd waits[2] = {{table_fd_, POLLPRI, 0}, {stop_fd, POLLIN, 0}};
    for (;;) {
        int ready = poll(waits, 2, -1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0 || waits[1].revents != 0 || (waits[0].revents & POLLNVAL)) return;
        if ((waits[0].revents & (POLLPRI | POLLERR)) == 0) continue;
        std::vector<MountEntry> mounts;
        // A table that cannot be read says nothing about the drive; the next change is awaited.
        if (ReadMountTable(paths_, mounts) && !MountStillPresent(mounts, drive_)) {
            on_removed_();
            return;
        }
    }
}
