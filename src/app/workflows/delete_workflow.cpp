#include "app/workflows/delete_workflow.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "app/conversion/outcome.h"
#include "app/run/program_files.h"
#include "container/path_names.h"
#include "container/source_file.h"
#include "encoding/display_text.h"
#include "host/logging.h"

namespace app {
namespace {

constexpr int kLogChannel = 2;

// One removal: the program's files to spare, and what could not be removed.
struct Removal {
    ProgramFiles own;
    bool programKept = false;
    std::vector<FileFailure>& failures;
};

void Fail(Removal& removal, const std::string& path, int error) {
    const std::string reason = DescribeStatus(TkStatusFromErrno(error));
    CV_LOG(kLogFailure, kLogChannel, u"CCVExplorerView::DeleteFiles", u"Could not delete %s: %s",
           Utf16Argument(path).c_str(), Utf16Argument(reason).c_str());
    removal.failures.push_back({path, reason});
}

// Removes the entry `name` of the open folder `folderFd` (`path` names it for messages): a folder with
// everything below it, anything else as a name, so a symbolic link goes and what it points to stays. True
// when it is gone.
bool RemoveAt(int folderFd, const std::string& name, const std::string& path, Removal& removal) {
    struct stat info {};
    if (fstatat(folderFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return true;
        Fail(removal, path, errno);
        return false;
    }
    if (removal.own.Contains(path)) {
        removal.programKept = true;
        return false;
    }
    if (!S_ISDIR(info.st_mode)) {
        if (unlinkat(folderFd, name.c_str(), 0) == 0 || errno == ENOENT) return true;
        Fail(removal, path, errno);
        return false;
    }
    const int fd = openat(folderFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        Fail(removal, path, errno);
        return false;
    }
    DIR* folder = fdopendir(fd);
    if (folder == nullptr) {
        Fail(removal, path, errno);
        close(fd);
        return false;
    }
    std::vector<std::string> names;
    while (const dirent* entry = readdir(folder)) {
        const std::string child = entry->d_name;
        if (child != "." && child != "..") names.push_back(child);
    }
    bool emptied = true;
    for (const std::string& child : names)
        emptied = RemoveAt(dirfd(folder), child, path + "/" + child, removal) && emptied;
    closedir(folder);
    if (!emptied) return false;
    if (unlinkat(folderFd, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT) return true;
    Fail(removal, path, errno);
    return false;
}

bool RemovePath(const std::string& given, Removal& removal) {
    const std::string path = WithoutTrailingSeparators(given);
    const int parent = open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0) {
        Fail(removal, path, errno);
        return false;
    }
    const bool removed = RemoveAt(parent, NameOf(path), path, removal);
    close(parent);
    return removed;
}

// The program's files as they are now; a log line when its own file cannot be read.
ProgramFiles OwnFiles(const CCVExplorerApp& app) {
    ProgramFiles own(app.ProgramFile());
    if (!own.Known())
        CV_LOG(kLogFailure, kLogChannel, u"CCVExplorerView::DeleteFiles",
               u"The program's own file %s cannot be read.", Utf16Argument(app.ProgramFile()).c_str());
    return own;
}

// Nothing on a CD or DVD can be removed.
bool RefusedOnOpticalDrive(CCVExplorerApp& app) {
    if (!app.OnOpticalDrive()) return false;
    app.UserInterface().ShowMessage(str::kNoDeleteOnOptical);
    return true;
}

bool Confirmed(ExplorerUi& ui, const std::u16string& question) {
    // Only Yes and No are offered, whatever the number of items.
    return ui.AskTitled(question, str::kConfirmDeletionTitle, 1) == QuestionResult::kYes;
}

}  // namespace

DeleteResult DeleteSelection(CCVExplorerApp& app, std::span<const SelectedRow> selection) {
    ExplorerUi& ui = app.UserInterface();
    DeleteResult result;
    const FolderWatcherPause pause(ui);
    if (selection.empty() || RefusedOnOpticalDrive(app)) return result;
    Removal removal{OwnFiles(app), false, result.failures};
    if (!removal.own.Known()) return result;
    if (removal.own.Contains(selection.front().row.path)) {
        ui.ShowMessage(str::kCannotDeleteProgram);
        return result;
    }
    // One item is named as the list shows it (a container without ".xml").
    const std::u16string question =
        selection.size() == 1
            ? FormatString(str::kDeleteOneQuestion, {selection.front().row.name})
            : FormatCountedString(str::kDeleteCountQuestion, static_cast<int64_t>(selection.size()),
                                  {static_cast<int64_t>(selection.size())});
    if (!Confirmed(ui, question)) return result;
    result.confirmed = true;
    for (const SelectedRow& selected : selection) {
        const std::string& path = selected.row.path;
        if (removal.own.Contains(path)) {
            removal.programKept = true;
            break;
        }
        const bool folder = IsFolder(path);
        if (RemovePath(path, removal)) result.removedRows.push_back(selected.index);
        result.folderDeleted = result.folderDeleted || folder;
        if (removal.programKept) break;
    }
    if (removal.programKept) ui.ShowMessage(str::kCannotDeleteProgram);
    if (result.folderDeleted) {
        ui.RefreshViews();
        ui.SetStatusText(u"   " + DisplayText(app.currentFolder));
    }
    if (selection.front().index > 0) result.selectRow = selection.front().index - 1;
    return result;
}

DeleteFolderResult DeleteFolder(CCVExplorerApp& app, const std::string& given) {
    ExplorerUi& ui = app.UserInterface();
    DeleteFolderResult result;
    const FolderWatcherPause pause(ui);
    const std::string folder = WithoutTrailingSeparators(given);
    struct stat target {
    }, root{};
    // The drive itself is never removed from under the program.
    const bool driveRoot = stat(folder.c_str(), &target) == 0 && stat(app.DriveRoot().c_str(), &root) == 0 &&
                           IsSameFile(target, root);
    if (folder.empty() || driveRoot || RefusedOnOpticalDrive(app)) return result;
    Removal removal{OwnFiles(app), false, result.failures};
    if (!removal.own.Known()) return result;
    // The program's own files are refused before anything is asked or removed.
    if (removal.own.Contains(folder)) {
        ui.ShowMessage(str::kCannotDeleteProgram);
        return result;
    }
    if (!Confirmed(ui, FormatString(str::kDeleteOneQuestion, {DisplayText(NameOf(folder))}))) return result;
    result.confirmed = true;
    result.deleted = RemovePath(folder, removal);
    if (removal.programKept) ui.ShowMessage(str::kCannotDeleteProgram);
    if (result.deleted) app.currentFolder = FolderOf(folder);
    ui.RefreshViews();
    ui.SetStatusText(u"   " + DisplayText(app.currentFolder));
    return result;
}

}  // namespace app
