#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "crypto/status.h"

// A thin layer over POSIX files for the container and native-file code: one path, a few kind and open-mode
// flags and one descriptor, positioned reads and writes at 64-bit offsets, and failures as status codes.
// There is no buffering and no retry; the layer never deletes a file on its own.
//
// Sharing is emulated with flock(2): an exclusive open takes LOCK_EX, a shared one LOCK_SH, both without
// waiting, and a conflict is a sharing violation. A file is "read-only" when it has no write permission bit;
// opening it for writing is refused even for the superuser. Paths are the system's native (UTF-8) byte
// strings.

inline constexpr uint32_t kFileKindFile = 1;
inline constexpr uint32_t kFileKindDirectory = 2;
inline constexpr uint32_t kFileProbe = 8;       // SetPath only: take the kind from the file system
inline constexpr uint32_t kFileCreate = 16;     // create when missing; never truncates
inline constexpr uint32_t kFileWrite = 32;      // read and write (otherwise read only)
inline constexpr uint32_t kFileExclusive = 64;  // no sharing (otherwise others may read and write)

inline constexpr uint32_t kFileOpenBits = kFileCreate | kFileWrite | kFileExclusive;
inline constexpr uint32_t kFileKindBits = kFileKindFile | kFileKindDirectory;

// Permission bits saved by OpenForRewrite; kNoSavedAttributes when none were read.
inline constexpr uint32_t kNoSavedAttributes = UINT32_MAX;

struct FileObject {
    std::string path;  // empty when unset
    uint32_t flags = 0;
    int descriptor = -1;
    // What fstat said of the file when OpenSourceFile opened and locked it (st_ino 0 otherwise): its size,
    // kind, owner, times and names, handed to the steps of a conversion instead of asked for again.
    struct stat opened {};

    FileObject() = default;
    FileObject(const FileObject&) = delete;
    FileObject& operator=(const FileObject&) = delete;
    // Moving hands over the path, the flags and the open descriptor (with its lock).
    FileObject(FileObject&& other) noexcept;
    FileObject& operator=(FileObject&& other) noexcept;
    ~FileObject();  // closes without flushing an open descriptor
};

// Stores `path`; with kFileProbe the kind comes from Probe, otherwise `flags` are stored as given.
[[nodiscard]] TkStatus FileSetPath(FileObject& file, const std::string& path, uint32_t flags);
// Sets the kind bits from the file system: directory or file. kTkNoSuchFile when the path does not exist.
[[nodiscard]] TkStatus FileProbe(FileObject& file);
// Opens with the open bits of `openFlags` (kFileCreate, kFileWrite, kFileExclusive). kTkModeDenied when
// access is refused or the file is read-only, kTkAlreadySet on a sharing conflict, kTkBadFileRequest when a
// file's path is or passes through a symbolic link (never followed) or names a device, FIFO or socket (never
// opened for use), kTkOpenFailed otherwise.
[[nodiscard]] TkStatus FileOpen(FileObject& file, uint32_t openFlags);
// FileOpen of `name` (a single component, no slash) in the open folder `folder`, for a caller that reached
// the folder itself without links; `file.path` stays the path the caller gives for it. `opened`, when given,
// receives what fstat says of the opened file.
[[nodiscard]] TkStatus FileOpenIn(FileObject& file, int folder, const std::string& name, uint32_t openFlags,
                                  struct stat* opened = nullptr);
// Sets `path` as a regular file and opens it for reading, shared with other openers.
[[nodiscard]] TkStatus FileOpenForReading(FileObject& file, const std::string& path);
// Closes an open file, flushing it to the device first when it was opened for writing; with `forgetPath` the
// object becomes unset. kTkFileIoFailed when the flush failed (the descriptor is released all the same).
TkStatus FileClose(FileObject& file, bool forgetPath);
// A second object for the open file: the same path and flags, a descriptor of its own on the same opening (so
// with the same lock, which lasts until both are closed).
[[nodiscard]] TkStatus FileDuplicate(const FileObject& file, FileObject& copy);
[[nodiscard]] TkStatus FileGetSize(const FileObject& file, uint64_t* size);
// Reads `length` bytes at `offset`; bytes past the end of the file leave the buffer as it was.
[[nodiscard]] TkStatus FileRead(const FileObject& file, void* buffer, size_t length, uint64_t offset);
// The same, telling in `done` how many bytes there were (fewer than `length` at the end of the file).
[[nodiscard]] TkStatus FileReadUpTo(const FileObject& file, void* buffer, size_t length, uint64_t offset,
                                    size_t& done);
// Writes `length` bytes at `offset`. kTkDiskFull when the device or the process's file-size limit is full.
[[nodiscard]] TkStatus FileWrite(const FileObject& file, const void* buffer, size_t length, uint64_t offset);
// FileWrite of a chunk of an output; a chunk of a megabyte or more (a large output's) is then started on its
// way to the device without waiting for it, so that the flush that ends the output finds most of it written
// already. A small file's bytes are left to be flushed with its batch.
[[nodiscard]] TkStatus FileWriteOut(const FileObject& file, const void* buffer, size_t length,
                                    uint64_t offset);
// Ends the file at `length`. kTkDiskFull when the device is full.
[[nodiscard]] TkStatus FileSetLength(const FileObject& file, uint64_t length);
// Closes the file (keeping the path) and deletes it.
[[nodiscard]] TkStatus FileDelete(FileObject& file);
// For rewriting a file in place: saves its permission bits, makes it writable when it was read-only, and
// opens it. Does nothing when the file is already open.
[[nodiscard]] TkStatus FileOpenForRewrite(FileObject& file, uint32_t openFlags, uint32_t* savedAttributes);
// The same for `name` in the open `folder`, as FileOpenIn.
[[nodiscard]] TkStatus FileOpenForRewriteIn(FileObject& file, int folder, const std::string& name,
                                            uint32_t openFlags, uint32_t* savedAttributes,
                                            struct stat* opened = nullptr);
// Closes (keeping the path) and puts back the permission bits of a file that was read-only.
[[nodiscard]] TkStatus FileCloseAfterRewrite(FileObject& file, uint32_t savedAttributes);
