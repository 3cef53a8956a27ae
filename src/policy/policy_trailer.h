#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "certs/cert_store.h"
#include "crypto/status.h"
#include "policy/attempts.h"
#include "policy/policy.h"

// Finding, decoding and applying the policy record at the end of the program file:
//   ... | record (L bytes) | L (u32 little-endian) | "TAV_VLK_1_0"

inline constexpr char kPolicyMagic[] = "TAV_VLK_1_0";
inline constexpr size_t kPolicyMagicSize = sizeof(kPolicyMagic) - 1;
inline constexpr size_t kPolicyTrailerSize = kPolicyMagicSize + 4;

enum class PolicyOutcome {
    kApplied,     // a record was read and applied
    kNoRecord,    // the file does not end with the magic: defaults stay
    kMalformed,   // the record is damaged or not all there: defaults stay
    kUnreadable,  // the file cannot be opened or read (errno tells why): whether it carries a policy is
                  // unknown
};

// Decodes the 19 fields in order into `out`, which is left untouched on failure. Bytes after the last field
// are ignored. kTkBadData when the record ends early, kTkNoMemory when an allocation fails.
[[nodiscard]] TkStatus DecodePolicyRecord(const uint8_t* data, size_t length, PolicyRecord& out);

// Copies a decoded record into the run's values in the fixed order; installs the master certificate into its
// store when the record enables it. Fails only with the installation's status, which ends start-up.
[[nodiscard]] TkStatus ApplyPolicyRecord(const PolicyRecord& record, const CertStoreLocation& stores,
                                         Policy& policy, PasswordAttempts& attempts);

// Reads and decodes the record at the end of `program` into `record` (left untouched unless kApplied).
// `trailerStart` (optional) receives the offset where the trailer begins: the file size when there is none.
[[nodiscard]] PolicyOutcome ReadPolicyRecord(const std::filesystem::path& program, PolicyRecord& record,
                                             uint64_t* trailerStart = nullptr);

// Reads the trailer of `program` and applies its record, or keeps the defaults when there is none, it is
// malformed (a length pointing before the start of the file counts as malformed) or the file cannot be read;
// a program whose own file cannot be read must not run with those defaults, so its caller refuses on
// kUnreadable. Fails only when the master certificate cannot be installed. `outcome` (optional) tells which
// case occurred.
[[nodiscard]] TkStatus LoadPolicy(const std::filesystem::path& program, const CertStoreLocation& stores,
                                  Policy& policy, PasswordAttempts& attempts,
                                  PolicyOutcome* outcome = nullptr);
