/*
 * Table-driven checks that 32-bit platform result codes and errno values map onto TkStatus values,
 * both directly and through PlatformResultFromErrno. Each loop streams the failing input, so a
 * mismatch names the case that broke.
 */
#include "crypto/status.h"

#include <gtest/gtest.h>

#include <cerrno>

// Each listed failure code gets a named status, and several share one. Any other failure falls to
// the fallback rule: 0x80071234 keeps 0x1234, which is 4660, and so maps to -4660.
TEST(Status, PlatformResultsMapOntoStatuses) {
    struct Case {
        uint32_t result;
        TkStatus status;
    };
    const Case cases[] = {
        {0, kTkOk},
        {1, kTkOk},
        {0x80004001, kTkUnsupported},
        {0x80004002, kTkNoSuchItem},
        {0x80004003, kTkBadArgument},
        {0x80070057, kTkBadArgument},
        {0x80004004, kTkCancelled},
        {0x800703E3, kTkCancelled},
        {0x8000FFFF, kTkNotReady},
        {0x80070002, kTkNoSuchFile},
        {0x80070003, kTkNoSuchFile},
        {0x80070005, kTkAccessDenied},
        {0x8007000E, kTkNoMemory},
        {0x80070020, kTkFileBusy},
        {0x80070021, kTkFileBusy},
        {0x80070027, kTkDiskFull},
        {0x80070070, kTkDiskFull},
        {0x80070035, kTkNetworkPathError},
        {0x80070043, kTkNetworkPathError},
        {0x800704BA, kTkNetworkPathError},
        {0x8007007A, kTkBufferShort},
        {0x80071234, -4660},  // other failures keep their low 16 bits, negated
        {0x7FFFFFFF, kTkOk},  // other non-negative values are success
    };
    for (const auto& c : cases) {
        // std::hex prints the failing code in the same form the table uses.
        EXPECT_EQ(TkStatusFromPlatformResult(c.result), c.status) << std::hex << c.result;
    }
}

TEST(Status, NamesAreKnownOnlyForTableValues) {
    EXPECT_STREQ(TkStatusName(kTkBadData), "kTkBadData");
    EXPECT_STREQ(TkStatusName(kTkNoEntropy), "kTkNoEntropy");
    // -1 lies outside the name table, so TkStatusName gives null rather than a made-up name.
    EXPECT_EQ(TkStatusName(-1), nullptr);
}

// Each errno must become one exact platform code, and that code must then map as in the table
// above. ECONNREFUSED's code has low bits 0x04C9, so the fallback rule maps it to -0x04C9.
TEST(Status, ErrnoValuesGiveThePlatformResultsCallersMap) {
    struct Case {
        int error;
        uint32_t result;
        TkStatus status;
    };
    const Case cases[] = {
        {ENOENT, 0x80070002, kTkNoSuchFile},
        {EACCES, 0x80070005, kTkAccessDenied},
        {ENOMEM, 0x8007000E, kTkNoMemory},
        {ENOSPC, 0x80070070, kTkDiskFull},
        {EINVAL, 0x80070057, kTkBadArgument},
        {ECONNREFUSED, 0x800704C9, -0x04C9},
        {EAGAIN, 0x800705B4, -0x05B4},
        {EXDEV, 0x80004005, -0x4005},  // no counterpart: generic failure
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PlatformResultFromErrno(c.error), c.result) << c.error;
        EXPECT_EQ(TkStatusFromPlatformResult(PlatformResultFromErrno(c.error)), c.status) << c.error;
    }
}

// TkStatusFromErrno maps with no platform code in between. Several errno values share a status, 0
// is success, and unlisted values fall to kTkFileIoFailed.
TEST(Status, ErrnoValuesMapOntoStatuses) {
    struct Case {
        int error;
        TkStatus status;
    };
    const Case cases[] = {
        {0, kTkOk},
        {ENOENT, kTkNoSuchFile},
        {ENOTDIR, kTkNoSuchFile},
        {EACCES, kTkAccessDenied},
        {EPERM, kTkAccessDenied},
        {EROFS, kTkAccessDenied},
        {ENOMEM, kTkNoMemory},
        {ENOSPC, kTkDiskFull},
        {EDQUOT, kTkDiskFull},
        {EFBIG, kTkDiskFull},  // a file-size limit
        {ETXTBSY, kTkFileBusy},
        {EBUSY, kTkFileBusy},
        {EAGAIN, kTkFileBusy},
        {EINVAL, kTkBadArgument},
        {ENAMETOOLONG, kTkInputTooLong},
        {EEXIST, kTkDuplicateItem},
        {ECANCELED, kTkCancelled},
        {EIO, kTkFileIoFailed},  // anything else is a failed file operation
        {ELOOP, kTkFileIoFailed},
    };
    for (const auto& c : cases) EXPECT_EQ(TkStatusFromErrno(c.error), c.status) << c.error;
}
