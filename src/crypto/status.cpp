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

struct ErrnoMapping {
    int error;
    TkStatus status;
};

constexpr ErrnoMapping kErrnoMappings[] = {
    {ENOENT, kTkNoSuchFile},    {ENOTDIR, kTkNoSuchFile},  {EACCES, kTkAccessDenied},
    {EPERM, kTkAccessDenied},   {EROFS, kTkAccessDenied},  {ENOMEM, kTkNoMemory},
    {ENOSPC, kTkDiskFull},      {EDQUOT, kTkDiskFull},     {EBUSY, kTkFileBusy},
    {EWOULDBLOCK, kTkFileBusy}, {EINVAL, kTkBadArgument},  {ENAMETOOLONG, kTkInputTooLong},
    {EEXIST, kTkDuplicateItem}, {ECANCELED, kTkCancelled},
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

TkStatus TkStatusFromErrno(int error) {
    if (error == 0) return kTkOk;
    for (const auto& mapping : kErrnoMappings) {
        if (mapping.error == error) return mapping.status;
    }
    return kTkFileIoFailed;
}
