#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "crypto/status.h"

// Adding files: Add Files, Add Folders, Paste and Drop bring files and folders from elsewhere onto the drive,
// encrypting every file on the way in; the sources stay where they are. All four end in one body, the copy
// to the drive, which runs as an operation of the application's operation runner.

namespace app {

class CCVExplorerApp;

// Encrypts one file onto the drive: the plain file `source` into `destinationFolder` under its name (or its
// name + ".xml", by the policy's naming rule); an already encrypted file is copied there unchanged. kTkOk on
// success. The step appends every file it encrypts to the application's encrypted-this-run list, as the
// encrypt workflow's per-file step does; adding never deletes its sources, so `deleteSource` is false here.
using EncryptOneFileStep = std::function<TkStatus(const std::string& source,
                                                  const std::string& destinationFolder, bool deleteSource)>;

// The bytes the user may still write on the filesystem of a path (host/storage_space.h by default).
using FreeSpaceQuery = std::function<TkStatus(const std::string& path, uint64_t& bytes)>;

// What adding needs beyond the application: the per-file step and the free-space query.
struct AddFilesServices {
    EncryptOneFileStep encryptOne;
    FreeSpaceQuery freeBytes;  // unset: the system's answer
};

// The services of a normal run: the encrypt workflow's per-file step over `app`, the system's free space.
[[nodiscard]] AddFilesServices SystemAddFilesServices(CCVExplorerApp& app);

// How one copy to the drive ended.
enum class AddResult {
    kCopied,         // the copy ran (the result message tells how many files were encrypted)
    kOpticalDrive,   // started from a CD/DVD: nothing can be written (325)
    kNothingToCopy,  // no file below the sources (470), or none of them exists (502 each)
    kNoSpace,        // the drive's free space is smaller than the files (312)
    kFromTheDrive,   // a source already lies on the drive: nothing copied, the views refreshed
    kBusy,           // another operation runs or waits (216); the request was refused, not queued
    kNothingChosen,  // the picker was cancelled, or the folder chosen was refused (279)
    kQueued,         // handed to the operation runner
};

// The words of a path in a question that must stay short: the path itself when it has at most `limit`
// characters, otherwise its start, "...", and its last component ("/home/user/.../report.doc"); a last
// component that alone is too long is cut and ends with "...".
[[nodiscard]] std::u16string CompactPath(const std::string& path, size_t limit);

// The copy to the drive, run on the operation runner (tests call it directly): the CD/DVD gate (325), the
// sources (502 for each missing one), the free space (312; each file counts its size plus 5000 bytes),
// files at all (470), the drive-to-drive rule (by the filesystem a source lies on, or for a developer folder
// by whether it lies inside the drive's folder: nothing is copied, the views are refreshed), then the
// key-set preparation once, each source with the overwrite question (341) when its name, or its name +
// ".xml", exists in `destination`, each file through the per-file step with its folders made on the drive,
// the progress in the wait window, cancel honoured, and the result message (218, 219, 220). The folder
// watcher is stopped throughout.
AddResult CopyToDrive(CCVExplorerApp& app, const AddFilesServices& services,
                      const std::vector<std::string>& sources, const std::string& destination);

// Asks for the copy from the window's thread: while an operation runs or waits, message 216 and a refresh,
// and nothing is queued (kBusy); otherwise the copy is posted to the operation runner (kQueued).
AddResult RequestCopyToDrive(CCVExplorerApp& app, AddFilesServices services, std::vector<std::string> sources,
                             std::string destination);

// Add Files: the user picks files, which are copied into the drive's root.
AddResult AddFiles(CCVExplorerApp& app, const AddFilesServices& services);
// Add Folders: the user picks a folder (title 314), which is copied into the drive's root; a folder on the
// drive itself or on a CD/DVD is refused with message 279.
AddResult AddFolders(CCVExplorerApp& app, const AddFilesServices& services);
// Paste: the clipboard's paths into `destination` (the folder the list shows; the root from the tree).
AddResult Paste(CCVExplorerApp& app, const AddFilesServices& services, std::vector<std::string> paths,
                std::string destination);
// Drop: paths dropped on a view, into `destination` (the list's folder, or the root for the tree). Every drop
// is a copy: the sources stay where they are.
AddResult Drop(CCVExplorerApp& app, const AddFilesServices& services, std::vector<std::string> paths,
               std::string destination);

}  // namespace app
