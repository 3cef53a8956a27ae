#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "container/unique_fd.h"
#include "crypto/status.h"
#include "host/host_paths.h"
#include "ui/message_ui.h"

// The private folder that holds the plain copies of files opened in place: "CVTemp" in the user's run-time
// folder when that is the user's own and private (memory-backed on most systems, so the copies never reach a
// disk), otherwise in a per-user folder of the system temporary folder ("/tmp/carryvault-UID/CVTemp"). The
// folder and the per-user folder are created mode 0700 and refused when they are a symbolic link, another
// user's, or open to group or others. Every later step works through the descriptor of the folder as it was
// verified, relative to it, and never follows a symbolic link.

namespace app {

// Where the folder may go, and whose it must be.
struct TemporaryFolderRoots {
    std::string runtime_dir;  // the user's run-time folder; taken when absolute, the owner's and 0700
    std::string system_temp;  // the system temporary folder, home of the fallback "carryvault-UID"
    uid_t owner = 0;          // the user the folders must belong to
};

// The roots of a normal run: the run-time folder of `paths`, $TMPDIR when absolute or else "/tmp", and the
// effective user.
[[nodiscard]] TemporaryFolderRoots DefaultTemporaryFolderRoots(const HostPaths& paths);

// Why a folder was not taken.
enum class FolderProblem {
    kNone,
    kUnavailable,   // could be neither found nor created (status: why)
    kSymbolicLink,  // a symbolic link: never followed
    kNotFolder,     // something other than a folder has the name
    kForeignOwner,  // belongs to another user
    kOpenToOthers,  // group or others have some permission on it
};

struct FolderCheck {
    TkStatus status = kTkOk;
    FolderProblem problem = FolderProblem::kNone;
    std::string path;  // the folder at fault

    [[nodiscard]] bool ok() const { return status == kTkOk; }
    // "/tmp/carryvault-1000/CVTemp: a symbolic link, never followed"; empty when ok.
    [[nodiscard]] std::string Describe() const;
};

// A version-4 GUID as Data1, Data2, Data3 and the eight bytes of Data4.
struct Guid {
    uint32_t data1 = 0;
    uint16_t data2 = 0;
    uint16_t data3 = 0;
    std::array<uint8_t, 8> data4{};
};

// A fresh random GUID (version 4, RFC 4122 variant) from the program's random source.
[[nodiscard]] TkStatus NewGuid(Guid& guid);
// "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x" of the fields in order, lower-case.
[[nodiscard]] std::string FormatGuid(const Guid& guid);

// Overwrites the regular file `name` in the folder `dirFd` with zeros (64 KiB at a time), flushes it to the
// device and removes it. Opened without following links: a symbolic link or special file is only removed,
// never written through, and a file with other names (hard links) only loses this one, its data being theirs
// too. A file locked elsewhere (in use) is left as it is: kTkFileBusy. A file whose overwrite fails is
// removed all the same and the failure returned; kTkOk when overwritten (if it had data) and removed.
[[nodiscard]] TkStatus WipeFileAt(int dirFd, const std::string& name);
// The same for a path; its folder is opened as named.
[[nodiscard]] TkStatus WipeFile(const std::string& path);

class TemporaryFolder {
  public:
    TemporaryFolder() = default;
    TemporaryFolder(TemporaryFolder&& other) noexcept = default;
    TemporaryFolder& operator=(TemporaryFolder&& other) noexcept = default;

    // Finds or creates the folder under `roots` and verifies it (and the per-user folder in the system
    // temporary folder, when that one is used); on failure `folder` stays unusable.
    [[nodiscard]] static FolderCheck Open(const TemporaryFolderRoots& roots, TemporaryFolder& folder);

    [[nodiscard]] bool usable() const { return fd_.ok(); }
    [[nodiscard]] const std::string& path() const { return path_; }

    // Creates a fresh GUID-named subfolder (mode 0700) and returns its path.
    [[nodiscard]] TkStatus NewSubfolder(std::string& subfolder);
    // Creates a fresh subfolder for the plain copy of `encryptedPath` and returns the copy's path in it: the
    // file's name without a final ".xml" (a name that would become empty keeps it).
    [[nodiscard]] TkStatus PlainCopyPath(const std::string& encryptedPath, std::string& copyPath);

    // Wipes every file below the folder and removes every subfolder, except the files at the paths `spared`
    // (copies that must outlive the session) and the subfolders holding them; the folder itself stays.
    // Whatever else is left afterwards (a file in use, a name that could not be removed) brings message 329
    // with Retry and Cancel: Retry cleans again, any other answer ends. True when nothing else was left.
    bool Clean(MessageUi& ui, const std::vector<std::string>& spared = {});
    // One pass of the clean-up without asking anything; true when nothing but the spared files is left.
    bool CleanOnce(const std::vector<std::string>& spared = {});
    // Whether the folder holds nothing.
    [[nodiscard]] bool IsEmpty() const;

  private:
    UniqueFd fd_;  // the folder as verified
    std::string path_;
};

// The start-up step: finds or creates the folder; when it can be neither found nor created (or is refused),
// message 273 is shown and start-up goes on without it. Returns whether the folder is usable.
bool PrepareTemporaryFolder(const TemporaryFolderRoots& roots, MessageUi& ui, TemporaryFolder& folder);

}  // namespace app
