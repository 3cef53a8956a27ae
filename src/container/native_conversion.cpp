#include "container/native_conversion.h"

#include <sys/statvfs.h>

#include <functional>
#include <mutex>
#include <string>

#include "container/file_classification.h"
#include "container/native_file.h"
#include "container/source_file.h"

namespace {

using Conversion = std::function<TkStatus(const FileObject& input, const FileObject& output)>;

// Outputs read the free space again after this many claims at most, so that what other programs take
// meanwhile is seen before long.
constexpr unsigned kClaimsPerLook = 64;

// kTkDiskFull when the folder of `path` cannot take `bytes` more (unknown free space lets the write decide).
// A walk's outputs are claimed against the free space read for their folder rather than each asking the
// system again: it is read anew for another folder, after kClaimsPerLook claims, and whenever what is left of
// it would not hold the output, so that a device too full for a file is still found before anything is
// written. Room others take meanwhile shows as a write that fails full, as it would anyway.
TkStatus CheckRoomFor(const std::string& path, uint64_t bytes) {
    static std::mutex mutex;
    static std::string folder;      // the folder of the last claim
    static uint64_t unclaimed = 0;  // its free space when read, less the claims since
    static unsigned claims = 0;     // since it was read
    const std::string asked = FolderOf(path);
    const std::lock_guard lock(mutex);
    if (asked != folder || bytes > unclaimed || claims >= kClaimsPerLook) {
        folder.clear();
        struct statvfs info {};
        if (statvfs(asked.c_str(), &info) != 0) return kTkOk;
        folder = asked;
        unclaimed = uint64_t{info.f_bavail} * info.f_frsize;
        claims = 0;
    }
    if (unclaimed < bytes) return kTkDiskFull;
    unclaimed -= bytes;
    ++claims;
    return kTkOk;
}

// Checks for room and converts into a replacing output that is committed only on success.
TkStatus Convert(const FileObject& source, const OutputTarget& target, OutputBits bits,
                 const std::function<uint64_t(uint64_t inputSize)>& outputSize, const Conversion& convert,
                 const OutputCheck& check, const OutputCommit& commit) {
    uint64_t inputSize = 0;
    TkStatus status = SizeOfOpenFile(source, inputSize);
    if (status == kTkOk)
        status = CheckRoomFor(target.path.empty() ? source.path : target.path, outputSize(inputSize));
    ReplacingOutput output;
    if (status == kTkOk) status = output.Begin(source, target, bits);
    if (status == kTkOk) status = convert(source, output.file());
    if (status == kTkOk) status = CommitOutput(output, check, commit);
    return status;
}

}  // namespace

TkStatus EncryptNativeFile(const FileObject& source, const uint8_t keySetKey[32],
                           const std::vector<uint8_t>& document, const OutputTarget& target,
                           const PayloadProgress& progress, const OutputCommit& commit) {
    if (keySetKey == nullptr || document.empty()) return kTkBadArgument;
    const uint64_t headerSize = NativeHeaderSize(document.size());
    return Convert(
        source, target, OutputBits::kAsSource,
        [&](uint64_t plainSize) { return NativeFileSize(headerSize, plainSize); },
        [&](const FileObject& input, const FileObject& output) {
            return EncryptNativeStream(input, keySetKey, document, output, progress);
        },
        [](const FileObject& written) { return VerifyEncryptedOutput(written, FileKind::kNative); }, commit);
}

TkStatus DecryptNativeFile(const FileObject& source, const uint8_t keySetKey[32], const OutputTarget& target,
                           const PayloadProgress& progress, const OutputCommit& commit) {
    if (keySetKey == nullptr) return kTkBadArgument;
    return Convert(
        source, target, OutputBits::kSourceLessUmask, [](uint64_t nativeSize) { return nativeSize; },
        [&](const FileObject& input, const FileObject& output) {
            return DecryptNativeStream(input, keySetKey, output, progress);
        },
        nullptr, commit);
}
