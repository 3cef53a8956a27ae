#include "app/workflows/decrypt_workflow.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <memory>
#include <optional>

#include "app/conversion/file_operations.h"
#include "app/view/folder_model.h"
#include "container/container_header.h"
#include "container/file_classification.h"
#include "container/link_free_path.h"
#include "container/path_names.h"
#include "container/source_file.h"
#include "host/drive_identity.h"
#include "host/logging.h"

namespace app {
namespace {

constexpr int kLogChannel = 2;
constexpr char16_t kDecryptOneFile[] = u"DecryptWorkflow::DecryptOneFile";
constexpr char16_t kDecryptPath[] = u"DecryptWorkflow::DecryptPath";
constexpr char16_t kPickDestination[] = u"DecryptWorkflow::PickDestination";

std::string OutputName(const std::string& source, FileKind kind) {
    const std::string name = NameOf(source);
    return kind == FileKind::kContainer ? PlainNameFor(name) : name;
}

// Whether the item `source`, written as `outputName` into `folder`, would land on itself: the same folder
// (by identity) and its own name, or the name the list shows it under.
bool LandsOnItself(const std::string& source, const std::string& folder, const std::string& outputName) {
    struct stat from {
    }, to{};
    if (stat(FolderOf(source).c_str(), &from) != 0 || stat(folder.c_str(), &to) != 0) return false;
    if (!IsSameFile(from, to)) return false;
    const std::string name = NameOf(source);
    return outputName == name || outputName == PlainNameFor(name);
}

bool Exists(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0;
}

// A file's modification time as the question shows it: local date and time to the minute.
std::u16string TimeText(time_t when) {
    tm local{};
    char text[32] = {};
    if (localtime_r(&when, &local) == nullptr || strftime(text, sizeof(text), "%Y-%m-%d %H:%M", &local) == 0)
        return {};
    return Utf16Argument(text);
}

// The question about replacing the file `target` with the output of `source`: both named, with their sizes
// and times, so that the user sees which is which.
std::u16string OverwriteQuestion(const std::string& target, const std::string& source) {
    struct stat existing {
    }, incoming{};
    if (lstat(target.c_str(), &existing) != 0 || lstat(source.c_str(), &incoming) != 0)
        return std::u16string(StringText(str::kFileExists));
    const std::u16string targetName = Utf16Argument(target), sourceName = Utf16Argument(source);
    const std::u16string existingTime = TimeText(existing.st_mtime),
                         incomingTime = TimeText(incoming.st_mtime);
    return FormatString(str::kOverwriteFileQuestion,
                        {std::u16string_view(targetName), static_cast<int64_t>(existing.st_size),
                         std::u16string_view(existingTime), std::u16string_view(sourceName),
                         static_cast<int64_t>(incoming.st_size), std::u16string_view(incomingTime)});
}

}  // namespace

DestinationVerdict MountDestinationRules::Judge(const std::string& driveRoot, const std::string& folder) {
    struct stat info {};
    if (folder.empty() || stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return DestinationVerdict::kUnusable;
    bool other = false;
    if (IsOnAnotherDevice(driveRoot, folder, other) != kTkOk) return DestinationVerdict::kUnusable;
    if (!other) return DestinationVerdict::kProgramDrive;
    MediaKind kind = MediaKind::kUnknown;
    if (MediaKindOfPath(paths_, folder, kind) == kTkOk && kind == MediaKind::kOptical)
        return DestinationVerdict::kOptical;
    return DestinationVerdict::kAccepted;
}

DecryptWorkflow::DecryptWorkflow(CCVExplorerApp& app, DestinationRules& rules)
    : app_(app), rules_(rules), ui_(app.UserInterface()) {}

std::string DecryptWorkflow::OutputNameFor(const std::string& source) {
    return OutputName(source, KindOfPath(source));
}

void DecryptWorkflow::DecryptSelectionToLocation(const std::vector<std::string>& selection) {
    const FolderWatcherPause pause(ui_);
    std::string chosen;
    if (!PickDestination(Picker::kList, chosen)) return;
    {
        const BusyWindow busy = BeginRun(selection);
        FileConversion conversion(app_.Credentials(), ui_, WalkSetup());
        conversion_ = &conversion;
        for (const std::string& item : selection) {
            if (Stopped()) break;
            const bool folder = IsFolder(item);
            const std::string outputName = folder ? NameOf(item) : OutputNameFor(item);
            if (LandsOnItself(item, chosen, outputName)) {
                ui_.ShowMessage(str::kSourceIsDestination);
                continue;
            }
            const std::string target = JoinPath(chosen, outputName);
            // An earlier item's output of this name is put in place first, so that the question is asked.
            if (conversion.Waiting(target)) conversion.Finish();
            bool replace = false;
            if (Exists(target) && AskOverwrite(folder ? std::u16string(StringText(str::kFolderExists))
                                                      : OverwriteQuestion(target, item),
                                               selection.size(), replace) == Answer::kSkip)
                continue;
            DecryptPath(item, target, replace);
        }
        conversion.Finish();
        conversion_ = nullptr;
    }
    ShowFinalMessage();
}

void DecryptWorkflow::DecryptFolderToLocation(const std::string& folder) {
    const FolderWatcherPause pause(ui_);
    std::string chosen;
    if (!PickDestination(Picker::kTree, chosen)) return;
    const std::string outputName = NameOf(folder);
    if (LandsOnItself(folder, chosen, outputName)) {
        ui_.ShowMessage(str::kSourceIsDestination);
        return;
    }
    const std::string target = JoinPath(chosen, outputName);
    bool replace = false;
    if (Exists(target)) {
        if (ui_.AskTitled(StringText(str::kFolderExists), str::kOverwriteTitle, 1) != QuestionResult::kYes)
            return;
        replace = true;
    }
    {
        const BusyWindow busy = BeginRun({folder});
        FileConversion conversion(app_.Credentials(), ui_, WalkSetup());
        conversion_ = &conversion;
        DecryptPath(folder, target, replace);
        conversion.Finish();
        conversion_ = nullptr;
    }
    ShowFinalMessage();
}

bool DecryptWorkflow::PickDestination(Picker picker, std::string& chosen) {
    const bool list = picker == Picker::kList;
    const std::u16string_view title =
        StringText(list ? str::kPickDecryptLocationTitle : str::kPickDecryptFolderTitle);
    const std::string start = list ? app_.lastDecryptLocation : std::string();
    for (;;) {
        std::optional<std::string> picked = ui_.PickFolder(title, start);
        if (!picked) return false;
        // The folder the user chose, through whatever links lead to it: the outputs are made in it without
        // following any, and its place is judged where it really is.
        picked = ResolveNamedFolder(*picked);
        const DestinationVerdict verdict = rules_.Judge(app_.DriveRoot(), *picked);
        if (verdict == DestinationVerdict::kAccepted) {
            chosen = *picked;
            if (list) app_.lastDecryptLocation = chosen;
            return true;
        }
        CV_LOG(kLogInformation, kLogChannel, kPickDestination, u"Destination %s refused (%d)",
               Utf16Argument(*picked).c_str(), static_cast<int>(verdict));
        // A folder on the drive is told why, from either picker.
        ui_.ShowMessage(verdict == DestinationVerdict::kProgramDrive ? str::kNoDecryptOntoDrive
                        : list                                       ? str::kDestinationOnOwnDevice
                                                                     : str::kInvalidDecryptFolder);
    }
}

BusyWindow DecryptWorkflow::BeginRun(const std::vector<std::string>& paths) {
    succeeded_ = failed_ = declined_ = yesToAll_ = noToAll_ = answeredNo_ = false;
    skipped_ = 0;
    app_.counters.Reset();
    app_.counters.CountSizes(paths);
    return BusyWindow(ui_, WaitMode::kDecrypting);
}

void DecryptWorkflow::ShowFinalMessage() {
    const auto count = [](uint64_t value) { return static_cast<int64_t>(value); };
    const uint64_t done = app_.counters.doneFiles;
    const int64_t total = count(app_.counters.totalFiles + skipped_);
    const std::u16string summary =
        FormatCountedString(str::kDecryptSummary, total, {count(done), total, count(skipped_)});
    const auto show = [this](const std::u16string& text) {
        ui_.ShowMessageText(text, MessageButtons::kOk, MessageTitle::kNormal);
    };
    if (app_.counters.cancelRequested) {
        show(std::u16string(StringText(str::kDecryptionCancelled)) + u"\n" + summary);
    } else if (failed_ && !declined_) {
        show(std::u16string(StringText(str::kOperationFailed)) + u"\n" + summary);
    } else if (succeeded_ && !answeredNo_ && skipped_ == 0 && done == app_.counters.totalFiles) {
        ui_.ShowMessage(str::kDecryptedToLocation);
    } else if (succeeded_ || answeredNo_ || skipped_ != 0) {
        // Not everything was decrypted: what was, and that the rest was left alone.
        show(summary);
    }
    // Nothing was done: the credentials of the first file were declined.
}

DecryptWorkflow::Answer DecryptWorkflow::AskOverwrite(const std::u16string& question, size_t count,
                                                      bool& replace) {
    if (yesToAll_) {
        replace = true;
        return Answer::kGo;
    }
    if (noToAll_) return Answer::kSkip;
    switch (ui_.AskTitled(question, str::kOverwriteTitle, count)) {
        case QuestionResult::kYesToAll:
            yesToAll_ = true;
            [[fallthrough]];
        case QuestionResult::kYes:
            replace = true;
            return Answer::kGo;
        case QuestionResult::kNoToAll:
            noToAll_ = true;
            break;
        case QuestionResult::kNo:
            break;
    }
    answeredNo_ = true;
    return Answer::kSkip;
}

void DecryptWorkflow::FileDone(uint64_t size) {
    // As the size count counts it, so that a finished run reads 100%.
    app_.counters.doneFiles += 1;
    app_.counters.doneBytes += size + 1;
    const ProgressText progress = ProgressOf(app_.counters, false);
    ui_.ShowWaitProgress(progress.line1, progress.line2, progress.percent);
}

bool DecryptWorkflow::Stopped() const {
    return declined_ || app_.counters.cancelRequested;
}

bool DecryptWorkflow::DecryptPath(const std::string& source, const std::string& destination,
                                  bool replaceExisting) {
    if (Stopped()) return false;
    struct stat info {};
    if (lstat(source.c_str(), &info) != 0) {
        CV_LOG(kLogFailure, kLogChannel, kDecryptPath, u"%s cannot be read: %s",
               Utf16Argument(source).c_str(),
               Utf16Argument(DescribeStatus(TkStatusFromErrno(errno))).c_str());
        failed_ = true;
        return false;
    }
    if (!S_ISDIR(info.st_mode) && !S_ISREG(info.st_mode)) {
        // Links are never followed, devices, FIFOs and sockets never opened: skipped, and counted as such.
        CV_LOG(kLogInformation, kLogChannel, kDecryptPath, u"%s skipped: %s", Utf16Argument(source).c_str(),
               Utf16Argument(DescribeFailure(RefusalFor(KindOfMode(info.st_mode)))).c_str());
        ++skipped_;
        return false;
    }
    if (!S_ISDIR(info.st_mode)) {
        const auto size = static_cast<uint64_t>(info.st_size);
        std::optional<FileConversion> own;
        FileConversion& conversion =
            conversion_ != nullptr ? *conversion_ : own.emplace(app_.Credentials(), ui_);
        // A file written and waiting in the batch counts as done at once, so that the progress (and a cancel)
        // follows the work; the batch tells later whether it took its place.
        struct Tally {
            bool ended = false, counted = false;
            TkStatus status = kTkOk;
        };
        const auto tally = std::make_shared<Tally>();
        DecryptInto(conversion, source, FolderOf(destination), replaceExisting, nullptr,
                    [this, size, tally](TkStatus status) {
                        if (!tally->ended) tally->status = status;
                        tally->ended = true;
                        FileEnded(status, tally->counted ? std::nullopt : std::optional<uint64_t>(size));
                        tally->counted = true;
                    });
        if (!tally->ended) {
            FileDone(size);
            tally->counted = true;
        }
        return tally->status == kTkOk;
    }

    // A folder: recreated (owner-only while it is filled, its own permission bits at the end), then walked.
    // An existing folder is filled as it is; a link or a file in its place is not.
    const bool created = MakeFolderWithoutLinks(destination, 0700) == 0;
    if (!created && (errno != EEXIST || !IsFolder(destination))) {
        CV_LOG(kLogFailure, kLogChannel, kDecryptPath, u"Folder %s cannot be made",
               Utf16Argument(destination).c_str());
        failed_ = true;
        return false;
    }
    bool result = created;
    std::vector<std::string> names;
    if (NamesInFolder(source, names) != kTkOk) {
        CV_LOG(kLogFailure, kLogChannel, kDecryptPath, u"Folder %s cannot be read",
               Utf16Argument(source).c_str());
        failed_ = true;
    }
    for (const std::string& name : names) {
        if (Stopped()) break;
        if (DecryptPath(JoinPath(source, name), JoinPath(destination, name), replaceExisting)) result = true;
    }
    if (created) {
        // A walk ended by the user leaves no empty folder of its own behind.
        if (Stopped() && rmdir(destination.c_str()) == 0) return false;
        // Outputs cannot be moved into a folder that is no longer writable: they go in before it is closed.
        if (conversion_ != nullptr && (info.st_mode & S_IWUSR) == 0) conversion_->Finish();
        chmod(destination.c_str(), info.st_mode & 0777);
        succeeded_ = true;
    }
    return result;
}

void DecryptWorkflow::FileEnded(TkStatus status, std::optional<uint64_t> size) {
    if (status == kTkOk) {
        succeeded_ = true;
        if (size) FileDone(*size);
    } else if (status == kTkCancelled) {
        declined_ = true;
    } else {
        failed_ = true;
    }
}

TkStatus DecryptWorkflow::DecryptOneFile(const std::string& source, const std::string& folder,
                                         bool replaceExisting, std::string* output) {
    TkStatus result = kTkOk;
    FileConversion conversion(app_.Credentials(), ui_);
    DecryptInto(conversion, source, folder, replaceExisting, output,
                [&result](TkStatus status) { result = status; });
    return result;
}

TkStatus DecryptWorkflow::StatusOf(const std::string& source, const Outcome& outcome) {
    if (outcome.ok()) return kTkOk;
    CV_LOG(kLogFailure, kLogChannel, kDecryptOneFile, u"File %s could not be decrypted: %s",
           Utf16Argument(source).c_str(), Utf16Argument(DescribeFailure(outcome)).c_str());
    return outcome.status != kTkOk ? outcome.status : kTkBadData;
}

void DecryptWorkflow::DecryptInto(FileConversion& conversion, const std::string& source,
                                  const std::string& folder, bool replaceExisting, std::string* output,
                                  const std::function<void(TkStatus)>& ended) {
    if (source.empty() || folder.empty()) return ended(kTkBadArgument);
    const auto notes = std::make_shared<DecryptionNotes>();
    const auto target = std::make_shared<std::string>();
    conversion.Decrypt(
        source, SourceAccess::kRead,
        [&](FileKind kind) {
            *target = JoinPath(folder, OutputName(source, kind));
            return Placement{OutputTarget(*target, replaceExisting), false};
        },
        nullptr,
        [this, source, output, ended, notes, target](const Outcome& outcome) {
            if (outcome.ok()) {
                if (output != nullptr) *output = *target;
                return ended(kTkOk);
            }
            if (UserGaveUp(outcome)) return ended(kTkCancelled);
            // The header or the key records of a native file cannot be read (a damaged last sector is other
            // damage).
            if (outcome.problem == Problem::kDamagedNative &&
                notes->nativeKey.value_or(kTkBadArgument) == kTkBadArgument)
                ui_.ShowMessage(str::kNotPasswordEncrypted);
            ended(StatusOf(source, outcome));
        },
        notes.get());
}

}  // namespace app
