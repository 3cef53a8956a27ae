#include "app/workflows/change_tracking.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>

#include "app/conversion/file_conversion.h"
#include "app/conversion/file_operations.h"
#include "app/credentials/credential_commands.h"
#include "app/run/explorer_app.h"
#include "container/container_header.h"
#include "container/source_file.h"
#include "host/logging.h"
#include "ui/string_table.h"

namespace app {

struct ChangeTracking::Shared {
    std::mutex mutex;
    std::map<std::string, TrackingRecord> table;
    bool ended = false;
};

namespace {

constexpr int kLogChannel = 2;
constexpr const char16_t* kReencrypt = u"ChangeTracking::Reencrypt";

// The permission bits of the regular file `path` (not followed when a link); nothing otherwise.
std::optional<mode_t> ModeOf(const std::string& path) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return info.st_mode & 07777;
}

// Gives the regular file `path` the permission bits `mode`, without following a link.
void SetMode(const std::string& path, mode_t mode) {
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return;
    struct stat info {};
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 07777) != mode)
        (void)fchmod(fd, mode);
    close(fd);
}

// Removes the encrypted file a re-encryption replaced under another name (a container become a native file),
// when it is still a regular file.
void RemoveReplacedSource(const std::string& path) {
    if (!ModeOf(path)) return;
    if (unlink(path.c_str()) != 0) {
        const std::u16string name = Utf16Argument(path);
        CV_LOG(kLogFailure, kLogChannel, kReencrypt, u"The replaced file %s could not be removed. Error: %d",
               name.c_str(), errno);
    }
}

// Whether another program holds the file locked (its application, still writing it).
bool LockedElsewhere(const std::string& path, SourceAccess access) {
    FileObject probe;
    return OpenSourceFile(probe, path, access) == kTkAlreadySet;
}

// Whether the drive's files of a copy are no longer as its record last saw them: someone else changed,
// replaced or removed the file, or put one where the changes were to be saved.
bool DriveFilesChanged(const TrackingRecord& record) {
    return SnapshotOf(record.targetPath) != record.targetSeen ||
           (record.sourcePath != record.targetPath && SnapshotOf(record.sourcePath) != record.sourceSeen);
}

// Changes the record of `path`, if it is still in the table.
template <class Change>
void Update(ChangeTracking::Shared& shared, const std::string& path, Change change) {
    std::lock_guard lock(shared.mutex);
    const auto found = shared.table.find(path);
    if (found != shared.table.end()) change(found->second);
}

// Encrypts the changed file of `record` onto the drive in `format`: a copy replaces the drive's encrypted
// file (only once the new one is complete), a plain file of the drive is encrypted where it is. `prepared` is
// the key preparation's status.
Outcome EncryptOntoDrive(CCVExplorerApp& app, const TrackingRecord& record, OutputFormat format,
                         TkStatus& prepared, std::string& written) {
    CredentialState& state = app.Credentials();
    ExplorerUi& ui = app.UserInterface();
    const std::string& path = record.trackedPath;
    ConversionSetup setup;
    // Cancelling the credentials of a copy reverts its changes: the dialog asks first.
    setup.reencryption = record.fromEncrypted && !record.protection;
    setup.prepare = [&](const std::string& source) {
        prepared = PrepareForEncryption(state, ui, Utf16Argument(source), setup.reencryption);
        return prepared;
    };
    FileConversion conversion(state, ui, setup);
    const PayloadProgress progress = WaitWindowProgress(app.counters, ui, true);
    Outcome outcome;
    const FileDone ended = [&outcome](const Outcome& done) { outcome = done; };

    if (!record.fromEncrypted) {
        written = EncryptedNameFor(path, format);
        const bool native = format == OutputFormat::kNative;
        // A native file is converted in place; a container replaces only the one this tracking wrote.
        conversion.Encrypt(path, format,
                           native ? OutputTarget() : OutputTarget(written, record.wroteContainer), !native,
                           progress, ended);
        return outcome;
    }

    const std::string& target = record.targetPath;
    written = target;
    // The drive's file keeps its permission bits; a read-only one is replaced all the same.
    const std::optional<mode_t> targetMode = ModeOf(target);
    const std::optional<mode_t> sourceMode = ModeOf(record.sourcePath);
    if (targetMode && (*targetMode & S_IWUSR) == 0) SetMode(target, *targetMode | S_IWUSR);
    const OutputTarget output(target, true);
    if (record.protection) {
        conversion.EncryptKeeping(path, output, *record.protection, progress, ended);
    } else {
        conversion.Encrypt(path, format, output, false, progress, ended);
    }
    if (const std::optional<mode_t> kept = targetMode ? targetMode : sourceMode) SetMode(target, *kept);
    if (outcome.ok() && record.sourcePath != target) RemoveReplacedSource(record.sourcePath);
    return outcome;
}

ReencryptResult ReencryptRecord(CCVExplorerApp& app, ChangeTracking::Shared& shared, const std::string& path,
                                bool lastPass) {
    TrackingRecord record;
    {
        std::lock_guard lock(shared.mutex);
        const auto found = shared.table.find(path);
        if (found == shared.table.end()) return ReencryptResult::kNotTracked;
        if (found->second.state != TrackingState::kWatched || (shared.ended && !lastPass)) {
            found->second.queued = false;
            return ReencryptResult::kNotTracked;
        }
        record = found->second;
    }
    const auto done = [&](ReencryptResult result, auto change) {
        Update(shared, path, [&](TrackingRecord& r) {
            change(r);
            r.queued = false;
        });
        return result;
    };
    const auto nothing = [](TrackingRecord&) {};

    const FileSnapshot before = SnapshotOf(path);
    // An editor between removing the old file and writing the new one: the next poll sees the result.
    if (!before.exists) return done(ReencryptResult::kMissing, nothing);
    if (before == record.lastSeen && !(lastPass && record.unsaved))
        return done(ReencryptResult::kUnchanged, nothing);
    CredentialState& state = app.Credentials();
    // A drive no longer mounted is never written to (its mount point may lie on another disk).
    if (!state.DriveAttached())
        return done(ReencryptResult::kDriveGone, [](TrackingRecord& r) { r.unsaved = true; });
    if (LockedElsewhere(path, SourceAccess::kRead))
        return done(ReencryptResult::kInUse, [](TrackingRecord& r) { r.inUse = true; });
    if (record.fromEncrypted && DriveFilesChanged(record)) {
        const std::u16string name = Utf16Argument(record.sourcePath);
        CV_LOG(kLogFailure, kLogChannel, kReencrypt, u"File %s changed on the drive since it was opened",
               name.c_str());
        // At the session's end the copy is kept, and that message says where.
        if (!lastPass) {
            app.UserInterface().ShowMessageText(
                FormatString(str::kDriveFileChangedSinceOpened, {std::u16string_view(name)}),
                MessageButtons::kOk, MessageTitle::kWarning);
        }
        return done(ReencryptResult::kDriveFileChanged, [&](TrackingRecord& r) {
            r.lastSeen = before;
            r.unsaved = true;
        });
    }

    const OutputFormat format = record.xmlNaming       ? OutputFormat::kContainer
                                : record.fromEncrypted ? OutputFormat::kNative
                                                       : FormatFor(state.policy);
    ExplorerUi& ui = app.UserInterface();
    Outcome outcome;
    TkStatus prepared = kTkOk;
    std::string written;
    {
        const FolderWatcherPause pause(ui);
        const BusyWindow busy(ui, WaitMode::kEncrypting);
        app.counters.Reset();
        app.counters.CountSizes({path});
        outcome = EncryptOntoDrive(app, record, format, prepared, written);
    }

    // A plain file's container is in place even when its plaintext could not be wiped.
    if (outcome.ok() || outcome.problem == Problem::kPlainNotWiped) {
        if (!outcome.ok()) {
            const std::u16string name = Utf16Argument(path);
            CV_LOG(kLogFailure, kLogChannel, kReencrypt, u"File %s was encrypted but could not be wiped",
                   name.c_str());
        }
        app.encryptedThisRun.push_back(written);
        app.counters.doneFiles += 1;
        ui.RefreshViews();
        // A copy stays as it is; a plain file of the drive is now its encrypted form (or gone).
        const FileSnapshot handled = record.fromEncrypted ? before : SnapshotOf(path);
        const FileSnapshot source = SnapshotOf(record.sourcePath);
        const FileSnapshot target = SnapshotOf(record.targetPath);
        return done(ReencryptResult::kWritten, [&](TrackingRecord& r) {
            r.lastSeen = handled;
            r.sourceSeen = source;
            r.targetSeen = target;
            r.unsaved = false;
            if (!r.fromEncrypted && format == OutputFormat::kContainer) r.wroteContainer = true;
        });
    }
    if (!state.DriveAttached())
        return done(ReencryptResult::kDriveGone, [](TrackingRecord& r) { r.unsaved = true; });
    if (outcome.step == Step::kCredentials && outcome.status == kTkCancelled) {
        // The user chose to revert the changes: the file is no longer tracked.
        std::lock_guard lock(shared.mutex);
        shared.table.erase(path);
        return ReencryptResult::kCancelled;
    }
    if (outcome.step == Step::kSource && outcome.status == kTkAlreadySet)
        return done(ReencryptResult::kInUse, [](TrackingRecord& r) { r.inUse = true; });
    if (outcome.step == Step::kSource && outcome.status == kTkNoSuchFile)
        return done(ReencryptResult::kMissing, nothing);
    // Something that already is an encrypted file is not encrypted again.
    if (outcome.problem == Problem::kAlreadyEncrypted)
        return done(ReencryptResult::kUnchanged, [&](TrackingRecord& r) { r.lastSeen = before; });

    const std::u16string name = Utf16Argument(path);
    const std::u16string why = Utf16Argument(DescribeFailure(outcome));
    CV_LOG(kLogFailure, kLogChannel, kReencrypt, u"File %s could not be encrypted: %s (status %d)",
           name.c_str(), why.c_str(), prepared != kTkOk ? prepared : outcome.status);
    ui.ShowMessageText(FormatString(str::kReencryptionFailed, {std::u16string_view(name)}),
                       MessageButtons::kOk, MessageTitle::kNormal);
    // Tried again at the next change; until then the drive lacks this one.
    return done(ReencryptResult::kFailed, [&](TrackingRecord& r) {
        r.lastSeen = before;
        r.unsaved = true;
    });
}

}  // namespace

FileSnapshot SnapshotOf(const std::string& path) {
    FileSnapshot snapshot;
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return snapshot;
    snapshot.exists = true;
    snapshot.device = info.st_dev;
    snapshot.inode = info.st_ino;
    snapshot.size = static_cast<int64_t>(info.st_size);
    snapshot.modifiedSeconds = static_cast<int64_t>(info.st_mtim.tv_sec);
    snapshot.modifiedNanoseconds = static_cast<int64_t>(info.st_mtim.tv_nsec);
    return snapshot;
}

std::string ReencryptionTarget(const std::string& source, bool xmlNaming) {
    return xmlNaming ? source : PlainNameFor(source);
}

ChangeTracking::ChangeTracking(CCVExplorerApp& app) : app_(app), shared_(std::make_shared<Shared>()) {}

ChangeTracking::~ChangeTracking() {
    Stop();
    // Queued re-encryptions use the table: they end first.
    app_.Operations().WaitIdle();
}

bool ChangeTracking::Add(TrackingRecord record) {
    std::lock_guard lock(shared_->mutex);
    if (shared_->ended) return false;
    const std::string key = record.trackedPath;
    return shared_->table.emplace(key, std::move(record)).second;
}

bool ChangeTracking::IsTracked(const std::string& trackedPath) const {
    std::lock_guard lock(shared_->mutex);
    return shared_->table.count(trackedPath) != 0;
}

std::optional<TrackingRecord> ChangeTracking::Find(const std::string& trackedPath) const {
    std::lock_guard lock(shared_->mutex);
    const auto found = shared_->table.find(trackedPath);
    if (found == shared_->table.end()) return std::nullopt;
    return found->second;
}

std::vector<TrackingRecord> ChangeTracking::Records() const {
    std::lock_guard lock(shared_->mutex);
    std::vector<TrackingRecord> records;
    for (const auto& entry : shared_->table) records.push_back(entry.second);
    return records;
}

void ChangeTracking::Start(std::chrono::milliseconds interval) {
    if (app_.OnOpticalDrive() || Ended()) return;
    std::lock_guard lock(threadMutex_);
    if (thread_.joinable()) return;
    stopping_ = false;
    thread_ = std::thread([this, interval] { Run(interval); });
}

void ChangeTracking::Stop() {
    std::thread ending;
    {
        std::lock_guard lock(threadMutex_);
        stopping_ = true;
        ending = std::move(thread_);
    }
    wake_.notify_all();
    if (ending.joinable()) ending.join();
}

bool ChangeTracking::Running() const {
    std::lock_guard lock(threadMutex_);
    return thread_.joinable();
}

void ChangeTracking::Run(std::chrono::milliseconds interval) {
    std::unique_lock lock(threadMutex_);
    while (!wake_.wait_for(lock, interval, [this] { return stopping_; })) {
        lock.unlock();
        (void)PollOnce();
        lock.lock();
    }
}

size_t ChangeTracking::PollOnce() {
    std::vector<std::pair<std::string, FileSnapshot>> watched;
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->ended) return 0;
        for (const auto& [path, record] : shared_->table) {
            if (record.state == TrackingState::kWatched && !record.queued)
                watched.emplace_back(path, record.lastSeen);
        }
    }
    size_t queued = 0;
    for (const auto& [path, seen] : watched) {
        // Metadata only, outside the lock: a slow drive holds up no operation.
        const FileSnapshot now = SnapshotOf(path);
        if (!now.exists || now == seen) continue;
        bool post = false;
        Update(*shared_, path, [&](TrackingRecord& record) {
            post = !shared_->ended && record.state == TrackingState::kWatched && !record.queued &&
                   record.lastSeen == seen;
            if (post) record.queued = true;
        });
        if (!post) continue;
        ++queued;
        // Saves made before the operation runs are all taken by it: one re-encryption however many there
        // were.
        app_.Operations().Post(
            [&app = app_, shared = shared_, path] { (void)ReencryptRecord(app, *shared, path, false); });
    }
    return queued;
}

ReencryptResult ChangeTracking::Reencrypt(const std::string& trackedPath) {
    return ReencryptRecord(app_, *shared_, trackedPath, false);
}

std::vector<KeptCopy> ChangeTracking::EndTracking() {
    Stop();
    std::vector<std::string> paths;
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->ended) return {};
        for (const auto& [path, record] : shared_->table) {
            if (record.state == TrackingState::kWatched) paths.push_back(path);
        }
    }
    // Changes saved since the last poll reach the drive before the copies go.
    for (const std::string& path : paths) (void)ReencryptRecord(app_, *shared_, path, true);

    std::vector<KeptCopy> kept;
    std::lock_guard lock(shared_->mutex);
    shared_->ended = true;
    for (const auto& [path, record] : shared_->table) {
        if (!record.fromEncrypted || record.state != TrackingState::kWatched) continue;
        const FileSnapshot now = SnapshotOf(path);
        if (now.exists && (record.unsaved || now != record.lastSeen))
            kept.push_back({path, record.targetPath});
    }
    shared_->table.clear();
    return kept;
}

bool ChangeTracking::Ended() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->ended;
}

}  // namespace app
