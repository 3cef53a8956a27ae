/*
 * Locates the policy record behind a program's own bytes, decodes its fields in stored order and
 * copies them into the run's policy and attempt counter. ReadRecordBytes checks the magic at the
 * very end, then reads the u32 length before it, then reads the record that length points back to.
 * ReadPolicyRecord wraps the open and close around this and turns a failed decode into kMalformed.
 * LoadPolicy applies only a kApplied record, so every other outcome keeps the defaults and still
 * returns kTkOk.
 */
#include "policy/policy_trailer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "policy/deserializer.h"

namespace {

// Reads exactly `length` bytes at `offset`, or as many as the file gives; false on a read error.
bool ReadAt(int fd, uint8_t* out, size_t length, off_t offset, size_t& got) {
    got = 0;
    while (got < length) {
        const ssize_t n = pread(fd, out + got, length - got, offset + static_cast<off_t>(got));
        // A read cut short by a signal is retried rather than reported as an error.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        // End of file: got stays below length, and the caller decides what a short read means.
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    return true;
}

// The record bytes of the trailer and the offset where the trailer starts, or the outcome that leaves the
// defaults in place.
PolicyOutcome ReadRecordBytes(int fd, std::vector<uint8_t>& record, uint64_t& trailerStart) {
    struct stat info {};
    if (fstat(fd, &info) != 0) return PolicyOutcome::kUnreadable;
    if (info.st_size < 0) return PolicyOutcome::kMalformed;
    const auto size = static_cast<uint64_t>(info.st_size);
    // Reported as the trailer start whenever no record is found.
    trailerStart = size;
    if (size < kPolicyMagicSize) return PolicyOutcome::kNoRecord;
    uint8_t tail[kPolicyTrailerSize];
    size_t got = 0;
    if (!ReadAt(fd, tail, kPolicyMagicSize, static_cast<off_t>(size - kPolicyMagicSize), got))
        return PolicyOutcome::kUnreadable;
    // A missing magic means a program with no record, not damage.
    if (got != kPolicyMagicSize || std::memcmp(tail, kPolicyMagic, kPolicyMagicSize) != 0)
        return PolicyOutcome::kNoRecord;
    // The magic is present but there is no room for the length field before it, so the trailer is
    // damaged.
    if (size < kPolicyTrailerSize) return PolicyOutcome::kMalformed;
    if (!ReadAt(fd, tail, 4, static_cast<off_t>(size - kPolicyTrailerSize), got))
        return PolicyOutcome::kUnreadable;
    if (got != 4) return PolicyOutcome::kMalformed;
    // Assembles L from four little-endian bytes, so 10 00 00 00 gives 16.
    const uint64_t length = static_cast<uint64_t>(tail[0]) | static_cast<uint64_t>(tail[1]) << 8 |
                            static_cast<uint64_t>(tail[2]) << 16 | static_cast<uint64_t>(tail[3]) << 24;
    // The record must lie inside the file; this also bounds the allocation by the file's size.
    if (length > size - kPolicyTrailerSize) return PolicyOutcome::kMalformed;
    try {
        record.resize(length);
    } catch (const std::bad_alloc&) {
        return PolicyOutcome::kMalformed;
    }
    // With the 11-byte magic the trailer is 15 bytes: a 100-byte file with L = 40 has its record
    // at offsets 45 to 84.
    if (!ReadAt(fd, record.data(), length, static_cast<off_t>(size - kPolicyTrailerSize - length), got))
        return PolicyOutcome::kUnreadable;
    // Keeps only the bytes actually read; the decode then judges whether they hold all 19 fields.
    record.resize(got);
    trailerStart = size - kPolicyTrailerSize - length;
    return PolicyOutcome::kApplied;
}

}  // namespace

TkStatus DecodePolicyRecord(const uint8_t* data, size_t length, PolicyRecord& out) {
    try {
        Deserializer reader(data, length);
        // Fields go into a local record, so a throw midway leaves `out` as it was.
        PolicyRecord record;
        record.masterCertEnabled = reader.ReadBool();
        record.masterCertDer = reader.ReadBytes();
        record.masterCertName = reader.ReadWideString();
        record.masterCertSerial = reader.ReadWideString();
        record.masterCertStore = reader.ReadWideString();
        record.groupKeyEnabled = reader.ReadBool();
        record.groupKeyData = reader.ReadWideString();
        record.groupKeyPublic = reader.ReadWideString();
        record.groupKeyId = reader.ReadWideString();
        record.minDigits = reader.ReadInt32();
        record.minLength = reader.ReadInt32();
        record.minLowercase = reader.ReadInt32();
        record.minSpecial = reader.ReadInt32();
        record.minUppercase = reader.ReadInt32();
        record.specialChars = reader.ReadWideString();
        record.maxAttempts = reader.ReadInt32();
        record.reservedValue = reader.ReadInt32();
        record.protectionMethod = reader.ReadInt32();
        record.encryptedNaming = reader.ReadInt32();
        out = std::move(record);
        return kTkOk;
    } catch (const DeserializerError&) {
        return kTkBadData;
    } catch (const std::bad_alloc&) {
        return kTkNoMemory;
    }
}

TkStatus ApplyPolicyRecord(const PolicyRecord& record, const CertStoreLocation& stores, Policy& policy,
                           PasswordAttempts& attempts) {
    policy.minDigits = record.minDigits;
    policy.minLength = record.minLength;
    policy.minLowercase = record.minLowercase;
    policy.minSpecial = record.minSpecial;
    policy.minUppercase = record.minUppercase;
    policy.maxAttempts = record.maxAttempts;
    policy.reservedValue = record.reservedValue;
    policy.encryptedNaming = record.encryptedNaming;
    policy.specialChars = record.specialChars;
    // maxAttempts - 1 without overflow: the lowest value already means unlimited.
    attempts.SetRemainingAttempts(record.maxAttempts == std::numeric_limits<int32_t>::min()
                                      ? record.maxAttempts
                                      : record.maxAttempts - 1);
    // Both special-character sets take the record's value, even an empty one.
    policy.ruleSpecialChars = record.specialChars;
    policy.protectionMethod = record.protectionMethod;
    policy.groupKeyEnabled = record.groupKeyEnabled;
    // The group key fields are copied only when enabled; otherwise the policy keeps whatever it
    // held.
    if (record.groupKeyEnabled) {
        policy.groupKeyId = record.groupKeyId;
        policy.groupKeyData = record.groupKeyData;
        policy.groupKeyPublic = record.groupKeyPublic;
    }
    // Set before the early return below, so it holds the record's store name even when the master
    // certificate is disabled.
    policy.shutdownCertStore = record.masterCertStore;
    policy.masterCertEnabled = record.masterCertEnabled;
    // A disabled certificate leaves name, serial and store at their earlier values and installs
    // nothing.
    if (!record.masterCertEnabled) return kTkOk;
    policy.masterCertName = record.masterCertName;
    policy.masterCertSerial = record.masterCertSerial;
    policy.masterCertStore = record.masterCertStore;
    return InstallCertificate(stores, record.masterCertStore, record.masterCertDer.data(),
                              record.masterCertDer.size());
}

PolicyOutcome ReadPolicyRecord(const std::filesystem::path& program, PolicyRecord& record,
                               uint64_t* trailerStart) {
    PolicyOutcome result = PolicyOutcome::kUnreadable;
    std::vector<uint8_t> bytes;
    uint64_t start = 0;
    const int fd = open(program.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        result = ReadRecordBytes(fd, bytes, start);
        // close may change errno, so the read's cause is saved and restored for a caller that gets
        // kUnreadable.
        const int cause = errno;  // for kUnreadable, past the close
        close(fd);
        errno = cause;
    }
    // A trailer that was found but does not decode is reported like a damaged one, and `record` is
    // left untouched.
    if (result == PolicyOutcome::kApplied && DecodePolicyRecord(bytes.data(), bytes.size(), record) != kTkOk)
        result = PolicyOutcome::kMalformed;
    if (trailerStart != nullptr) *trailerStart = start;
    return result;
}

TkStatus LoadPolicy(const std::filesystem::path& program, const CertStoreLocation& stores, Policy& policy,
                    PasswordAttempts& attempts, PolicyOutcome* outcome) {
    PolicyRecord record;
    const PolicyOutcome result = ReadPolicyRecord(program, record);
    if (outcome != nullptr) *outcome = result;
    // No record, a damaged one or an unreadable file all keep the defaults and succeed here; only
    // the outcome tells them apart.
    if (result != PolicyOutcome::kApplied) return kTkOk;
    return ApplyPolicyRecord(record, stores, policy, attempts);
}
