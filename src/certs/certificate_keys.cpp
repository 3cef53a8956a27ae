#include "certs/certificate_keys.h"

#include <cstring>
#include <string>

#include "container/container_header.h"
#include "encoding/encodings.h"
#include "crypto/wipe.h"
#include "host/logging.h"

namespace {

constexpr int kLogChannel = 2;
constexpr const char16_t* kDecryptWithCertificate = u"TAVRSFileHandler::DecryptfilewithCertificate";
// The room for a container key's envelope content: its base64 text and the NUL.
constexpr size_t kSlotContentSize = 160;

}  // namespace

TkStatus AddContainerCertificateSlot(CAPIHelper& helper, EncryptedContainer& container,
                                     const std::vector<CertDescriptor>& recipients) {
    if (container.fileKeyLength == 0) return kTkNotReady;
    std::string keyText;
    TkStatus status = Base64Encode(container.fileKey, container.fileKeyLength, keyText);
    if (status != kTkOk) return status;
    uint8_t envelope[kEnvelopeBufferSize] = {};
    size_t length = 0;
    status = helper.EncryptTAVRSwithCerts(keyText.c_str(), envelope, sizeof(envelope), length,
                                          recipients.data(), recipients.size());
    SecureWipe(keyText.data(), keyText.size());
    if (status == 0) status = AddCertificateSlot(container, envelope, length);
    SecureWipe(envelope, sizeof(envelope));
    return status;
}

TkStatus OpenContainerCertificateSlot(CAPIHelper& helper, EncryptedContainer& container) {
    std::vector<uint8_t> wrapped;
    TkStatus status = GetWrappedKey(container.header, kSlotCertificate, wrapped);
    if (status != kTkOk) return status;
    uint8_t content[kSlotContentSize] = {};
    size_t length = 0;
    if (helper.DecryptEnvelope(wrapped.data(), wrapped.size(), content, sizeof(content), length) != 0) {
        CV_LOG(kLogInformation, kLogChannel, kDecryptWithCertificate,
               u"VLK could not locate a certificate to decrypt the file");
        return kTkBadArgument;
    }
    CV_LOG(kLogInformation, kLogChannel, kDecryptWithCertificate,
           u"VLK found a certificate to decrypt the file");
    std::vector<uint8_t> key;
    // The content is NUL-terminated text; one that fills the buffer has no terminator and is not a key.
    status =
        length < sizeof(content) ? Base64Decode(reinterpret_cast<const char*>(content), key) : kTkBadData;
    SecureWipe(content, sizeof(content));
    if (status != kTkOk) {
        CV_LOG(kLogFailure, kLogChannel, kDecryptWithCertificate,
               u"Decoding for key failed, error returned was %d ", status);
        return status;
    }
    status = VerifyAndSetFileKey(container, key.data(), key.size());
    SecureWipe(key.data(), key.size());
    return status;
}

TkStatus MakeCertificateRecord(CAPIHelper& helper, std::u16string_view identifier,
                               const uint8_t keySetKey[32], const std::vector<CertDescriptor>& recipients,
                               std::u16string_view userName, KeyRecordRef& record) {
    uint8_t content[kKeyEnvelopeContentLength] = {};
    std::memcpy(content, keySetKey, 32);
    uint8_t envelope[kEnvelopeBufferSize] = {};
    size_t length = 0;
    const int32_t result = helper.EncryptwithCerts(content, envelope, sizeof(envelope), length,
                                                   recipients.data(), recipients.size());
    SecureWipe(content, sizeof(content));
    if (result != 0) {
        SecureWipe(envelope, sizeof(envelope));
        return kTkBadArgument;
    }
    auto made = std::make_shared<KeyRecord>();
    TkStatus status = made->SetProvider(kCertificateRecordProvider, kKeyTypeCertificate);
    if (status == kTkOk) status = made->SetIdentifier(identifier);
    if (status == kTkOk) status = made->SetName(userName);
    if (status == kTkOk) status = made->SetBlob(envelope, length);
    SecureWipe(envelope, sizeof(envelope));
    if (status == kTkOk) record = std::move(made);
    return status;
}

TkStatus OpenCertificateRecords(CAPIHelper& helper, const KeyRecordList& records, uint8_t keySetKey[32]) {
    KeyRecordListRef certificates;
    const TkStatus status = SelectKeyRecords(records, kKeyTypeCertificate, u"", u"", u"", certificates);
    if (status != kTkOk) return status;
    for (size_t i = 0; i < certificates->Size(); ++i) {
        const KeyRecord& record = *certificates->At(i);
        if (record.blob.empty()) return kTkNoMemory;
        uint8_t key[32] = {};
        size_t length = 0;
        // A content other than a 32-byte key and its NUL is not this record's key.
        if (helper.DecryptEnvelopeText(record.blob.data(), record.blob.size(), key, sizeof(key), length) ==
                0 &&
            length == sizeof(key)) {
            std::memcpy(keySetKey, key, sizeof(key));
            SecureWipe(key, sizeof(key));
            return kTkOk;
        }
        SecureWipe(key, sizeof(key));
    }
    return kTkNoSuchItem;
}
