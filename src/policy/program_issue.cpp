/*
 * Builds an issued copy of a program. The record is encoded into a trailer first. The program is
 * opened read-only, checked to be a regular file, and its end is parsed for an existing record and
 * for `keep`, the length of the bytes that precede any trailer. Those bytes are copied into a
 * replacing output, the new trailer is written right after them, and Commit is reached only if
 * every step succeeded.
 */
#include "policy/program_issue.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <string>
#include <vector>

#include "container/replacing_output.h"
#include "container/unique_fd.h"
#include "policy/policy_record_writer.h"

namespace {

// 1 << 20 is 1,048,576 bytes, the buffer reused for each pread round; a 2.5 MiB prefix takes three
// rounds.
constexpr size_t kCopyChunk = 1 << 20;

// Copies the first `length` bytes of the open file `fd` to the start of `out`.
TkStatus CopyPrefix(int fd, uint64_t length, const FileObject& out, std::vector<uint8_t>& buffer) {
    for (uint64_t offset = 0; offset < length;) {
        // Each read is capped by the buffer and by what remains: with length 1,500,000 the second
        // round wants 451,424 bytes.
        const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), length - offset));
        const ssize_t n = pread(fd, buffer.data(), want, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return TkStatusFromErrno(errno);
        // A zero read before `length` means the file ended before `keep`, which would leave a hole
        // in the copy.
        if (n == 0) return kTkFileIoFailed;  // the program shrank while it was copied
        const TkStatus status = FileWrite(out, buffer.data(), static_cast<size_t>(n), offset);
        if (status != kTkOk) return status;
        offset += static_cast<uint64_t>(n);
    }
    return kTkOk;
}

}  // namespace

TkStatus IssueProgram(const std::string& program, const PolicyRecord& record, const OutputTarget& destination,
                      bool replaceRecord, PolicyOutcome& found) {
    std::vector<uint8_t> trailer;
    TkStatus status = EncodePolicyTrailer(record, trailer);
    if (status != kTkOk) return status;

    // The program is read as the administrator names it (through a link, too): it is only read, never
    // written.
    const UniqueFd input(open(program.c_str(), O_RDONLY | O_CLOEXEC));
    if (input.get() < 0) return TkStatusFromErrno(errno);
    struct stat info {};
    if (fstat(input.get(), &info) != 0) return TkStatusFromErrno(errno);
    if (!S_ISREG(info.st_mode)) return kTkBadArgument;

    PolicyRecord existing;
    uint64_t keep = 0;
    // The path goes through the descriptor already opened and checked, so the record is read from
    // that same file even if the name is replaced meanwhile.
    found = ReadPolicyRecord("/proc/self/fd/" + std::to_string(input.get()), existing, &keep);
    if (found == PolicyOutcome::kUnreadable) return TkStatusFromErrno(errno);
    if (found == PolicyOutcome::kMalformed) return kTkBadData;
    if (found == PolicyOutcome::kApplied && !replaceRecord) return kTkDuplicateItem;

    ReplacingOutput output;
    status = output.Begin(info, destination, OutputBits::kAsSource);
    if (status != kTkOk) return status;
    try {
        std::vector<uint8_t> buffer(kCopyChunk);
        status = CopyPrefix(input.get(), keep, output.file(), buffer);
    } catch (const std::bad_alloc&) {
        status = kTkNoMemory;
    }
    // Writing at `keep` puts the trailer right after the copied prefix, so an old trailer is never
    // carried over.
    if (status == kTkOk) status = FileWrite(output.file(), trailer.data(), trailer.size(), keep);
    if (status == kTkOk) status = output.Commit();
    return status;
}
