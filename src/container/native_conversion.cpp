#include "container/native_conversion.h"

#include <sys/statvfs.h>

#include <functional>

#include "container/file_object.h"
#include "container/native_file.h"
#include "container/replacing_output.h"

namespace {

using Conversion = std::function<TkStatus(const FileObject& input, const FileObject& output)>;

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// kTkDiskFull when the folder of `path` cannot take `bytes` more (unknown free space lets the write decide).
TkStatus CheckRoomFor(const std::string& path, uint64_t bytes) {
    struct statvfs info {};
    if (statvfs(FolderOf(path).c_str(), &info) != 0) return kTkOk;
    const uint64_t available = uint64_t{info.f_bavail} * info.f_frsize;
    return available < bytes ? kTkDiskFull : kTkOk;
}

// Opens the input (held without sharing when it is also the output), checks for room and converts into a
// replacing output that is committed only on success.
TkStatus Convert(const std::string& source, const std::string& destination,
                 const std::function<uint64_t(uint64_t inputSize)>& outputSize, const Conversion& convert) {
    const bool inPlace = destination.empty() || destination == source;
    const std::string& target = inPlace ? source : destination;
    ReplacingOutput output;
    FileObject separateInput;
    TkStatus status = kTkOk;
    if (inPlace) {
        status = output.BeginRewrite(source);
    } else {
        status = FileOpenForReading(separateInput, source);
        if (status == kTkOk) status = output.Begin(destination);
    }
    const FileObject& input = inPlace ? output.existing() : separateInput;
    uint64_t inputSize = 0;
    if (status == kTkOk) status = FileGetSize(input, &inputSize);
    if (status == kTkOk) status = CheckRoomFor(target, outputSize(inputSize));
    if (status == kTkOk) status = convert(input, output.file());
    if (status == kTkOk) status = output.Commit();
    return status;
}

}  // namespace

TkStatus EncryptNativeFile(const std::string& source, const uint8_t keySetKey[32],
                           const std::vector<uint8_t>& document, const std::string& destination,
                           const PayloadProgress& progress) {
    if (keySetKey == nullptr || document.empty()) return kTkBadArgument;
    const uint64_t headerSize = NativeHeaderSize(document.size());
    return Convert(
        source, destination, [&](uint64_t plainSize) { return NativeFileSize(headerSize, plainSize); },
        [&](const FileObject& input, const FileObject& output) {
            return EncryptNativeStream(input, keySetKey, document, output, progress);
        });
}

TkStatus DecryptNativeFile(const std::string& source, const uint8_t keySetKey[32],
                           const std::string& destination, const PayloadProgress& progress) {
    if (keySetKey == nullptr) return kTkBadArgument;
    return Convert(
        source, destination, [](uint64_t nativeSize) { return nativeSize; },
        [&](const FileObject& input, const FileObject& output) {
            return DecryptNativeStream(input, keySetKey, output, progress);
        });
}
