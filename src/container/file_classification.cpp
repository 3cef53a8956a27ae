#include "container/file_classification.h"

#include <vector>

#include "container/container_header.h"
#include "container/key_record.h"
#include "container/native_file.h"

namespace {

// The records document of a native header parses into a valid key record list.
bool RecordsReadable(const std::vector<uint8_t>& document) {
    KeySet records;
    return ParseKeySet(records, document.data(), document.size()) == kTkOk;
}

}  // namespace

TkStatus ClassifyFile(const FileObject& file, FileClassification& out) {
    out = {};
    std::vector<uint8_t> document;
    TkStatus status = ReadNativeHeader(file, nullptr, &document);
    if (status == kTkOk) {
        out.kind = RecordsReadable(document) ? FileKind::kNative : FileKind::kDamagedNative;
        if (out.kind == FileKind::kDamagedNative) out.fault = "its records document cannot be read";
        return kTkOk;
    }
    if (status != kTkBadData) return status;
    ContainerHeader header;
    status = ReadContainerHeaderFrom(header, file);
    if (status == kTkOk) out.kind = FileKind::kContainer;
    return status == kTkOk || status == kTkBadData || status == kTkBadArgument ? kTkOk : status;
}

TkStatus VerifyEncryptedOutput(const FileObject& file, FileKind expected) {
    if (expected == FileKind::kContainer) {
        ContainerHeader header;
        const TkStatus status = ReadContainerHeaderFrom(header, file);
        if (status != kTkOk) return status == kTkFileIoFailed ? status : kTkBadData;
        return GetKeySlotMask(header) != 0 ? kTkOk : kTkBadData;
    }
    FileClassification found;
    const TkStatus status = ClassifyFile(file, found);
    if (status != kTkOk) return status;
    return found.kind == expected ? kTkOk : kTkBadData;
}
