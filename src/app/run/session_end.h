#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/run/temporary_folder.h"
#include "app/workflows/change_tracking.h"
#include "crypto/status.h"
#include "host/drive_watch.h"
#include "host/host_paths.h"

// The end of a session: the window closed, or the drive removed. Changes saved to opened copies since the
// last poll are encrypted onto the drive first (while it is still there), a copy whose changes could not be
// written back is kept and the user told where, then the private temporary folder is wiped.

namespace app {

class CCVExplorerApp;

enum class SessionEndReason {
    kWindowClosed,
    kDriveRemoved,
};

struct SessionEndResult {
    // Changed copies kept out of the wipe, each named to the user (message 61260).
    std::vector<KeptCopy> kept;
    // The temporary folder was left empty.
    bool temporaryFolderEmpty = false;
    // Set when the process is to end now, with this exit code (0 after the drive's removal).
    std::optional<int> exitCode;
};

// Ends the session, as an operation on the application's runner: the last poll and its re-encryptions,
// tracking ended, the changed copies that did not reach the drive kept (moved to KeptCopiesFolder), the
// clean-up of the temporary folder with message 329 while files are in use. After the drive's removal the
// run's default password and other kept credentials are forgotten first, and the result asks for exit code 0.
SessionEndResult EndSession(CCVExplorerApp& app, ChangeTracking& tracking, SessionEndReason reason);

// The files a closing window asks about before it ends the session: every file of the drive whose opened copy
// (or itself, a plain file) is still tracked, and every other plain copy of the temporary folder that another
// program of the user still holds open. Their paths, in display form; empty when nothing is open.
[[nodiscard]] std::vector<std::u16string> FilesStillOpen(CCVExplorerApp& app, const ChangeTracking& tracking);

// Queues EndSession on the application's runner; `done` runs there with its result.
void PostSessionEnd(CCVExplorerApp& app, ChangeTracking& tracking, SessionEndReason reason,
                    std::function<void(const SessionEndResult&)> done);

// The private folder that keeps changed copies which could not be written back: "CVKept" beside the
// temporary folder (the same private parent and file system, so a copy is moved, never copied, and never
// leaves the user's private space), created 0700 and refused when it is a link, another user's or open to
// others.
[[nodiscard]] std::string KeptCopiesFolder(const TemporaryFolder& temporary);

// Moves the plain copy `copyPath` into a fresh GUID subfolder of KeptCopiesFolder, under its own name.
[[nodiscard]] TkStatus KeepCopy(const TemporaryFolder& temporary, const std::string& copyPath,
                                std::string& keptPath);

// Notices the drive's removal and ends the session then. The credential flows see the drive's state through
// it (a password dialog open at the removal closes, and the flows say so with message 244).
class DriveRemoval {
  public:
    // `removed` runs on the watch's thread as soon as the drive has gone (the front end closes its dialogs,
    // which answers the running operation's question as cancelled); `ended` runs on the operation runner's
    // thread once the session has ended; its result carries the exit code for the front end. Wires the
    // credential state to the drive's state: construct it before any operation runs.
    DriveRemoval(CCVExplorerApp& app, ChangeTracking& tracking,
                 std::function<void(const SessionEndResult&)> ended, std::function<void()> removed = nullptr);
    ~DriveRemoval();
    DriveRemoval(const DriveRemoval&) = delete;
    DriveRemoval& operator=(const DriveRemoval&) = delete;

    // Watches the mount that holds the application's drive root (through `paths`' mount table).
    [[nodiscard]] TkStatus Start(const HostPaths& paths);
    // The drive's mount has gone (the watch calls it; at most once does anything): the drive counts as
    // detached, the running operation is asked to cancel, the front end is told, and the session's end is
    // queued.
    void DriveRemoved();
    [[nodiscard]] bool Attached() const { return attached_->load(); }

  private:
    CCVExplorerApp& app_;
    ChangeTracking& tracking_;
    std::function<void(const SessionEndResult&)> ended_;
    std::function<void()> onRemoved_;
    std::shared_ptr<std::atomic<bool>> attached_;
    std::atomic<bool> removed_{false};
    DriveWatch watch_;
};

}  // namespace app
