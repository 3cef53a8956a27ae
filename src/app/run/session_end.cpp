/*
 * Ends a session as an operation on the runner. Each changed copy that tracking hands back is
 * moved into a private kept folder beside the temporary folder, and the user is told where it
 * went. The temporary folder is then wiped, sparing only copies that could not be moved.
 * DriveRemoval ties this to the drive watch: on removal it marks the drive detached through a flag
 * shared with the credential state, asks the running operation to cancel and queues the end.
 * Because the end is posted, it runs after every operation queued before it.
 */
#include "app/run/session_end.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "app/run/explorer_app.h"
#include "app/view/folder_model.h"
#include "container/path_names.h"
#include "container/source_file.h"
#include "container/unique_fd.h"
#include "encoding/display_text.h"
#include "host/logging.h"
#include "host/open_files.h"
#include "ui/string_table.h"

namespace app {
namespace {

constexpr int kLogChannel = 2;
constexpr const char16_t* kEndSession = u"SessionEnd::EndSession";
constexpr char kKeptFolderName[] = "CVKept";

// Opens the folder `name` of `parent` without following a link, creating it 0700 when missing; it must be
// ours and closed to others.
TkStatus OpenPrivateFolder(int parent, const std::string& name, UniqueFd& out) {
    // EEXIST is accepted because the folder may remain from an earlier run; the checks below
    // decide whether it may be used.
    if (mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST) return TkStatusFromErrno(errno);
    out.reset(openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!out.ok()) return TkStatusFromErrno(errno);
    struct stat info {};
    if (fstat(out.get(), &info) != 0) return TkStatusFromErrno(errno);
    // The folder must belong to the effective user, and group and others must have no permission
    // bits at all. A folder that already existed is refused otherwise, just like a new one.
    if (info.st_uid != geteuid() || (info.st_mode & (S_IRWXG | S_IRWXO)) != 0) return kTkAccessDenied;
    return kTkOk;
}

}  // namespace

std::string KeptCopiesFolder(const TemporaryFolder& temporary) {
    // The kept folder sits beside the temporary folder, not inside it, so wiping the temporary
    // folder cannot reach kept copies.
    return FolderOf(temporary.path()) + "/" + kKeptFolderName;
}

TkStatus KeepCopy(const TemporaryFolder& temporary, const std::string& copyPath, std::string& keptPath) {
    keptPath.clear();
    if (!temporary.usable()) return kTkNotReady;
    const std::string parentPath = FolderOf(temporary.path());
    const UniqueFd parent(open(parentPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent.ok()) return TkStatusFromErrno(errno);
    UniqueFd kept;
    TkStatus status = OpenPrivateFolder(parent.get(), kKeptFolderName, kept);
    if (status != kTkOk) return status;
    Guid guid;
    status = NewGuid(guid);
    if (status != kTkOk) return status;
    const std::string subfolder = FormatGuid(guid);
    UniqueFd target;
    status = OpenPrivateFolder(kept.get(), subfolder, target);
    if (status != kTkOk) return status;
    const std::string name = NameOf(copyPath);
    const UniqueFd from(open(FolderOf(copyPath).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!from.ok()) return TkStatusFromErrno(errno);
    // A rename within the user's private folder: the plaintext is never copied anywhere.
    if (renameat(from.get(), name.c_str(), target.get(), name.c_str()) != 0) {
        const TkStatus failed = TkStatusFromErrno(errno);
        (void)unlinkat(kept.get(), subfolder.c_str(), AT_REMOVEDIR);
        return failed;
    }
    keptPath = KeptCopiesFolder(temporary) + "/" + subfolder + "/" + name;
    return kTkOk;
}

SessionEndResult EndSession(CCVExplorerApp& app, ChangeTracking& tracking, SessionEndReason reason) {
    SessionEndResult result;
    ExplorerUi& ui = app.UserInterface();
    if (reason == SessionEndReason::kDriveRemoved) {
        // The run's credentials belong to the drive's session.
        app.Credentials().credentials = RunCredentials();
        result.exitCode = 0;
    }
    std::vector<std::string> stayed;  // copies that could not be kept stay where they are, and only they
    // Each copy is taken by value, so its path can be rewritten to the place where it was kept
    // before it joins the result.
    for (KeptCopy copy : tracking.EndTracking()) {
        std::string keptPath;
        const TkStatus status = KeepCopy(app.Temporary(), copy.copyPath, keptPath);
        const std::u16string copyName = Utf16Argument(copy.copyPath);
        if (status == kTkOk) {
            copy.copyPath = keptPath;
        } else {
            // The copy stays where it is; everything else of the temporary folder is wiped all the same.
            stayed.push_back(copy.copyPath);
            CV_LOG(kLogFailure, kLogChannel, kEndSession, u"The changed copy %s could not be kept. Error: %d",
                   copyName.c_str(), status);
        }
        // When the move failed, copy.copyPath still names the copy's old place, so the log and the
        // message both point to where the copy actually is.
        const std::u16string drive = Utf16Argument(copy.drivePath);
        const std::u16string at = Utf16Argument(copy.copyPath);
        CV_LOG(kLogFailure, kLogChannel, kEndSession, u"The changes to %s were kept at %s", drive.c_str(),
               at.c_str());
        ui.ShowMessageText(
            FormatString(str::kChangedCopyKept, {std::u16string_view(drive), std::u16string_view(at)}),
            MessageButtons::kOk, MessageTitle::kWarning);
        result.kept.push_back(std::move(copy));
    }
    // The unmoved copies are spared from the wipe, but the folder counts as empty only when none
    // were spared. Clean returns false when the user gives up at its retry prompt.
    result.temporaryFolderEmpty = app.CleanTemporaryFolder(stayed) && stayed.empty();
    return result;
}

std::vector<std::u16string> FilesStillOpen(CCVExplorerApp& app, const ChangeTracking& tracking) {
    std::vector<std::u16string> open;
    std::vector<std::string> trackedCopies;
    for (const TrackingRecord& record : tracking.Records()) {
        // Only records still being watched count. A copy decrypted from the drive is shown by its
        // name on the drive, and a plain file by its tracked path.
        if (record.state != TrackingState::kWatched) continue;
        open.push_back(DisplayText(record.fromEncrypted ? record.sourcePath : record.trackedPath));
        trackedCopies.push_back(record.trackedPath);
    }
    if (!app.Temporary().usable()) return open;
    // The other copies (opened without tracking) matter only while an application holds them.
    std::vector<std::string> copies;
    std::vector<OpenFileId> ids;
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator walk(app.Temporary().path(), error), end;
         !error && walk != end; walk.increment(error)) {
        const std::string path = walk->path().string();
        struct stat info {};
        if (lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        if (std::ranges::find(trackedCopies, path) != trackedCopies.end()) continue;
        copies.push_back(path);
        ids.push_back({info.st_dev, info.st_ino});
    }
    const std::vector<bool> held = HeldOpenElsewhere(app.Paths(), ids);
    for (size_t index = 0; index < copies.size(); ++index)
        if (held[index]) open.push_back(DisplayText(NameOf(copies[index])));
    return open;
}

void PostSessionEnd(CCVExplorerApp& app, ChangeTracking& tracking, SessionEndReason reason,
                    std::function<void(const SessionEndResult&)> done) {
    // app and tracking are captured by reference, so both must outlive the queued operation.
    app.Operations().Post([&app, &tracking, reason, done = std::move(done)] {
        const SessionEndResult result = EndSession(app, tracking, reason);
        if (done) done(result);
    });
}

DriveRemoval::DriveRemoval(CCVExplorerApp& app, ChangeTracking& tracking,
                           std::function<void(const SessionEndResult&)> ended, std::function<void()> removed)
    : app_(app),
      tracking_(tracking),
      ended_(std::move(ended)),
      onRemoved_(std::move(removed)),
      attached_(std::make_shared<std::atomic<bool>>(true)),
      watch_([this] { DriveRemoved(); }) {
    // The flag is shared, so the credential state can still read it after this object is gone.
    app_.Credentials().driveAttached = [attached = attached_] { return attached->load(); };
}

DriveRemoval::~DriveRemoval() {
    // The watch is stopped first, so its thread cannot call DriveRemoved on an object being
    // destroyed.
    watch_.Stop();
}

TkStatus DriveRemoval::Start(const HostPaths& paths) {
    return watch_.Start(paths, app_.DriveRoot());
}

void DriveRemoval::DriveRemoved() {
    // The exchange lets only the first call act; repeated reports from the watch return here.
    if (removed_.exchange(true)) return;
    attached_->store(false);
    // Whatever runs stops at its next file; the session's end follows it.
    app_.counters.cancelRequested = true;
    // onRemoved_ runs before the end is queued, so the front end's dialogs close. This answers a
    // running operation's question as cancelled, which lets the runner move on to EndSession.
    if (onRemoved_) onRemoved_();
    PostSessionEnd(app_, tracking_, SessionEndReason::kDriveRemoved, ended_);
}

}  // namespace app
