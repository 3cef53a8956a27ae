#include "container/file_classification.h"

#include <algorithm>
#include <mutex>
#include <string_view>
#include <vector>

#include "container/container_header.h"
#include "container/key_record.h"
#include "container/native_file.h"
#include "container/source_file.h"

namespace {

constexpr std::string_view kNativeMark = "FFEx";
// The start of a container header (UTF-16LE "<?xml") and the name of its size comment, as they stand in the
// file: a plain UTF-16 XML file has the first but not the second.
constexpr std::u16string_view kContainerStart = u"<?xml";
constexpr std::u16string_view kSizeCommentName = u"CVTRSFileHeaderSize";

std::vector<uint8_t> Utf16LeBytes(std::u16string_view text) {
    std::vector<uint8_t> bytes;
    for (const char16_t unit : text) {
        bytes.push_back(static_cast<uint8_t>(unit));
        bytes.push_back(static_cast<uint8_t>(unit >> 8));
    }
    return bytes;
}

bool CarriesNativeMark(const std::vector<uint8_t>& start) {
    return start.size() >= kNativeMark.size() &&
           std::equal(kNativeMark.begin(), kNativeMark.end(), start.begin());
}

bool StartsAsContainerHeader(const std::vector<uint8_t>& start) {
    const std::vector<uint8_t> opening = Utf16LeBytes(kContainerStart);
    const std::vector<uint8_t> name = Utf16LeBytes(kSizeCommentName);
    return start.size() >= opening.size() && std::equal(opening.begin(), opening.end(), start.begin()) &&
           std::search(start.begin(), start.end(), name.begin(), name.end()) != start.end();
}

// Whether `document` is a records document that can be read (`fault` says why not). The last one that could
// is remembered: the files of a folder, and the outputs of a run, carry the same one, and reading it is most
// of the work of recognising a small native file.
bool RecordsDocumentReads(const std::vector<uint8_t>& document, std::string& fault) {
    static std::mutex mutex;
    static std::vector<uint8_t> lastRead;
    {
        const std::lock_guard lock(mutex);
        if (!lastRead.empty() && document == lastRead) return true;
    }
    KeySet records;
    if (ParseKeySet(records, document.data(), document.size(), &fault) != kTkOk) return false;
    const std::lock_guard lock(mutex);
    lastRead = document;
    return true;
}

// `start` is the first bytes of the file of `size` bytes: a header whole and sound in them is not read again
// (only the length of what follows it is left to check); any other is read from the file, which tells the
// fault the same way for every file.
TkStatus ClassifyNative(const FileObject& file, uint64_t size, const std::vector<uint8_t>& start,
                        FileClassification& out) {
    std::vector<uint8_t> document;
    std::string fault;
    NativeHeader header;
    TkStatus status = CheckNativeHeader(start.data(), start.size(), &header, &document);
    if (status == kTkOk)
        status = CheckNativePayloadLength(size, header.headerSize, &fault);
    else
        status = ReadNativeHeader(file, nullptr, &document, &fault);
    if (status != kTkOk && status != kTkBadData) return status;
    if (status == kTkOk) {
        if (RecordsDocumentReads(document, fault)) {
            out.kind = FileKind::kNative;
            return kTkOk;
        }
        fault = "the records document cannot be read: " + fault;
    }
    out.kind = FileKind::kDamagedNative;
    out.fault = std::move(fault);
    return kTkOk;
}

}  // namespace

TkStatus ClassifyFile(const FileObject& file, FileClassification& out) {
    out = {};
    uint64_t size = 0;
    TkStatus status = SizeOfOpenFile(file, size);
    // The first bytes tell which format a file claims to be; at most a container header region is read.
    std::vector<uint8_t> start(static_cast<size_t>(std::min<uint64_t>(size, kHeaderRegionMax)));
    if (status == kTkOk && !start.empty()) status = FileRead(file, start.data(), start.size(), 0);
    if (status != kTkOk) return status;
    if (CarriesNativeMark(start)) return ClassifyNative(file, size, start, out);
    if (!StartsAsContainerHeader(start)) return kTkOk;
    ContainerHeader header;
    std::string fault;
    status = ParseHeader(header, start.data(), start.size(), &fault);
    if (status == kTkOk) status = CheckContainerPayloadLength(header, size, &fault);
    if (status == kTkOk) {
        out.kind = FileKind::kContainer;
    } else {
        out.kind = FileKind::kDamagedContainer;
        out.fault = std::move(fault);
    }
    return kTkOk;
}

TkStatus VerifyEncryptedOutput(const FileObject& file, FileKind expected) {
    if (expected == FileKind::kContainer) {
        ContainerHeader header;
        const TkStatus status = ReadContainerHeaderFrom(header, file);
        if (status != kTkOk) return status == kTkFileIoFailed ? status : kTkBadData;
        return GetKeySlotMask(header) != 0 ? kTkOk : kTkBadData;
    }
    if (expected != FileKind::kNative) return kTkBadArgument;
    // Its header alone: the payload was just written by the conversion itself.
    std::vector<uint8_t> document;
    std::string fault;
    const TkStatus status = ReadNativeHeader(file, nullptr, &document, &fault);
    if (status != kTkOk && status != kTkBadData) return status;
    return status == kTkOk && RecordsDocumentReads(document, fault) ? kTkOk : kTkBadData;
}

FileKind KindOfPath(const std::string& path) {
    FileObject file;
    FileClassification found;
    if (OpenSourceFile(file, path, SourceAccess::kRead) != kTkOk || ClassifyFile(file, found) != kTkOk)
        return FileKind::kPlain;
    return found.kind;
}
