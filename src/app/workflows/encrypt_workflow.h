#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "app/run/explorer_app.h"
#include "app/workflows/workflow_result.h"
#include "container/progress.h"
#include "crypto/status.h"

// The encrypt workflow: plain files on the drive become encrypted files, in place, one file at a time. The
// policy's naming rule decides the form: with encryptedNaming 2 a portable container named after the file
// with
// ".xml" appended (the plain file is then wiped), otherwise the native format under the file's own name.
// Credentials are asked for once, by the key-set preparation, before the first plain file; files already
// encrypted are left alone and count as done. Every function here runs on the operation runner's thread and
// talks to the user only through the application's ExplorerUi.

namespace app {

// A row the file list replaces once its item has been encrypted: the row at `index` now stands for
// `shownPath` (the item itself, or the container written beside it), and is selected and focused.
struct RowReplacement {
    size_t index = 0;
    std::string path;       // what the row showed
    std::string shownPath;  // the entry that now stands for it
};

// What one run did.
struct EncryptRunResult {
    uint64_t encrypted = 0;  // files written in encrypted form
    uint64_t skipped = 0;    // files already encrypted, left as they were
    // Left alone and told: links, devices, FIFOs and sockets; the program's own files (the bundle's counted
    // file by file, its message shown once a run).
    uint64_t specialSkipped = 0;
    uint64_t programFilesSkipped = 0;
    bool programFilesTold = false;
    bool cancelled = false;  // the user's cancel request ended the run early
    // The user gave no credentials: that file failed and the run's remaining files were skipped.
    bool credentialsCancelled = false;
    std::vector<FileFailure> failures;
    // Encrypt selection only: the rows to replace, and (when not empty) the folder to fill the list with
    // again because some row's item could not be found any more.
    std::vector<RowReplacement> replaced;
    std::string refillFolder;
};

// Encrypt on the file list: every selected row in list order, folders recursively, in place. The program's
// own files (ProgramFiles) are skipped, told once with message 249, and the run goes on. The views are
// stopped, disabled and refreshed around the run, with the wait window in its encrypting mode; the run ends
// with what it did (kEncryptSummary), after a cancel too.
EncryptRunResult EncryptSelection(CCVExplorerApp& app, std::span<const SelectedRow> selection);

// Encrypt Folder on the tree: everything below `folder`, in place, as above. Nothing happens for an empty
// path.
EncryptRunResult EncryptFolder(CCVExplorerApp& app, const std::string& folder);

// What an encryption does with a file already encrypted.
enum class AlreadyEncrypted {
    kCopy,  // copied to the destination folder unchanged
    kSkip,  // left alone, and counted as done
};

// Encrypts the file `source` into the folder `destinationFolder` under its own name (its own folder: in
// place), as the policy's naming rule says, and returns kTkOk on success or when there was nothing to do
// (an already encrypted file that `encrypted` skips, or any in place). `deleteSource`: the plain source is
// wiped (overwritten, then removed) once its encrypted form is in place (in place it is always replaced).
// Shows message 245 when the file is in use and 249 when it is one of the program's own files; asks for
// credentials through the key-set preparation when the run needs a new key set. `progress`, when given,
// follows the file's bytes.
TkStatus EncryptOneFile(CCVExplorerApp& app, const std::string& source, const std::string& destinationFolder,
                        bool deleteSource, AlreadyEncrypted encrypted = AlreadyEncrypted::kCopy,
                        const PayloadProgress& progress = nullptr);

}  // namespace app
