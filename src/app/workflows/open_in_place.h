#pragma once

#include <string>

#include "app/conversion/outcome.h"
#include "app/workflows/change_tracking.h"

// Opening a file of the drive with the application the desktop associates with it: an encrypted file (native
// or container) is decrypted into a fresh subfolder of the private temporary folder and its plain copy is
// opened; a plain file is opened where it is. Either is then tracked, so that changes are encrypted back onto
// the drive (not on a CD or DVD).

namespace app {

class CCVExplorerApp;

enum class OpenStatus {
    kOpened,
    kCancelled,      // the user gave no credentials: nothing opened, nothing said
    kFailed,         // the file could not be decrypted (message 363 when its records cannot be read)
    kNoApplication,  // no application opens the type (message 365); a copy was wiped at once
    kTargetTaken,    // another file has the name the changes would be saved as: nothing opened
};

struct OpenInPlaceResult {
    OpenStatus status = OpenStatus::kFailed;
    std::string openedPath;  // what was handed to the application: the plain copy, or the plain file
    bool tracked = false;
    Outcome outcome;  // the decryption's, when it failed
};

// Opens the encrypted file `path` in place: its plain copy goes to TemporaryFolder::PlainCopyPath, the
// credentials are asked for as a decryption asks, and the copy is handed to its application and tracked. Its
// changes replace `path` in its own format under its own protection (the key that opened it is kept), so
// whoever could open the file still can and nothing is asked; when that key cannot be kept, they are
// encrypted as a new file of the run is, onto `path` or the file of its plain name when the naming rule is
// not ".xml". When that other name is taken already, nothing is opened: saving might replace a file that is
// not this one. The drive's files as they are now are recorded, and a change is written back only while they
// are still so. A file found plain is opened as OpenPlainInPlace does. An operation: runs start to end on the
// calling thread, with the main window disabled and the wait window shown meanwhile.
[[nodiscard]] OpenInPlaceResult OpenEncryptedInPlace(CCVExplorerApp& app, ChangeTracking& tracking,
                                                     const std::string& path);

// Opens the plain file `path` of the drive with its application, then tracks it unless it is tracked already
// or is one of the program's own files (ProgramFiles), which are never written back to:
// once changed it is encrypted where it is (into a container when `xmlNaming` is set or the policy's naming
// rule asks for one).
[[nodiscard]] OpenInPlaceResult OpenPlainInPlace(CCVExplorerApp& app, ChangeTracking& tracking,
                                                 const std::string& path, bool xmlNaming);

}  // namespace app
