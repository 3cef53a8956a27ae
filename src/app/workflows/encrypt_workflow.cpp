#include "app/workflows/encrypt_workflow.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "app/conversion/file_conversion.h"
#include "app/conversion/file_operations.h"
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

// What follows a file's encryption once its outcome is known: at once, or when its batch is flushed.
using StepDone = std::function<void(const FileStep&)>;

// One run of encryptions: its conversion, what it did so far, and whether the user declined the credentials
// (then the rest of the run is skipped).
struct EncryptRun {
    CCVExplorerApp& app;
    FileConversion conversion;
    AlreadyEncrypted encrypted;
    EncryptRunResult* result = nullptr;
    bool declined = false;
};

// The end of one file's encryption into `written`: a container left beside a file now in the native format
// goes, and the file counts as encrypted in this run.
FileStep EncryptionEnded(CCVExplorerApp& app, const Outcome& outcome, const std::string& written,
                         OutputFormat format) {
    FileStep step;
    step.outcome = outcome;
    // Written, even when the plaintext could not be wiped afterwards (which still fails the file).
    const bool wasWritten = step.outcome.ok() || step.outcome.problem == Problem::kPlainNotWiped;
    if (format == OutputFormat::kNative && wasWritten) RemoveStaleContainer(ContainerNameFor(written));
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
void EncryptFileStep(EncryptRun& run, const std::string& source, const std::string& destinationFolder,
                     bool deleteSource, const PayloadProgress& progress, const StepDone& done) {
    CCVExplorerApp& app = run.app;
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
            if (run.encrypted == AlreadyEncrypted::kSkip || inPlace) {
                step.done = FileDone::kSkipped;
                return done(step);
            }
            step.outcome = CopyFile(source, OutputTarget(destination));
            step.done = step.outcome.ok() ? FileDone::kCopied : FileDone::kFailed;
            return done(step);
        case FileKind::kPlain:
            break;
    }

    const OutputFormat format = FormatFor(app.GetPolicy());
    const std::string written = EncryptedNameFor(destination, format);
    // A native file in place is converted under its own name.
    const OutputTarget target =
        format == OutputFormat::kNative && inPlace ? OutputTarget() : OutputTarget(written);
    run.conversion.Encrypt(source, format, target, deleteSource, progress,
                           [&app, written, format, done](const Outcome& outcome) {
                               done(EncryptionEnded(app, outcome, written, format));
                           });
}

// Redraws the wait window's progress.
void ShowProgress(CCVExplorerApp& app) {
    const ProgressText text = ProgressOf(app.counters, true);
    app.UserInterface().ShowWaitProgress(text.line1, text.line2, text.percent);
}

void Record(EncryptRunResult* result, const std::string& path, const FileStep& step) {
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
    if (step.programFile || UserGaveUp(step.outcome)) return;
    result->failures.push_back({path, DescribeFailure(step.outcome)});
}

// One file of a walk: encrypted, counted and drawn (with a batch, once its output is in place). False when
// it failed before that.
bool EncryptFileOfRun(EncryptRun& run, const std::string& source, const std::string& destinationFolder,
                      bool deleteSource) {
    if (run.declined) return false;
    CCVExplorerApp& app = run.app;
    struct stat info {};
    const uint64_t size = lstat(source.c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
    // What became of the file, shared with its end, which may come later (when the batch places the output).
    // A file written and waiting there is counted as done at once, so that the progress (and a cancel)
    // follows the work.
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
    EncryptFileStep(run, source, destinationFolder, deleteSource,
                    WaitWindowProgress(app.counters, app.UserInterface(), true),
                    [&run, source, state, count](const FileStep& step) {
                        state->ended = true;
                        Record(run.result, source, step);
                        if (Succeeded(step.done)) {
                            if (!state->counted) count();
                            return;
                        }
                        state->failed = true;
                        if (!UserGaveUp(step.outcome)) return;
                        run.declined = true;
                        if (run.result != nullptr) run.result->credentialsCancelled = true;
                    });
    if (!state->ended) count();
    return !state->failed;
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

bool EncryptPath(EncryptRun& run, const std::string& source, const std::string& destination,
                 bool deleteSource);

bool EncryptFolderPath(EncryptRun& run, const std::string& source, const std::string& destination,
                       bool deleteSource) {
    CCVExplorerApp& app = run.app;
    EncryptRunResult* result = run.result;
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
            if (!EncryptPath(run, path, JoinPath(destination, name), deleteSource) &&
                app.counters.cancelRequested)
                return false;
        } else if (kind == PathKind::kRegularFile) {
            (void)EncryptFileOfRun(run, path, destination, deleteSource);
        } else if (kind != PathKind::kMissing) {
            SkipSpecial(result, path, kind);
        }
    }
    // A folder made for this run that received nothing is not left behind.
    if (created) (void)rmdir(destination.c_str());
    return true;
}

// Encrypts the file or folder `source` into `destination` (the same path: in place); a folder is walked
// recursively, its subfolders made below `destination` as needed, links and special files never followed
// and counted, the program's own files skipped as a whole. Stops at the next file or folder once the user
// asks to cancel (false). False too for a file that failed before its output waits in the batch.
bool EncryptPath(EncryptRun& run, const std::string& source, const std::string& destination,
                 bool deleteSource) {
    CCVExplorerApp& app = run.app;
    if (app.counters.cancelRequested) return false;
    // The program's own files are never replaced; copies of them elsewhere would leave them as they are.
    if ((destination == source || deleteSource) && SkippedAsProgramFile(app, source, run.result))
        return false;
    PathKind kind = PathKind::kMissing;
    const TkStatus status = InspectPath(source, kind);
    if (status != kTkOk) {
        RecordRefusal(run.result, source, Failed(status, Step::kSource));
        return false;
    }
    if (kind == PathKind::kFolder) return EncryptFolderPath(run, source, destination, deleteSource);
    if (kind != PathKind::kRegularFile) {
        SkipSpecial(run.result, source, kind);
        return false;
    }
    return EncryptFileOfRun(run, source, FolderOf(destination), deleteSource);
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
    ui.RefreshViews();
    ui.SetStatusText(u"   " + DisplayText(app.currentFolder));
    const auto count = [](uint64_t value) { return static_cast<int64_t>(value); };
    const int64_t total = count(app.counters.totalFiles + result.specialSkipped);
    ui.ShowMessageText(FormatCountedString(str::kEncryptSummary, total,
                                           {count(result.encrypted), total,
                                            count(result.specialSkipped + result.programFilesSkipped)}),
                       MessageButtons::kOk, MessageTitle::kNormal);
}

// A run over the drive: outputs batched, encrypted files left alone.
EncryptRun DriveRun(CCVExplorerApp& app, EncryptRunResult& result) {
    return EncryptRun{app, FileConversion(app.Credentials(), app.UserInterface(), WalkSetup()),
                      AlreadyEncrypted::kSkip, &result};
}

// Encrypts the selected rows in place, in list order, until a cancel; the program's own files are skipped.
// The rows' outputs take their places together; each row is redrawn once they have.
void EncryptRows(CCVExplorerApp& app, std::span<const SelectedRow> selection, EncryptRunResult& result) {
    std::vector<const SelectedRow*> encrypted;
    {
        EncryptRun run = DriveRun(app, result);
        for (const SelectedRow& selected : selection) {
            if (app.counters.cancelRequested) {
                result.cancelled = true;
                break;
            }
            if (run.declined) break;
            const std::string& path = selected.row.path;
            if (!EncryptPath(run, path, path, true)) {
                if (app.counters.cancelRequested) result.cancelled = true;
                continue;
            }
            encrypted.push_back(&selected);
        }
    }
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

TkStatus EncryptOneFile(CCVExplorerApp& app, const std::string& source, const std::string& destinationFolder,
                        bool deleteSource, AlreadyEncrypted encrypted, const PayloadProgress& progress) {
    FileStep step;
    EncryptRun run{app, FileConversion(app.Credentials(), app.UserInterface()), encrypted};
    EncryptFileStep(run, source, destinationFolder, deleteSource, progress,
                    [&step](const FileStep& ended) { step = ended; });
    return Succeeded(step.done)
               ? kTkOk
               : (StatusOf(step.outcome) != kTkOk ? StatusOf(step.outcome) : kTkBadFileRequest);
}

EncryptRunResult EncryptSelection(CCVExplorerApp& app, std::span<const SelectedRow> selection) {
    ExplorerUi& ui = app.UserInterface();
    EncryptRunResult result;
    const FolderWatcherPause pause(ui);
    struct stat program {};
    if (stat(app.ProgramFile().c_str(), &program) != 0) {
        const int error = errno;
        CV_LOG(kLogFailure, kLogChannel, u"CCVExplorerView::OnEncryptEncryptfiles",
               u"The program's own file %s cannot be read. Error: %d",
               Utf16Argument(app.ProgramFile()).c_str(), error);
        return result;
    }
    std::vector<std::string> paths;
    for (const SelectedRow& selected : selection) paths.push_back(selected.row.path);
    {
        const BusyWindow busy = BeginRun(app, paths);
        EncryptRows(app, selection, result);
    }
    if (app.counters.cancelRequested) result.cancelled = true;
    EndRun(app, result);
    return result;
}

EncryptRunResult EncryptFolder(CCVExplorerApp& app, const std::string& folder) {
    ExplorerUi& ui = app.UserInterface();
    EncryptRunResult result;
    const FolderWatcherPause pause(ui);
    if (folder.empty()) return result;
    {
        const BusyWindow busy = BeginRun(app, {folder});
        EncryptRun run = DriveRun(app, result);
        (void)EncryptPath(run, folder, folder, true);
    }
    result.cancelled = app.counters.cancelRequested;
    // Refreshed whatever the outcome: files encrypted before a cancel or a failure show as they are now.
    EndRun(app, result);
    return result;
}

}  // namespace app
