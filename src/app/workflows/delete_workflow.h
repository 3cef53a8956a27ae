#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/run/explorer_app.h"
#include "app/workflows/workflow_result.h"

// The delete workflow: files and folders on the drive removed after the user confirmed it. Folders go with
// everything below them; a symbolic link is removed as a name, never followed; the program's own files
// (ProgramFiles: with an issued drive's bundle, all of it) are never removed (message 316), neither on their
// own nor inside a folder. Runs on the operation runner's thread
// and talks to the user only through the application's ExplorerUi.

namespace app {

// What a deletion of the list's selection did.
struct DeleteResult {
    bool confirmed = false;             // the user answered Yes
    std::vector<size_t> removedRows;    // the list indices of the rows whose items are gone
    std::optional<size_t> selectRow;    // the row to select afterwards: the one before the first selected
    bool folderDeleted = false;         // a folder went: the tree was refreshed
    std::vector<FileFailure> failures;  // what could not be removed, and why
};

// Delete on the file list (menu items and the Delete key): asks "Are you sure you want to delete 'NAME'?"
// for one row or "... these N items?" for several (title "Confirm File(s) Deletion", Yes and No only), then
// removes the rows' items in list order. The selection's first row being one of the program's files refuses
// the whole deletion with message 316; a later one stops it there.
DeleteResult DeleteSelection(CCVExplorerApp& app, std::span<const SelectedRow> selection);

// What a deletion of a tree folder did.
struct DeleteFolderResult {
    bool confirmed = false;
    bool deleted = false;  // the folder is gone; the current folder is now its parent
    std::vector<FileFailure> failures;
};

// Delete on the tree: asks about `folder` by name as the list does for one item, then removes it with
// everything below it. Nothing happens for an empty path or the drive's root; one of the program's files is
// refused with message 316 before the question.
DeleteFolderResult DeleteFolder(CCVExplorerApp& app, const std::string& folder);

}  // namespace app
