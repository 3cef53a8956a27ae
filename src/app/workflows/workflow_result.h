#pragma once

#include <cstddef>
#include <string>

#include "app/view/folder_model.h"

// What the file list hands a workflow and what a workflow tells about the files it could not handle.

namespace app {

// A selected row of the file list: where it stands in the list and what it shows.
struct SelectedRow {
    size_t index = 0;
    FolderRow row;
};

// A file a workflow could not handle, and why in words ("it is in use by another program").
struct FileFailure {
    std::string path;
    std::string reason;
};

}  // namespace app
