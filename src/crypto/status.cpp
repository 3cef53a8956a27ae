#include "status.h"

#include <cerrno>

namespace {

struct StatusName {
    TkStatus status;
    const char* name;
};

constexpr StatusName kStatusNames[] = {
    {kTkOk, "kTkOk"},
    {kTkBadArgument, "kTkBadArgument"},
    {kTkNoMemory, "kTkNoMemory"},
    {kTkBufferShort, "kTkBufferShort"},
    {kTkNoSuchFile, "kTkNoSuchFile"},
    {kTkOpenFailed, "kTkOpenFailed"},
    {kTkModeDenied, "kTkModeDenied"},
    {kTkFileBusy, "kTkFileBusy"},
    {kTkBadFileRequest, "kTkBadFileRequest"},
    {kTkFileIoFailed, "kTkFileIoFailed"},
    {kTkEndOfInput, "kTkEndOfInput"},
    {kTkCancelled, "kTkCancelled"},
    {kTkUnsupported, "kTkUnsupported"},
    {kTkNoSuchItem, "kTkNoSuchItem"},
    {kTkDuplicateItem, "kTkDuplicateItem"},
    {kTkPartMissing, "kTkPartMissing"},
    {kTkNoOutputBuffer, "kTkNoOutputBuffer"},
    {kTkAddFailed, "kTkAddFailed"},
    {kTkNotReady, "kTkNotReady"},
    {kTkBadData, "kTkBadData"},
    {kTkUnavailable, "kTkUnavailable"},
    {kTkAccessDenied, "kTkAccessDenied"},
    {kTkAlreadySet, "kTkAlreadySet"},
    {kTkInputTooLong, "kTkInputTooLong"},
    {kTkRequestTooLarge, "kTkRequestTooLarge"},
    {kTkDiskFull, "kTkDiskFull"},
    {kTkNetworkPathError, "kTkNetworkPathError"},
    {kTkNoInput, "kTkNoInput"},
    {kTkNotOperational, "kTkNotOperational"},
    {kTkKeyImportFailed, "kTkKeyImportFailed"},
    {kTkUnknownHash, "kTkUnknownHash"},
    {kTkUnknownCipher, "kTkUnknownCipher"},
    {kTkKeyCheckFailed, "kTkKeyCheckFailed"},
    {kTkKeyUnsupported, "kTkKeyUnsupported"},
    {kTkNoEntropy, "kTkNoEntropy"},
};

struct PlatformMapping {
    uint32_t result;
    TkStatus status;
};

// Platform results with a status of their own; other failures keep the low 16 bits of their code.
constexpr PlatformMapping kPlatformMappings[] = {
    {0x80004001, kTkUnsupported},       // not implemented
    {0x80004002, kTkNoSuchItem},        // no such interface
    {0x80004003, kTkBadArgument},       // invalid pointer
    {0x80070057, kTkBadArgument},       // invalid argument
    {0x80004004, kTkCancelled},         // aborted
    {0x800703E3, kTkCancelled},         // operation aborted
    {0x8000FFFF, kTkNotReady},          // unexpected
    {0x80070002, kTkNoSuchFile},        // file not found
    {0x80070003, kTkNoSuchFile},        // path not found
    {0x80070005, kTkAccessDenied},      // access denied
    {0x8007000E, kTkNoMemory},          // out of memory
    {0x80070020, kTkFileBusy},          // sharing violation
    {0x80070021, kTkFileBusy},          // lock violation
    {0x80070027, kTkDiskFull},          // handle disk full
    {0x80070070, kTkDiskFull},          // disk full
    {0x80070035, kTkNetworkPathError},  // bad network path
    {0x80070043, kTkNetworkPathError},  // bad network name
    {0x800704BA, kTkNetworkPathError},  // invalid network address
    {0x8007007A, kTkBufferShort},       // insufficient buffer
};

struct ErrnoResult {
    int error;
    uint32_t result;
};

// The Windows error each errno value corresponds to, as an HRESULT (0x8007 + the error code), for clients
// that report platform results (the filter-port client).
constexpr ErrnoResult kErrnoResults[] = {
    {ENOENT, 0x80070002},        // file not found
    {ENOTDIR, 0x80070003},       // path not found
    {EACCES, 0x80070005},        // access denied
    {EPERM, 0x80070005},         // access denied
    {EBADF, 0x80070006},         // invalid handle
    {ENOMEM, 0x8007000E},        // out of memory
    {EIO, 0x8007001F},           // general failure
    {EINVAL, 0x80070057},        // invalid argument
    {ENOSPC, 0x80070070},        // disk full
    {EBUSY, 0x800700AA},         // busy
    {ENAMETOOLONG, 0x800700CE},  // file name too long
    {EPIPE, 0x800700E9},         // no process on the other end of the pipe
    {ECONNRESET, 0x800704CD},    // connection reset
    {ECONNREFUSED, 0x800704C9},  // connection refused
    {EAGAIN, 0x800705B4},        // timeout (a socket's receive or send time limit)
    {ETIMEDOUT, 0x800705B4},     // timeout
};

struct ErrnoStatus {
    int error;
    TkStatus status;
};

// The statuses of the failures of calls into the system: a held lock is busy, a file-size limit is a full
// disk.
constexpr ErrnoStatus kErrnoStatuses[] = {
    {ENOENT, kTkNoSuchFile},   {ENOTDIR, kTkNoSuchFile},   {EACCES, kTkAccessDenied},
    {EPERM, kTkAccessDenied},  {EROFS, kTkAccessDenied},   {ENOMEM, kTkNoMemory},
    {ENOSPC, kTkDiskFull},     {EDQUOT, kTkDiskFull},      {EFBIG, kTkDiskFull},
    {EBUSY, kTkFileBusy},      {EWOULDBLOCK, kTkFileBusy}, {ETXTBSY, kTkFileBusy},
    {EINVAL, kTkBadArgument},  {EEXIST, kTkDuplicateItem}, {ENAMETOOLONG, kTkInputTooLong},
    {ECANCELED, kTkCancelled},
};

}  // namespace

const char* TkStatusName(TkStatus status) {
    for (const auto& entry : kStatusNames) {
        if (entry.status == status) return entry.name;
    }
    return nullptr;
}

TkStatus TkStatusFromPlatformResult(uint32_t result) {
    if (result == 0 || result == 1) return kTkOk;
    for (const auto& mapping : kPlatformMappings) {
        if (mapping.result == result) return mapping.status;
    }
    if (static_cast<int32_t>(result) < 0) return -static_cast<TkStatus>(result & 0xFFFF);
    return kTkOk;
}

uint32_t PlatformResultFromErrno(int error) {
    for (const auto& mapping : kErrnoResults) {
        if (mapping.error == error) return mapping.result;
    }
    return 0x80004005;
}

TkStatus TkStatusFromErrno(int error) {
    if (error == 0) return kTkOk;
    for (const auto& mapping : kErrnoStatuses) {
        if (mapping.error == error) return mapping.status;
    }
    return kTkFileIoFailed;
}
