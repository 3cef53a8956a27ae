#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "container/file_object.h"
#include "crypto/status.h"

// Opening the file a conversion reads: what the path names is decided before anything is opened, a symbolic
// link is never followed (in any component of the path) and a device, FIFO or socket never opened, the lock
// is taken first and the file is classified only after it (so two programs cannot both convert it), and the
// path is checked to still name the locked file.

// Whether two stat results describe the same file (device and inode), whatever names reached it.
[[nodiscard]] bool IsSameFile(const struct stat& a, const struct stat& b);

// The folder holding `path`: "." for a bare name, "/" for a name at the root.
[[nodiscard]] std::string FolderOf(const std::string& path);

enum class PathKind { kMissing, kRegularFile, kFolder, kSymbolicLink, kDevice, kFifo, kSocket };

// What a file of the type in `mode` (st_mode) is.
[[nodiscard]] PathKind KindOfMode(mode_t mode);

// What `path` itself names (a link is reported as a link, and so is a path that passes through one, which is
// never followed). kTkOk with kMissing for a path that does not
// exist; another failure of lstat (a folder that cannot be searched, say) as its status.
[[nodiscard]] TkStatus InspectPath(const std::string& path, PathKind& kind);

enum class SourceAccess {
    kRead,     // a shared lock: read while others may read too
    kConvert,  // the exclusive lock: nobody else converts or writes it meanwhile
    kRewrite,  // the exclusive lock and write access, for overwriting its data (a read-only file is opened
               // all the same and keeps its permission bits)
};

// Opens the regular file at `path` as `access` asks, without waiting for a lock held elsewhere
// (kTkAlreadySet). kTkNoSuchFile when it does not exist, kTkBadFileRequest when the path is not a regular
// file (InspectPath tells what it is), kTkFileBusy when another file keeps being renamed into its place.
[[nodiscard]] TkStatus OpenSourceFile(FileObject& file, const std::string& path, SourceAccess access);

// What the open `file` is: as OpenSourceFile found it once it held the lock (nobody else converts it
// meanwhile), else as fstat says now. kTkNotReady when it is not open.
[[nodiscard]] TkStatus StatOfOpenFile(const FileObject& file, struct stat& info);
// Its size, the same way.
[[nodiscard]] TkStatus SizeOfOpenFile(const FileObject& file, uint64_t& size);

// The number of names (hard links) of the open file; 0 when it cannot be read.
[[nodiscard]] unsigned long LinkCountOf(const FileObject& file);

// Overwrites the open file's data with zeros and flushes it to the device; the file keeps its length.
[[nodiscard]] TkStatus OverwriteWithZeros(const FileObject& file);
// The same without the flush, for a caller that flushes several files together.
[[nodiscard]] TkStatus WriteZerosOver(const FileObject& file);
// Removes the name of the open file when the name still names that file (kTkFileBusy when another file took
// it meanwhile), and closes the file.
[[nodiscard]] TkStatus RemoveOpenFile(FileObject& file);
// Overwrites the open file (opened with write access) with zeros, then removes it as RemoveOpenFile does.
[[nodiscard]] TkStatus WipeAndRemove(FileObject& file);
