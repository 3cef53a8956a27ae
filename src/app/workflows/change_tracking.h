#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// Change tracking of files opened in place: the plain copy of an encrypted file (in the private temporary
// folder) or a plain file of the drive is watched, and every change is encrypted back onto the drive. A
// tracking thread polls the files' metadata and only queues re-encryptions on the application's operation
// runner; the re-encryption (credentials, encryption, the drive's file replaced) runs there like any other
// operation. The table is the only thing the two share, under a lock.

namespace app {

class CCVExplorerApp;
struct KeptProtection;

// What a poll compares. Editors save by writing a new file and renaming it over the old one, so a new file
// identity counts as a change as much as a new modification time or size.
struct FileSnapshot {
    bool exists = false;  // a regular file is at the path (a link or anything else counts as none)
    dev_t device = 0;
    ino_t inode = 0;
    int64_t size = 0;
    int64_t modifiedSeconds = 0;
    int64_t modifiedNanoseconds = 0;

    friend bool operator==(const FileSnapshot&, const FileSnapshot&) = default;
};

// The snapshot of what `path` names now; the path's last component is not followed.
[[nodiscard]] FileSnapshot SnapshotOf(const std::string& path);

enum class TrackingState {
    kWatched = 1,
    kNotWatched = 2,
};

// One tracked file.
struct TrackingRecord {
    std::string trackedPath;  // the plain copy in the temporary folder, or a plain file of the drive
    std::string sourcePath;   // a copy: the encrypted file of the drive it came from
    std::string targetPath;   // a copy: where its re-encryption goes (ReencryptionTarget)
    // A copy: the drive's files as they were when it was opened (the target as this record last wrote it). A
    // change is written back only while both are still so: a file put there by someone else is never
    // replaced, nor a source removed that is no longer the one opened.
    FileSnapshot sourceSeen;
    FileSnapshot targetSeen;
    bool fromEncrypted = false;
    // A copy: the protection the drive's file was opened under, which its changes are written back under
    // (then in its format, at its own path). None when it could not be kept: they are then encrypted as a new
    // file of the run is. Wiped once the last record holding it is gone.
    std::shared_ptr<const KeptProtection> protection;
    TrackingState state = TrackingState::kWatched;
    // The file was locked by another program (its application) when tracking began, or at a later
    // re-encryption.
    bool inUse = false;
    // The file as last handled: a poll queues a re-encryption when the file differs from it.
    FileSnapshot lastSeen;
    // The drive's file is written as a container (the policy's ".xml" naming rule).
    bool xmlNaming = false;

    // A re-encryption is queued or running; the poll does not queue another.
    bool queued = false;
    // The last write-back failed: the drive lacks the file's latest changes.
    bool unsaved = false;
    // A plain file's container was written by this record, so a later change may replace it.
    bool wroteContainer = false;
};

// Where the re-encryption of a copy of `source` goes: the source itself under the ".xml" naming rule,
// otherwise the source without a final ".xml" (a native file keeps its name, a container becomes a native
// file under its plain name).
[[nodiscard]] std::string ReencryptionTarget(const std::string& source, bool xmlNaming);

// What became of one re-encryption.
enum class ReencryptResult {
    kWritten,           // the drive has the changes
    kUnchanged,         // nothing changed since the file was last handled
    kInUse,             // another program holds the file (still writing it): tried again at the next poll
    kMissing,           // no file at the path for now (a save in progress): tried again at the next poll
    kCancelled,         // the user cancelled the credentials: the file is no longer tracked
    kFailed,            // could not be encrypted (message 368): tried again at the next change
    kDriveGone,         // the drive is not attached: nothing written
    kDriveFileChanged,  // the drive's file changed since it was opened: nothing written, the copy is kept
    kNotTracked,        // the file is not tracked (any more)
};

// A changed copy that could not be written back, kept out of the clean-up.
struct KeptCopy {
    std::string copyPath;   // where the plain copy is now
    std::string drivePath;  // the drive's file it belongs to
};

class ChangeTracking {
  public:
    static constexpr std::chrono::milliseconds kPollInterval{2000};

    // Must end before `app` does (before its shutdown): the thread posts to the application's runner.
    explicit ChangeTracking(CCVExplorerApp& app);
    // Stops the thread; re-encryptions still queued then do nothing.
    ~ChangeTracking();
    ChangeTracking(const ChangeTracking&) = delete;
    ChangeTracking& operator=(const ChangeTracking&) = delete;

    // Adds `record` unless its tracked path is tracked already (or tracking has ended); true when added.
    bool Add(TrackingRecord record);
    [[nodiscard]] bool IsTracked(const std::string& trackedPath) const;
    [[nodiscard]] std::optional<TrackingRecord> Find(const std::string& trackedPath) const;
    [[nodiscard]] std::vector<TrackingRecord> Records() const;

    // Starts the tracking thread, which polls every `interval`; not on a CD or DVD, where nothing can
    // change, and not twice.
    void Start(std::chrono::milliseconds interval = kPollInterval);
    // Stops the tracking thread and waits for it; queued re-encryptions still run.
    void Stop();
    [[nodiscard]] bool Running() const;

    // One poll: queues a re-encryption on the application's operation runner for every watched file that
    // changed since it was last handled and has none queued. Returns how many were queued. Touches nothing
    // but the table and the files' metadata.
    size_t PollOnce();

    // The re-encryption of the file tracked at `trackedPath`, run as an operation (what PollOnce queues).
    ReencryptResult Reencrypt(const std::string& trackedPath);

    // The end of the session, run as an operation: stops the thread, writes back every change made since
    // the last poll (when the drive is attached), and ends tracking. Returns the copies whose changes are not
    // on the drive (to be kept, not wiped). Later calls return nothing.
    std::vector<KeptCopy> EndTracking();
    [[nodiscard]] bool Ended() const;

    struct Shared;  // the table and its lock, shared with queued operations

  private:
    void Run(std::chrono::milliseconds interval);

    CCVExplorerApp& app_;
    std::shared_ptr<Shared> shared_;

    mutable std::mutex threadMutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace app
