#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/conversion/file_conversion.h"
#include "app/conversion/file_operations.h"
#include "app/run/explorer_app.h"
#include "crypto/status.h"
#include "host/host_paths.h"

// "Decrypt to location...": copies files and folders from the drive to a folder the user picks off the drive,
// decrypting native files and containers on the way and copying plain files unchanged. Runs start to end on
// the operation runner's thread and talks to the user only through the application's ExplorerUi.

namespace app {

// Whether decrypted files may be written into a folder.
enum class DestinationVerdict {
    kAccepted,
    kProgramDrive,  // on the filesystem of the program's own drive
    kOptical,       // on a CD or DVD
    kUnusable,      // not an existing folder, or where it lies cannot be told
};

// Judges a destination folder for the drive at `driveRoot`. The program answers from the mounts; tests answer
// without them.
class DestinationRules {
  public:
    virtual ~DestinationRules() = default;
    [[nodiscard]] virtual DestinationVerdict Judge(const std::string& driveRoot,
                                                   const std::string& folder) = 0;
};

// The rules of this computer: by the filesystem the folder lies on (device numbers, never the text of the
// path), and the kind of medium under it (sysfs through `paths`).
class MountDestinationRules final : public DestinationRules {
  public:
    explicit MountDestinationRules(HostPaths paths) : paths_(std::move(paths)) {}
    [[nodiscard]] DestinationVerdict Judge(const std::string& driveRoot, const std::string& folder) override;

  private:
    HostPaths paths_;
};

// One decryption to a location. Use one object per command.
class DecryptWorkflow {
  public:
    DecryptWorkflow(CCVExplorerApp& app, DestinationRules& rules);

    // The file list's command over the selected items (full paths, in list order): the folder picker (371,
    // at the last decrypt location, which the accepted folder becomes; for a folder that is not acceptable
    // kNoDecryptOntoDrive on the program's drive, else 279, and the picker again), the overwrite questions
    // (345 with kOverwriteFileQuestion naming both files, or 364; "to all" answers for more than one item),
    // the items decrypted under the wait window (links and special files skipped), and the final message:
    // 321 when everything was decrypted, else what was (kDecryptSummary), after 400 or 323 when cancelled
    // or failed.
    void DecryptSelectionToLocation(const std::vector<std::string>& selection);

    // The folder tree's command over one folder: as above with the picker titled 362 (its own start, the
    // last location kept), 214 for an unacceptable folder off the drive, and one question (364) that must be
    // answered Yes.
    void DecryptFolderToLocation(const std::string& folder);

    // Decrypts the file or folder `source` to `destination`, the item's own path in the chosen folder (a
    // file's output is named by its kind in the folder part of `destination`). Folders are recreated, empty
    // ones too, and walked; `replaceExisting` lets outputs replace files of the same name. Counts the files
    // done and reports progress. True when anything was decrypted, copied or created.
    bool DecryptPath(const std::string& source, const std::string& destination, bool replaceExisting);

    // Decrypts the one file `source` into the folder `folder`: a native file through the key recovery, a
    // container through the handler (its output without ".xml"), a plain file copied unchanged. The output
    // replaces a regular file of its name only with `replaceExisting`, and keeps the source's permission
    // bits. kTkOk with the output's path in `output` (when given); kTkCancelled when the user declined the
    // file's credentials (the password dialog cancelled, given up after a wrong password, or the drive
    // removed while it was open: the walk ends there, and no failure message follows); otherwise the failure
    // (message 363 first for a native file whose key records cannot be read).
    [[nodiscard]] TkStatus DecryptOneFile(const std::string& source, const std::string& folder,
                                          bool replaceExisting, std::string* output = nullptr);

    // The name the plaintext of the file at `source` is written under: a container loses a final ".xml".
    [[nodiscard]] static std::string OutputNameFor(const std::string& source);

  private:
    enum class Picker { kList, kTree };
    enum class Answer { kGo, kSkip };

    [[nodiscard]] bool PickDestination(Picker picker, std::string& chosen);
    // A run's start: its counters from `paths`, and the window busy until the returned scope ends.
    [[nodiscard]] BusyWindow BeginRun(const std::vector<std::string>& paths);
    void ShowFinalMessage();
    [[nodiscard]] Answer AskOverwrite(const std::u16string& question, size_t count, bool& replace);
    void FileDone(uint64_t size);
    // One file of a walk ended with `status` (as DecryptOneFile returns it); a success counts `size` as done
    // unless it was counted already (none given).
    void FileEnded(TkStatus status, std::optional<uint64_t> size);
    // DecryptOneFile through `conversion`: `ended` is told the file's status as DecryptOneFile returns it, at
    // once or once its output has taken its place in the conversion's batch.
    void DecryptInto(FileConversion& conversion, const std::string& source, const std::string& folder,
                     bool replaceExisting, std::string* output, const std::function<void(TkStatus)>& ended);
    // The status of a finished file's outcome, logged when it failed.
    [[nodiscard]] TkStatus StatusOf(const std::string& source, const Outcome& outcome);
    [[nodiscard]] bool Stopped() const;

    CCVExplorerApp& app_;
    DestinationRules& rules_;
    ExplorerUi& ui_;
    // The run's results, for the final message.
    // The conversion of the walk under way: its outputs take their places together.
    FileConversion* conversion_ = nullptr;
    bool succeeded_ = false;
    bool failed_ = false;
    // The user declined the credentials of a file: the walk ends and no failure message is shown.
    bool declined_ = false;
    bool yesToAll_ = false;
    bool noToAll_ = false;
    // An overwrite was answered No: the final message then does not say that all was decrypted.
    bool answeredNo_ = false;
    // Links and special files met and left alone.
    uint64_t skipped_ = 0;
};

}  // namespace app
