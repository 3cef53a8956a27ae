#pragma once

#include <cstdint>

// Status codes shared by the toolkit and every layer above it: 0 is success, negative values are failures.
// They travel unchanged up to the user interface.
using TkStatus = int32_t;

inline constexpr TkStatus kTkOk = 0;
inline constexpr TkStatus kTkBadArgument = -12000;
inline constexpr TkStatus kTkNoMemory = -11999;
inline constexpr TkStatus kTkBufferShort = -11998;
inline constexpr TkStatus kTkNoSuchFile = -11997;
inline constexpr TkStatus kTkOpenFailed = -11996;
inline constexpr TkStatus kTkModeDenied = -11995;
inline constexpr TkStatus kTkFileBusy = -11994;
inline constexpr TkStatus kTkBadFileRequest = -11992;
inline constexpr TkStatus kTkFileIoFailed = -11991;
inline constexpr TkStatus kTkEndOfInput = -11988;
inline constexpr TkStatus kTkCancelled = -11987;
inline constexpr TkStatus kTkUnsupported = -11985;
inline constexpr TkStatus kTkNoSuchItem = -11984;
inline constexpr TkStatus kTkDuplicateItem = -11983;
inline constexpr TkStatus kTkPartMissing = -11982;
inline constexpr TkStatus kTkNoOutputBuffer = -11981;
inline constexpr TkStatus kTkAddFailed = -11980;
inline constexpr TkStatus kTkNotReady = -11977;
inline constexpr TkStatus kTkBadData = -11976;
inline constexpr TkStatus kTkUnavailable = -11975;
inline constexpr TkStatus kTkAccessDenied = -11972;
inline constexpr TkStatus kTkAlreadySet = -11971;
inline constexpr TkStatus kTkInputTooLong = -11968;
inline constexpr TkStatus kTkRequestTooLarge = -11967;
inline constexpr TkStatus kTkDiskFull = -11960;
inline constexpr TkStatus kTkNetworkPathError = -11954;
inline constexpr TkStatus kTkNoInput = -11952;
inline constexpr TkStatus kTkNotOperational = -11446;
inline constexpr TkStatus kTkKeyImportFailed = -11444;
inline constexpr TkStatus kTkUnknownHash = -11419;
inline constexpr TkStatus kTkUnknownCipher = -11418;
inline constexpr TkStatus kTkKeyCheckFailed = -11342;
inline constexpr TkStatus kTkKeyUnsupported = -11341;
inline constexpr TkStatus kTkNoEntropy = -11320;

// The symbolic name of a status ("kTkBadData"), or null for a value outside the table.
[[nodiscard]] const char* TkStatusName(TkStatus status);

// Maps an HRESULT-style platform result (as the file layer and the filter-port client report them) onto a
// status.
[[nodiscard]] TkStatus TkStatusFromPlatformResult(uint32_t result);

// Maps a POSIX errno value onto a status, for the layers that call the system directly; 0 is success and
// values without a status of their own are kTkFileIoFailed.
[[nodiscard]] TkStatus TkStatusFromErrno(int error);
