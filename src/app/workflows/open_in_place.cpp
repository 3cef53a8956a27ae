#include "app/workflows/open_in_place.h"

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>

#include "app/conversion/file_conversion.h"
#include "app/conversion/file_operations.h"
#include "app/run/explorer_app.h"
#include "app/run/program_files.h"
#include "container/source_file.h"
#include "host/logging.h"
#include "ui/string_table.h"

namespace app {
namespace {

constexpr int kLogChannel = 2;
constexpr const char16_t* kOpenEncrypted = u"OpenInPlace::OpenEncrypted";

// Whether another program holds the file locked, as its application may once it has opened it.
bool InUse(const std::string& path) {
    FileObject probe;
    return OpenSourceFile(probe, path, SourceAccess::kConvert) == kTkAlreadySet;
}

// Removes the copy's subfolder once it holds nothing.
void RemoveCopyFolder(const std::string& copyPath) {
    (void)rmdir(FolderOf(copyPath).c_str());
}

bool NamingIsContainer(CCVExplorerApp& app) {
    return app.GetPolicy().encryptedNaming == kNamingContainer;
}

}  // namespace

OpenInPlaceResult OpenPlainInPlace(CCVExplorerApp& app, ChangeTracking& tracking, const std::string& path,
                                   bool xmlNaming) {
    OpenInPlaceResult result;
    ExplorerUi& ui = app.UserInterface();
    // Taken before the application can change it.
    const FileSnapshot opened = SnapshotOf(path);
    if (!ui.OpenWithApplication(path)) {
        ui.ShowMessage(str::kNoApplication);
        result.status = OpenStatus::kNoApplication;
        return result;
    }
    result.status = OpenStatus::kOpened;
    result.openedPath = path;
    // The program's own files are never written back to (a read-me is only read).
    if (!opened.exists || app.OnOpticalDrive() || tracking.IsTracked(path) ||
        IsProgramFile(app.ProgramFile(), path))
        return result;
    TrackingRecord record;
    record.trackedPath = path;
    record.fromEncrypted = false;
    record.inUse = InUse(path);
    record.lastSeen = opened;
    record.xmlNaming = xmlNaming;
    result.tracked = tracking.Add(std::move(record));
    return result;
}

OpenInPlaceResult OpenEncryptedInPlace(CCVExplorerApp& app, ChangeTracking& tracking,
                                       const std::string& path) {
    OpenInPlaceResult result;
    ExplorerUi& ui = app.UserInterface();
    CredentialState& state = app.Credentials();
    const bool xmlNaming = NamingIsContainer(app);
    // Taken before anything can change it: a write-back requires the drive's file to be as it is now.
    const FileSnapshot sourceSeen = SnapshotOf(path);
    std::string copy;
    DecryptionNotes notes;
    {
        const FolderWatcherPause pause(ui);
        const BusyWindow busy(ui, WaitMode::kDecrypting);
        app.counters.Reset();
        app.counters.CountSizes({path});
        TkStatus status = app.Temporary().usable() ? app.Temporary().PlainCopyPath(path, copy) : kTkNotReady;
        if (status != kTkOk) {
            const std::u16string name = Utf16Argument(path);
            CV_LOG(kLogFailure, kLogChannel, kOpenEncrypted, u"No temporary folder for %s. Error: %d",
                   name.c_str(), status);
            result.outcome = Failed(status, Step::kOutput);
            return result;
        }
        // A plain file is left where it is (no copy is made of it). The protection that opened the file is
        // kept for the changes, so that they are written under it.
        FileConversion(state, ui).Decrypt(
            path, SourceAccess::kRead,
            [&](FileKind found) {
                return found == FileKind::kPlain ? Placement{} : Placement{OutputTarget(copy), false};
            },
            WaitWindowProgress(app.counters, ui, false),
            [&result](const Outcome& outcome) { result.outcome = outcome; }, &notes, true);
        if (result.outcome.ok()) app.counters.doneFiles += 1;
    }
    const FileKind kind = notes.kind;
    std::shared_ptr<const KeptProtection> kept = std::move(notes.kept);

    if (result.outcome.ok() && kind == FileKind::kPlain) {
        RemoveCopyFolder(copy);
        return OpenPlainInPlace(app, tracking, path, xmlNaming);
    }
    if (!result.outcome.ok()) {
        RemoveCopyFolder(copy);
        const std::u16string name = Utf16Argument(path);
        const std::u16string why = Utf16Argument(DescribeFailure(result.outcome));
        CV_LOG(kLogFailure, kLogChannel, kOpenEncrypted, u"File %s could not be opened: %s", name.c_str(),
               why.c_str());
        if (notes.nativeKey == kTkBadArgument) {
            ui.ShowMessage(str::kNotPasswordEncrypted);
        } else if (result.outcome.step == Step::kCredentials && result.outcome.status == kTkCancelled) {
            result.status = OpenStatus::kCancelled;
        }
        return result;
    }

    // Under its own protection the file is written back in its own format, where it is. Otherwise its changes
    // take the run's naming rule, and a name that rule gives which another file holds is not taken: saving
    // would replace a file that is not this one.
    const std::string target = kept ? path : ReencryptionTarget(path, xmlNaming);
    struct stat taken {};
    if (target != path && lstat(target.c_str(), &taken) == 0) {
        (void)WipeFile(copy);
        RemoveCopyFolder(copy);
        ui.ShowMessageText(
            FormatString(str::kInPlaceTargetTaken, {std::u16string_view(Utf16Argument(path)),
                                                    std::u16string_view(Utf16Argument(target))}),
            MessageButtons::kOk, MessageTitle::kWarning);
        result.status = OpenStatus::kTargetTaken;
        return result;
    }
    const FileSnapshot targetSeen = SnapshotOf(target);

    // Taken before the application can change it.
    const FileSnapshot decrypted = SnapshotOf(copy);
    if (!ui.OpenWithApplication(copy)) {
        ui.ShowMessage(str::kNoApplication);
        // Nothing will read the copy: its plaintext does not wait for the clean-up.
        (void)WipeFile(copy);
        RemoveCopyFolder(copy);
        result.status = OpenStatus::kNoApplication;
        return result;
    }
    result.status = OpenStatus::kOpened;
    result.openedPath = copy;
    if (app.OnOpticalDrive()) return result;
    TrackingRecord record;
    record.trackedPath = copy;
    record.sourcePath = path;
    record.xmlNaming = xmlNaming;
    record.targetPath = target;
    record.sourceSeen = sourceSeen;
    record.targetSeen = targetSeen;
    record.protection = std::move(kept);
    record.fromEncrypted = true;
    record.inUse = InUse(copy);
    record.lastSeen = decrypted;
    result.tracked = tracking.Add(std::move(record));
    return result;
}

}  // namespace app
