#include "app/workflows/add_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "app/credentials/credential_commands.h"
#include "app/run/explorer_app.h"
#include "app/run/temporary_folder.h"
#include "app/view/folder_model.h"
#include "app/workflows/encrypt_workflow.h"
#include "container/link_free_path.h"
#include "container/path_names.h"
#include "encoding/display_text.h"
#include "host/drive_identity.h"
#include "host/storage_space.h"
#include "ui/string_table.h"

namespace app {

namespace fs = std::filesystem;

namespace {

// What each file is expected to take on the drive beyond its size.
constexpr uint64_t kBytesPerFileOverhead = 5000;
// The longest source text in the overwrite question.
constexpr size_t kQuestionPathLimit = 25;

// A file or folder by its identity on the system, whatever path names it.
struct FileId {
    dev_t device = 0;
    ino_t inode = 0;
    bool valid = false;
    bool operator==(const FileId& other) const {
        return valid && other.valid && device == other.device && inode == other.inode;
    }
};

FileId IdOf(const struct stat& info) {
    return {info.st_dev, info.st_ino, true};
}

FileId IdOfPath(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? IdOf(info) : FileId{};
}

// Whether `path` lies inside the folder `root` (or is it), by the identities of the folders it lies in as
// the system resolves it, never by the text of either path.
bool LiesWithin(const FileId& root, const std::string& path) {
    char resolved[PATH_MAX];
    if (!root.valid || realpath(path.c_str(), resolved) == nullptr) return false;
    for (fs::path at = resolved;; at = at.parent_path()) {
        if (IdOfPath(at.string()) == root) return true;
        if (at == at.parent_path()) return false;
    }
}

// Whether `path` is on the drive: on its filesystem, or for a developer folder (an ordinary folder standing
// in for a drive) inside that folder.
bool OnTheDrive(CCVExplorerApp& app, const std::string& path) {
    if (app.DeveloperFolder()) return LiesWithin(IdOfPath(app.DriveRoot()), path);
    bool same = false;
    return IsOnSameDrive(app.DriveRoot(), path, same) == kTkOk && same;
}

// Adds the size of every regular file at or below `path` to `sizes`. Symbolic links are never followed and
// count as nothing; a folder that is the drive's root (a source holding the drive's mount point) is not
// walked, so that the drive is never copied into itself.
void CollectFiles(const std::string& path, const FileId& drive, std::vector<uint64_t>& sizes) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) return;
    if (S_ISREG(info.st_mode)) {
        sizes.push_back(static_cast<uint64_t>(info.st_size));
        return;
    }
    if (!S_ISDIR(info.st_mode) || IdOf(info) == drive) return;
    std::error_code error;
    for (fs::directory_iterator entries(path, error), end; !error && entries != end; entries.increment(error))
        CollectFiles(entries->path().string(), drive, sizes);
}

// Removes what is at `path` so that a source can take its place: a folder with everything in it (links
// inside are removed, never followed), anything else wiped (a link or special file only removed).
bool RemoveExisting(const std::string& path) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) return errno == ENOENT;
    if (S_ISDIR(info.st_mode)) {
        std::error_code error;
        fs::remove_all(path, error);
        return !error;
    }
    // A read-only file is made writable first so that it can be overwritten.
    if (S_ISREG(info.st_mode)) (void)chmod(path.c_str(), (info.st_mode & 07777) | S_IWUSR);
    return WipeFile(path) == kTkOk;
}

// One copy's walk over its sources, on the operation runner.
class CopyWalk {
  public:
    CopyWalk(CCVExplorerApp& app, const AddFilesServices& services)
        : app_(app), ui_(app.UserInterface()), services_(services), drive_(IdOfPath(app.DriveRoot())) {}

    // Copies the file or folder `source` into the folder `destination`, encrypting each file.
    void CopyPath(const std::string& source, const std::string& destination) {
        if (Cancelled()) return;
        struct stat info {};
        if (lstat(source.c_str(), &info) != 0) return;
        if (S_ISREG(info.st_mode)) {
            CopyFile(source, destination, static_cast<uint64_t>(info.st_size));
        } else if (S_ISDIR(info.st_mode) && !(IdOf(info) == drive_)) {
            CopyFolder(source, info, JoinPath(destination, NameOf(source)));
        }
    }

    // The user gave no credentials for a file: the rest of the copy is skipped.
    [[nodiscard]] bool Declined() const { return declined_; }

  private:
    [[nodiscard]] bool Cancelled() const { return app_.counters.cancelRequested; }

    void CopyFile(const std::string& source, const std::string& destination, uint64_t size) {
        if (declined_) return;
        const TkStatus status = services_.encryptOne(source, destination, false);
        declined_ = status == kTkCancelled;
        if (status != kTkOk) return;
        app_.counters.doneFiles += 1;
        app_.counters.doneBytes += size + 1;
        const ProgressText progress = ProgressOf(app_.counters, true);
        ui_.ShowWaitProgress(progress.line1, progress.line2, progress.percent);
    }

    // The folder is made on the drive with the source's permission bits (and always its owner's access, so
    // that the files can be written into it); one that stays empty is removed again.
    void CopyFolder(const std::string& source, const struct stat& info, const std::string& target) {
        const bool created = MakeFolderWithoutLinks(target, (info.st_mode & 07777) | S_IRWXU) == 0;
        if (!created && errno != EEXIST) return;
        std::vector<std::string> names;
        (void)NamesInFolder(source, names);  // an unreadable folder copies nothing
        for (const std::string& name : names) {
            if (Cancelled()) break;
            CopyPath(JoinPath(source, name), target);
        }
        if (created) (void)rmdir(target.c_str());  // succeeds only when nothing was written into it
    }

    CCVExplorerApp& app_;
    ExplorerUi& ui_;
    const AddFilesServices& services_;
    FileId drive_;
    bool declined_ = false;
};

// The entries in `destination` that a source named `name` would replace: the name itself, and the name +
// ".xml" of a container the list shows under the same name. The filesystem decides whether names match (a
// drive formatted FAT or exFAT ignores case).
std::vector<std::string> ClashesIn(const std::string& destination, const std::string& name) {
    std::vector<std::string> found;
    for (const std::string& candidate : {name, name + ".xml"}) {
        struct stat info {};
        const std::string path = JoinPath(destination, candidate);
        if (lstat(path.c_str(), &info) == 0) found.push_back(path);
    }
    return found;
}

void ShowResult(CCVExplorerApp& app) {
    ExplorerUi& ui = app.UserInterface();
    const std::vector<std::string>& written = app.encryptedThisRun;
    if (written.empty()) {
        ui.ShowMessage(str::kFilesNotEncrypted);
    } else if (written.size() == 1) {
        ui.ShowMessageText(
            std::u16string(StringText(str::kOneFileEncrypted)) + DisplayText(written.front()) + u".",
            MessageButtons::kOk, MessageTitle::kNormal);
    } else {
        const auto count = static_cast<int64_t>(written.size());
        ui.ShowMessageText(FormatCountedString(str::kFilesEncrypted, count, {count}), MessageButtons::kOk,
                           MessageTitle::kNormal);
    }
}

// The first `count` code units of `text`, one fewer when the cut would split a surrogate pair.
std::u16string_view Cut(std::u16string_view text, size_t count) {
    count = std::min(count, text.size());
    if (count > 0 && count < text.size() && text[count - 1] >= 0xD800 && text[count - 1] <= 0xDBFF) --count;
    return text.substr(0, count);
}

// Copies each present source into `destination`, asking before an existing entry is replaced. The key set
// is prepared once for the whole copy; cancelling it copies nothing.
void CopyEach(CCVExplorerApp& app, const AddFilesServices& services, const std::vector<std::string>& present,
              const std::string& destination) {
    ExplorerUi& ui = app.UserInterface();
    RunCounters& counters = app.counters;
    if (PrepareForEncryption(app.Credentials(), ui, u"") == kTkOk) {
        CopyWalk walk(app, services);
        for (const std::string& source : present) {
            if (counters.cancelRequested || walk.Declined()) break;
            const std::vector<std::string> clashes = ClashesIn(destination, NameOf(source));
            if (!clashes.empty()) {
                const std::u16string question =
                    FormatString(str::kOverwriteQuestion, {CompactPath(source, kQuestionPathLimit)});
                if (ui.AskTitled(question, str::kOverwriteTitle, 1) != QuestionResult::kYes) continue;
                // What cannot be removed is left as it was, and the source is not copied over it.
                if (!std::all_of(clashes.begin(), clashes.end(), RemoveExisting)) continue;
            }
            walk.CopyPath(source, destination);
        }
    }
}

}  // namespace

std::u16string CompactPath(const std::string& path, size_t limit) {
    const std::u16string text = DisplayText(path);
    if (text.size() <= limit) return text;
    constexpr std::u16string_view kEllipsis = u"...";
    if (limit <= kEllipsis.size()) return std::u16string(Cut(text, limit));
    const size_t slash = text.find_last_of(u'/');
    const std::u16string_view tail =
        slash == std::u16string::npos ? std::u16string_view(text) : std::u16string_view(text).substr(slash);
    if (slash == std::u16string::npos || tail.size() + kEllipsis.size() > limit) {
        const std::u16string_view name = slash == std::u16string::npos ? tail : tail.substr(1);
        return std::u16string(Cut(name, limit - kEllipsis.size())) + std::u16string(kEllipsis);
    }
    return std::u16string(Cut(text, limit - kEllipsis.size() - tail.size())) + std::u16string(kEllipsis) +
           std::u16string(tail);
}

AddResult CopyToDrive(CCVExplorerApp& app, const AddFilesServices& services,
                      const std::vector<std::string>& sources, const std::string& destination) {
    ExplorerUi& ui = app.UserInterface();
    const FolderWatcherPause pause(ui);
    if (app.OnOpticalDrive()) {
        ui.ShowMessage(str::kNoCopyToOptical);
        return AddResult::kOpticalDrive;
    }
    app.encryptedThisRun.clear();

    // The sources that exist, and the sizes of the files below them.
    const FileId drive = IdOfPath(app.DriveRoot());
    std::vector<std::string> present;
    std::vector<uint64_t> sizes;
    for (const std::string& source : sources) {
        struct stat info {};
        if (source.empty() || lstat(source.c_str(), &info) != 0) {
            ui.ShowMessage(str::kSourceNotFound);
            continue;
        }
        // The links above what the user chose are theirs to go through; below it none is followed.
        present.push_back(ResolveNamedPath(WithoutTrailingSeparators(source)));
        CollectFiles(present.back(), drive, sizes);
    }
    if (sizes.empty()) {
        ui.ShowMessage(str::kEmptyFolders);
        return AddResult::kNothingToCopy;
    }
    uint64_t needed = 0;
    for (const uint64_t size : sizes) needed += size + kBytesPerFileOverhead;
    uint64_t available = 0;
    const FreeSpaceQuery& query = services.freeBytes ? services.freeBytes : FreeSpaceQuery(FreeBytesForUser);
    if (query(app.DriveRoot(), available) != kTkOk) available = 0;  // a drive that cannot say takes nothing
    if (available < needed) {
        ui.ShowMessage(str::kNotEnoughSpace);
        return AddResult::kNoSpace;
    }
    for (const std::string& source : present) {
        if (OnTheDrive(app, source)) {
            ui.RefreshViews();
            return AddResult::kFromTheDrive;
        }
    }

    // The files found above are the run's planned work: the sources are not walked a second time.
    app.counters.Reset();
    for (const uint64_t size : sizes) app.counters.PlanFile(size);
    {
        const BusyWindow busy(ui, WaitMode::kEncrypting);
        CopyEach(app, services, present, destination);
    }
    ShowResult(app);
    ui.RefreshViews();
    return AddResult::kCopied;
}

AddResult RequestCopyToDrive(CCVExplorerApp& app, AddFilesServices services, std::vector<std::string> sources,
                             std::string destination) {
    ExplorerUi& ui = app.UserInterface();
    if (app.Operations().Busy()) {
        ui.ShowMessage(str::kEncryptionUnderWay);
        ui.RefreshViews();
        return AddResult::kBusy;
    }
    app.Operations().Post(
        [&app, services = std::move(services), sources = std::move(sources),
         destination = std::move(destination)] { (void)CopyToDrive(app, services, sources, destination); });
    return AddResult::kQueued;
}

AddResult AddFiles(CCVExplorerApp& app, const AddFilesServices& services) {
    std::vector<std::string> files = app.UserInterface().PickFiles(StringText(str::kAddFiles), std::string());
    if (files.empty()) return AddResult::kNothingChosen;
    return RequestCopyToDrive(app, services, std::move(files), app.DriveRoot());
}

AddResult AddFolders(CCVExplorerApp& app, const AddFilesServices& services) {
    ExplorerUi& ui = app.UserInterface();
    const std::optional<std::string> folder =
        ui.PickFolder(StringText(str::kSelectFolderToAdd), std::string());
    if (!folder) return AddResult::kNothingChosen;
    MediaKind kind = MediaKind::kUnknown;
    const bool optical = MediaKindOfPath(app.Paths(), *folder, kind) == kTkOk && kind == MediaKind::kOptical;
    if (optical || OnTheDrive(app, *folder)) {
        ui.ShowMessage(str::kDestinationOnOwnDevice);
        return AddResult::kNothingChosen;
    }
    return RequestCopyToDrive(app, services, {*folder}, app.DriveRoot());
}

AddResult Paste(CCVExplorerApp& app, const AddFilesServices& services, std::vector<std::string> paths,
                std::string destination) {
    return RequestCopyToDrive(app, services, std::move(paths), std::move(destination));
}

AddResult Drop(CCVExplorerApp& app, const AddFilesServices& services, std::vector<std::string> paths,
               std::string destination) {
    return RequestCopyToDrive(app, services, std::move(paths), std::move(destination));
}

AddFilesServices SystemAddFilesServices(CCVExplorerApp& app) {
    AddFilesServices services;
    services.encryptOne = [&app](const std::string& source, const std::string& destinationFolder,
                                 bool deleteSource) {
        return EncryptOneFile(app, source, destinationFolder, deleteSource);
    };
    return services;
}

}  // namespace app
