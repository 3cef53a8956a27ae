#include "container/native_conversion.h"

#include <sys/statvfs.h>

#include <functional>
#include <string>

#include "container/file_classification.h"
#include "container/native_file.h"
#include "container/source_file.h"

namespace {

using Conversion = std::function<TkStatus(const FileObject& input, const FileObject& output)>;

// kTkDiskFull when the folder of `path` cannot take `bytes` more (unknown free space lets the write decide).
TkStatus CheckRoomFor(const std::string& path, uint64_t bytes) {
    struct statvfs info {};
    if (statvfs(FolderOf(path).c_str(), &info) != 0) return kTkOk;
    const uint64_t available = uint64_t{info.f_bavail} * info.f_frsize;
    return available < bytes ? kTkDiskFull : kTkOk;
}

// Checks for room and converts into a replacing output that is committed only on success.
TkStatus Convert(const FileObject& source, const OutputTarget& target, OutputBits bits,
                 const std::function<uint64_t(uint64_t inputSize)>& outputSize, const Conversion& convert,
                 const OutputCheck& check, const OutputCommit& commit) {
    uint64_t inputSize = 0;
    TkStatus status = FileGetSize(source, &inputSize);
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
