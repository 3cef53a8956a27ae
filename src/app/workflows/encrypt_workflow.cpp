#include "app/workflows/encrypt_workflow.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>

#include "app/conversion/file_operations.h"
#include "app/credentials/credential_commands.h"
#include "app/credentials/tavrs_file_handler.h"
#include "app/run/program_files.h"
#include "app/run/temporary_folder.h"
#include "app/view/folder_model.h"
#include "container/file_classification.h"
#include "container/link_free_path.h"
#include "container/path_names.h"
#include "container/source_file.h"
#include "encoding/display_text.h"
#include "host/logging.h"
#include "policy/policy.h"

namespace app {
namespace {

constexpr int kLogChannel = 2;

// What became of one file.
enum class FileDone { kEncrypted, kSkipped, kCopied, kFailed };

struct FileStep {
    FileDone done = FileDone::kFailed;
    Outcome outcome;
    bool programFile = false;  // the program's own file, refused with its message
};

bool Succeeded(FileDone done) {
    return done != FileDone::kFailed;
}

// Whether two paths name the same folder.
bool SameFolder(const std::string& a, const std::string& b) {
    struct stat first {
    }, second{};
    return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 && IsSameFile(first, second);
}

// A failed outcome as a status: a refusal carries no status of its own.
TkStatus StatusOf(const Outcome& outcome) {
    if (outcome.status != kTkOk) return outcome.status;
    if (outcome.problem == Problem::kNone) return kTkOk;
    return outcome.problem == Problem::kOutputExists ? kTkDuplicateItem : kTkBadFileRequest;
}

// The source is locked by another program.
bool InUse(const Outcome& outcome) {
    return outcome.step == Step::kSource &&
           (outcome.status == kTkAlreadySet || outcome.status == kTkFileBusy);
}

// A container left beside a file now encrypted in the native format under its own name is removed; a file of
// that name that is no container (the user's own XML file) stays.
void RemoveStaleContainer(const std::string& path) {
    PathKind kind = PathKind::kMissing;
    if (InspectPath(path, kind) != kTkOk || kind != PathKind::kRegularFile) return;
    FileObject file;
    FileClassification found;
    if (OpenSourceFile(file, path, SourceAccess::kConvert) != kTkOk || ClassifyFile(file, found) != kTkOk)
        return;
    if (found.kind == FileKind::kContainer) (void)RemoveOpenFile(file);
}

// The key set of the next native encryption: prepared first when the run needs a new one; nothing when it
// cannot be had.
const KeySet* ReadyKeySet(CCVExplorerApp& app, const std::string& source) {
    CredentialState& state = app.Credentials();
    if (PrepareForEncryption(state, app.UserInterface(), Utf16Argument(source)) != kTkOk) return nullptr;
    const KeySet* keys = state.keys.Holder();
    return keys != nullptr && !keys->Document().empty() ? keys : nullptr;
}

// What follows a file's encryption once its outcome is known: at once, or when its batch is flushed.
using StepDone = std::function<void(const FileStep&)>;

// The end of one file's encryption into `written`: a container left beside a file now in the native format
// goes, the plain source elsewhere is wiped when asked, and the file counts as encrypted in this run.
FileStep EncryptionEnded(CCVExplorerApp& app, const Outcome& outcome, const std::string& source,
                         const std::string& written, bool native, bool inPlace, bool deleteSource) {
    FileStep step;
    step.outcome = outcome;
    const bool wasWritten = step.outcome.ok() || step.outcome.problem == Problem::kPlainNotWiped;
    if (native && wasWritten) {
        RemoveStaleContainer(ContainerNameFor(written));
        if (!inPlace && deleteSource && step.outcome.ok()) {
            const TkStatus wiped = WipeFile(source);
            if (wiped != kTkOk) step.outcome = DoneBut(Problem::kPlainNotWiped, wiped);
        }
    }
    // Written, even when the plaintext could not be wiped afterwards (which still fails the file).
    if (wasWritten) app.encryptedThisRun.push_back(written);
    if (step.outcome.ok()) {
        step.done = FileDone::kEncrypted;
    } else if (InUse(step.outcome)) {
        app.UserInterface().ShowMessage(str::kFileInUse);
    }
    return step;
}

// Encrypts one file and hands what became of it to `done`: at once, or, with a batch, once its output is in
// place (a failure before that still at once).
void EncryptFileStep(CCVExplorerApp& app, const std::string& source, const std::string& destinationFolder,
                     bool deleteSource, const PayloadProgress& progress, OutputBatch* batch,
                     const StepDone& done) {
    ExplorerUi& ui = app.UserInterface();
    FileStep step;
    const std::string destination = JoinPath(destinationFolder, NameOf(source));
    const bool inPlace = SameFolder(destinationFolder, FolderOf(source));

    PathKind kind = PathKind::kMissing;
    TkStatus status = InspectPath(source, kind);
    if (status != kTkOk || kind != PathKind::kRegularFile) {
        step.outcome = status != kTkOk ? Failed(status, Step::kSource) : RefusalFor(kind);
        return done(step);
    }
    // The program's own file is never replaced; a copy of it elsewhere would leave it as it is.
    if ((inPlace || deleteSource) && IsProgramFile(app.ProgramFile(), source)) {
        ui.ShowMessage(str::kCannotEncryptProgram);
        step.outcome = Refused(Problem::kOutputIsSource, {}, source);
        step.programFile = true;
        return done(step);
    }

    // Classified under a lock nobody else holds: a file another program has locked is in use.
    FileClassification found;
    {
        FileObject file;
        status = OpenSourceFile(file, source, SourceAccess::kConvert);
        if (status == kTkOk) status = ClassifyFile(file, found);
    }
    if (status != kTkOk) {
        step.outcome = Failed(status, Step::kSource);
        if (InUse(step.outcome)) ui.ShowMessage(str::kFileInUse);
        return done(step);
    }

    switch (found.kind) {
        case FileKind::kDamagedNative:
            step.outcome = Refused(Problem::kDamagedNative, found.fault);
            return done(step);
        case FileKind::kDamagedContainer:
            step.outcome = Refused(Problem::kDamagedContainer, found.fault);
            return done(step);
        case FileKind::kNative:
        case FileKind::kContainer:
            // Already encrypted: left alone during a list or tree encryption, else copied as it is.
            if (app.skipEncrypted || inPlace) {
                step.done = FileDone::kSkipped;
                return done(step);
            }
            step.outcome = CopyFile(source, OutputTarget(destination));
            step.done = step.outcome.ok() ? FileDone::kCopied : FileDone::kFailed;
            return done(step);
        case FileKind::kPlain:
            break;
    }

    const bool native = app.GetPolicy().encryptedNaming != kNamingContainer;
    const std::string written = native ? destination : ContainerNameFor(destination);
    const auto ended = [&app, source, written, native, inPlace, deleteSource, done](const Outcome& outcome) {
        done(EncryptionEnded(app, outcome, source, written, native, inPlace, deleteSource));
    };
    const std::optional<Batching> batching =
        batch != nullptr ? std::optional<Batching>(Batching{*batch, ended}) : std::nullopt;
    const Batching* batched = batching ? &*batching : nullptr;
    Outcome outcome;
    if (native) {
        outcome = EncryptToNative(
            source, inPlace ? OutputTarget() : OutputTarget(destination),
            [&] { return ReadyKeySet(app, source); }, progress, batched);
    } else {
        TAVRSFileHandler handler(app.Credentials(), ui);
        outcome = handler.EncryptFileinTAVRSFormat(
            source, OutputTarget(written), deleteSource, progress,
            [&] { return PrepareForEncryption(app.Credentials(), ui, Utf16Argument(source)); }, batched);
    }
    // Batched, a success so far ends when the batch places the output.
    if (batched == nullptr || !outcome.ok()) ended(outcome);
}

// Redraws the wait window's progress; `extraBytes` of the file in work count as done.
void ShowProgress(CCVExplorerApp& app, uint64_t extraBytes = 0) {
    const ProgressText text = ProgressOf(app.counters, true, extraBytes);
    app.UserInterface().ShowWaitProgress(text.line1, text.line2, text.percent);
}

void Record(EncryptRunResult* result, const std::string& path, const FileStep& step,
            bool credentialsCancelled) {
    if (result == nullptr) return;
    switch (step.done) {
        case FileDone::kEncrypted:
            ++result->encrypted;
            return;
        case FileDone::kSkipped:
            ++result->skipped;
            return;
        case FileDone::kCopied:
            return;
        case FileDone::kFailed:
            break;
    }
    // The user knows: the message about the program's file, or the credentials dialog cancelled.
    if (step.programFile || (credentialsCancelled && step.outcome.step == Step::kCredentials)) return;
    result->failures.push_back({path, DescribeFailure(step.outcome)});
}

// One file of a walk: encrypted, counted and drawn (with a batch, once its output is in place). False when
// it failed before that.
bool EncryptFileOfRun(CCVExplorerApp& app, const std::string& source, const std::string& destinationFolder,
                      bool deleteSource, EncryptRunResult* result, OutputBatch* batch) {
    if (app.Credentials().credentialsCancelled) return false;
    struct stat info {};
    const uint64_t size = lstat(source.c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
    int shownPercent = -1;
    const PayloadProgress progress = [&](uint64_t done, uint64_t) {
        const uint64_t total = app.counters.totalBytes;
        const int percent = total == 0 ? 0 : static_cast<int>((app.counters.doneBytes + done) * 100 / total);
        if (percent == shownPercent) return;
        shownPercent = percent;
        ShowProgress(app, done);
    };
    // What became of the file, shared with its end, which may come after this returns (when the batch is
    // flushed). A file written and waiting there is counted as done at once, so that the progress (and a
    // cancel) follows the work.
    struct Tally {
        bool ended = false, counted = false, failed = false;
    };
    const auto state = std::make_shared<Tally>();
    const auto count = [&app, size, state] {
        state->counted = true;
        app.counters.doneFiles += 1;
        app.counters.doneBytes += size + 1;
        ShowProgress(app);
    };
    EncryptFileStep(app, source, destinationFolder, deleteSource, progress, batch,
                    [&app, source, result, state, count](const FileStep& step) {
                        state->ended = true;
                        Record(result, source, step, app.Credentials().credentialsCancelled);
                        if (Succeeded(step.done)) {
                            if (!state->counted) count();
                            return;
                        }
                        state->failed = true;
                        if (app.Credentials().credentialsCancelled && result != nullptr)
                            result->credentialsCancelled = true;
                    });
    if (!state->ended) count();
    const bool failedNow = state->failed;
    if (batch != nullptr) batch->Deliver();
    return !failedNow;
}

void RecordRefusal(EncryptRunResult* result, const std::string& path, const Outcome& outcome) {
    if (result != nullptr) result->failures.push_back({path, DescribeFailure(outcome)});
}

// A link, device, FIFO or socket met: never followed nor opened, counted as skipped.
void SkipSpecial(EncryptRunResult* result, const std::string& path, PathKind kind) {
    RecordRefusal(result, path, RefusalFor(kind));
    if (result != nullptr) ++result->specialSkipped;
}

// Whether `path` is one of the program's own files (or the bundle's folder): then it is skipped as a whole,
// its files counted, and message 249 shown once a run.
bool SkippedAsProgramFile(CCVExplorerApp& app, const std::string& path, EncryptRunResult* result) {
    if (!IsProgramFile(app.ProgramFile(), path)) return false;
    if (result == nullptr || !result->programFilesTold)
        app.UserInterface().ShowMessage(str::kCannotEncryptProgram);
    if (result == nullptr) return true;
    result->programFilesTold = true;
    RunCounters files;
    files.CountSizes({path});
    result->programFilesSkipped += files.totalFiles;
    return true;
}

bool EncryptFolderPath(CCVExplorerApp& app, const std::string& source, const std::string& destination,
                       bool deleteSource, EncryptRunResult* result, OutputBatch* batch) {
    bool created = false;
    if (destination != source) {
        struct stat info {};
        if (stat(source.c_str(), &info) != 0) {
            RecordRefusal(result, source, Failed(TkStatusFromErrno(errno), Step::kSource));
            return false;
        }
        if (MakeFolderWithoutLinks(destination, 0700) == 0) {
            created = true;
            (void)chmod(destination.c_str(), info.st_mode & 07777);
        } else if (errno != EEXIST) {
            RecordRefusal(result, source, Failed(TkStatusFromErrno(errno), Step::kOutput, destination));
            return false;
        }
    }
    std::vector<std::string> names;
    const TkStatus listed = NamesInFolder(source, names);
    if (listed != kTkOk) {
        RecordRefusal(result, source, Failed(listed, Step::kSource));
        return false;
    }
    for (const std::string& name : names) {
        if (app.counters.cancelRequested) return false;
        const std::string path = JoinPath(source, name);
        if ((destination == source || deleteSource) && SkippedAsProgramFile(app, path, result)) continue;
        PathKind kind = PathKind::kMissing;
        const TkStatus status = InspectPath(path, kind);
        if (status != kTkOk) {
            RecordRefusal(result, path, Failed(status, Step::kSource));
        } else if (kind == PathKind::kFolder) {
            if (!EncryptPath(app, path, JoinPath(destination, name), deleteSource, result, batch) &&
                app.counters.cancelRequested)
                return false;
        } else if (kind == PathKind::kRegularFile) {
            (void)EncryptFileOfRun(app, path, destination, deleteSource, result, batch);
        } else if (kind != PathKind::kMissing) {
            SkipSpecial(result, path, kind);
        }
    }
    // A folder made for this run that received nothing is not left behind.
    if (created) (void)rmdir(destination.c_str());
    return true;
}

// The entry of the list's folder that now stands for the encrypted `path`: the item itself, or the container
// written beside it; empty when there is none.
std::string ShownPathAfter(const std::string& path) {
    PathKind kind = PathKind::kMissing;
    if (InspectPath(path, kind) == kTkOk && kind != PathKind::kMissing) return path;
    const std::string container = ContainerNameFor(path);
    return KindOfPath(container) == FileKind::kContainer ? container : std::string();
}

// A run's start: its counters from `paths`, and no input but the wait window's until the returned scope ends.
BusyWindow BeginRun(CCVExplorerApp& app, const std::vector<std::string>& paths) {
    app.counters.Reset();
    app.counters.CountSizes(paths);
    return BusyWindow(app.UserInterface(), WaitMode::kEncrypting);
}

// After a run: the drive shown as it is now, and what the run did: the files met (the regular files planned
// and the links and special files found), those encrypted and those skipped; the rest are as they were.
void EndRun(CCVExplorerApp& app, const EncryptRunResult& result) {
    ExplorerUi& ui = app.UserInterface();
    app.skipEncrypted = false;
    ui.RefreshViews();
    ui.SetStatusText(u"   " + DisplayText(app.currentFolder));
    const auto count = [](uint64_t value) { return static_cast<int64_t>(value); };
    const int64_t total = count(app.counters.totalFiles + result.specialSkipped);
    ui.ShowMessageText(FormatCountedString(str::kEncryptSummary, total,
                                           {count(result.encrypted), total,
                                            count(result.specialSkipped + result.programFilesSkipped)}),
                       MessageButtons::kOk, MessageTitle::kNormal);
}

}  // namespace

TkStatus EncryptOneFile(CCVExplorerApp& app, const std::string& source, const std::string& destinationFolder,
                        bool deleteSource, const PayloadProgress& progress) {
    FileStep step;
    EncryptFileStep(app, source, destinationFolder, deleteSource, progress, nullptr,
                    [&step](const FileStep& ended) { step = ended; });
    return Succeeded(step.done)
               ? kTkOk
               : (StatusOf(step.outcome) != kTkOk ? StatusOf(step.outcome) : kTkBadFileRequest);
}

bool EncryptPath(CCVExplorerApp& app, const std::string& source, const std::string& destination,
                 bool deleteSource, EncryptRunResult* result, OutputBatch* batch) {
    if (app.counters.cancelRequested) return false;
    // The program's own files are never replaced; copies of them elsewhere would leave them as they are.
    if ((destination == source || deleteSource) && SkippedAsProgramFile(app, source, result)) return false;
    PathKind kind = PathKind::kMissing;
    const TkStatus status = InspectPath(source, kind);
    if (status != kTkOk) {
        RecordRefusal(result, source, Failed(status, Step::kSource));
        return false;
    }
    if (kind == PathKind::kFolder)
        return EncryptFolderPath(app, source, destination, deleteSource, result, batch);
    if (kind != PathKind::kRegularFile) {
        SkipSpecial(result, source, kind);
        return false;
    }
    return EncryptFileOfRun(app, source, FolderOf(destination), deleteSource, result, batch);
}

namespace {

// Encrypts the selected rows in place, in list order, until a cancel; the program's own files are skipped.
// The rows' outputs take their places together; each row is redrawn once they have.
void EncryptRows(CCVExplorerApp& app, std::span<const SelectedRow> selection, EncryptRunResult& result) {
    OutputBatch batch;
    std::vector<const SelectedRow*> encrypted;
    for (const SelectedRow& selected : selection) {
        if (app.counters.cancelRequested) {
            result.cancelled = true;
            break;
        }
        if (app.Credentials().credentialsCancelled) break;
        const std::string& path = selected.row.path;
        if (!EncryptPath(app, path, path, true, &result, &batch)) {
            if (app.counters.cancelRequested) result.cancelled = true;
            continue;
        }
        encrypted.push_back(&selected);
    }
    batch.Flush();
    for (const SelectedRow* selected : encrypted) {
        const std::string& path = selected->row.path;
        const std::string shown = ShownPathAfter(path);
        if (shown.empty()) {
            result.refillFolder = FolderOf(path);
        } else {
            result.replaced.push_back({selected->index, path, shown});
        }
    }
}

}  // namespace

EncryptRunResult EncryptSelection(CCVExplorerApp& app, std::span<const SelectedRow> selection) {
    ExplorerUi& ui = app.UserInterface();
    EncryptRunResult result;
    const FolderWatcherPause pause(ui);
    app.Credentials().credentialsCancelled = false;
    app.skipEncrypted = true;
    struct stat program {};
    if (stat(app.ProgramFile().c_str(), &program) != 0) {
        const int error = errno;
        CV_LOG(kLogFailure, kLogChannel, u"CCVExplorerView::OnEncryptEncryptfiles",
               u"The program's own file %s cannot be read. Error: %d",
               Utf16Argument(app.ProgramFile()).c_str(), error);
        app.skipEncrypted = false;
        return result;
    }
    std::vector<std::string> paths;
    for (const SelectedRow& selected : selection) paths.push_back(selected.row.path);
    {
        const BusyWindow busy = BeginRun(app, paths);
        EncryptRows(app, selection, result);
    }
    if (app.counters.cancelRequested) result.cancelled = true;
    result.credentialsCancelled = app.Credentials().credentialsCancelled;
    EndRun(app, result);
    return result;
}

EncryptRunResult EncryptFolder(CCVExplorerApp& app, const std::string& folder) {
    ExplorerUi& ui = app.UserInterface();
    EncryptRunResult result;
    const FolderWatcherPause pause(ui);
    app.skipEncrypted = true;
    app.Credentials().credentialsCancelled = false;
    if (folder.empty()) {
        app.skipEncrypted = false;
        return result;
    }
    {
        const BusyWindow busy = BeginRun(app, {folder});
        OutputBatch batch;
        (void)EncryptPath(app, folder, folder, true, &result, &batch);
    }
    result.cancelled = app.counters.cancelRequested;
    result.credentialsCancelled = app.Credentials().credentialsCancelled;
    // Refreshed whatever the outcome: files encrypted before a cancel or a failure show as they are now.
    EndRun(app, result);
    return result;
}

}  // namespace app
