#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "crypto/status.h"

// Writing files onto a removable drive, whose file system may keep no permission bits (FAT and exFAT through
// FUSE refuse fchmod with ENOSYS or EPERM, some others with EOPNOTSUPP): there the files are written without
// them, as the drive keeps none anyway; any other failure is reported with the file and its cause.

namespace admin {

// What the issue asks of the drive's file system; the tests stand in for a drive without permission bits or
// without room.
struct DriveFileSystem {
    // fchmod's contract: 0, or -1 with errno set.
    std::function<int(int fd, mode_t mode)> changeMode;
    // The bytes the user may still write where `path` lies (FreeBytesForUser's contract).
    std::function<TkStatus(const std::string& path, uint64_t& bytes)> freeBytes;
};

// The real file system: fchmod and statvfs.
[[nodiscard]] DriveFileSystem SystemDriveFileSystem();

// The room a file of `size` bytes takes on a drive: rounded up to a whole cluster of the largest size FAT32
// formats a stick with (32 KiB), so that an estimate never falls short of what the drive allocates.
[[nodiscard]] uint64_t DriveAllocation(uint64_t size);

// Creates `target` (which must not exist) holding the bytes of the file `source`, with `mode` where the drive
// keeps permission bits. False with "FILE: cause" in `error`; a partial target is removed.
[[nodiscard]] bool CopyOntoDrive(const std::filesystem::path& source, const std::filesystem::path& target,
                                 mode_t mode, const DriveFileSystem& drive, std::string& error);

// The same for `bytes`.
[[nodiscard]] bool WriteOntoDrive(std::string_view bytes, const std::filesystem::path& target, mode_t mode,
                                  const DriveFileSystem& drive, std::string& error);

}  // namespace admin
