/*
 * Wraps container and key-set keys in certificate envelopes through CAPIHelper and unwraps them
 * again. A container's certificate slot holds the envelope of the file key's base64 text and its
 * NUL; EncryptTAVRSwithCerts makes it and DecryptEnvelope opens it. A certificate record's blob
 * holds the envelope of the 32-byte key-set key in a 33-byte content; EncryptwithCerts makes it
 * and DecryptEnvelopeText opens it, dropping the last byte. Key text and key buffers are wiped as
 * soon as they are no longer needed.
 */
#include "certs/certificate_keys.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "container/container_header.h"
#include "crypto/secret.h"
#include "crypto/wipe.h"
#include "encoding/encodings.h"
#include "encoding/secret_base64.h"
#include "host/logging.h"

namespace {

constexpr int kLogChannel = 2;
constexpr const char16_t* kDecryptWithCertificate = u"TAVRSFileHandler::DecryptfilewithCertificate";
// The room for a container key's envelope content: its base64 text and the NUL.
constexpr size_t kSlotContentSize = 160;

// An envelope's room; the envelope itself is ciphertext, so an ordinary buffer holds it.
using EnvelopeBuffer = std::vector<uint8_t>;

// The recipients' count must be one the helper takes; an envelope that did not fit reports the room it
// needed, larger than the buffer.
bool TooManyRecipients(const std::vector<CertDescriptor>& recipients) {
    // The count is checked before the helper is called, so too many recipients is reported as
    // kTkRequestTooLarge rather than as the helper's failure.
    return recipients.size() > kMaxSelectedCertificates;
}
// A failure whose reported length exceeds the buffer is an envelope that did not fit; any other
// failure keeps the helper's result.
bool EnvelopeTooLarge(int32_t result, size_t length) {
    return result != 0 && length > kEnvelopeBufferSize;
}

}  // namespace

TkStatus AddContainerCertificateSlot(CAPIHelper& helper, EncryptedContainer& container,
                                     const std::vector<CertDescriptor>& recipients) {
    // A container without a file key has nothing to wrap.
    if (container.fileKeyLength == 0) return kTkNotReady;
    if (TooManyRecipients(recipients)) return kTkRequestTooLarge;
    std::string keyText;
    TkStatus status = Base64Encode(container.fileKey, container.fileKeyLength, keyText);
    if (status != kTkOk) return status;
    EnvelopeBuffer envelope(kEnvelopeBufferSize);
    size_t length = 0;
    status = helper.EncryptTAVRSwithCerts(keyText.c_str(), envelope.data(), envelope.size(), length,
                                          recipients.data(), recipients.size());
    // The key text is wiped whatever the envelope's outcome, before any return.
    SecureWipe(keyText.data(), keyText.size());
    if (EnvelopeTooLarge(status, length)) return kTkRequestTooLarge;
    return status == 0 ? AddCertificateSlot(container, envelope.data(), length) : status;
}

TkStatus OpenContainerCertificateSlot(CAPIHelper& helper, EncryptedContainer& container) {
    std::vector<uint8_t> wrapped;
    TkStatus status = GetWrappedKey(container.header, kSlotCertificate, wrapped);
    if (status != kTkOk) return status;
    SecretBytes content;
    if (!ResizeSecret(content, kSlotContentSize)) return kTkNoMemory;
    size_t length = 0;
    // Any failure of the helper is reported as kTkBadArgument.
    if (helper.DecryptEnvelope(wrapped.data(), wrapped.size(), content.data(), content.size(), length) != 0) {
        CV_LOG(kLogInformation, kLogChannel, kDecryptWithCertificate,
               u"VLK could not locate a certificate to decrypt the file");
        return kTkBadArgument;
    }
    CV_LOG(kLogInformation, kLogChannel, kDecryptWithCertificate,
           u"VLK found a certificate to decrypt the file");
    // The content is the key's base64 text and its NUL. The decoder looks at every character the same way,
    // so the key's text steers no branch and no table lookup.
    SecretBytes key;
    // Example: a 32-byte key's base64 text is 44 characters, so the content is 45 bytes with the
    // NUL at index 44, and 44 characters are decoded. A length equal to the buffer size is
    // refused, as is a missing NUL.
    status = length >= 1 && length < content.size() && content[length - 1] == 0
                 ? Base64DecodeSecret(reinterpret_cast<const char*>(content.data()), length - 1, key)
                 : kTkBadData;
    if (status != kTkOk) {
        CV_LOG(kLogFailure, kLogChannel, kDecryptWithCertificate,
               u"Decoding for key failed, error returned was %d ", status);
        return status;
    }
    return VerifyAndSetFileKey(container, key.data(), key.size());
}

TkStatus MakeCertificateRecord(CAPIHelper& helper, std::u16string_view identifier,
                               const uint8_t keySetKey[32], const std::vector<CertDescriptor>& recipients,
                               std::u16string_view userName, KeyRecordRef& record) {
    if (TooManyRecipients(recipients)) return kTkRequestTooLarge;
    SecretBytes content;
    // Bytes 0 to 31 take the key. The 33rd byte is the terminator that DecryptEnvelopeText drops
    // when the record is opened.
    if (!ResizeSecret(content, kKeyEnvelopeContentLength)) return kTkNoMemory;
    std::copy(keySetKey, keySetKey + 32, content.begin());
    EnvelopeBuffer envelope(kEnvelopeBufferSize);
    size_t length = 0;
    const int32_t result = helper.EncryptwithCerts(content.data(), envelope.data(), envelope.size(), length,
                                                   recipients.data(), recipients.size());
    if (EnvelopeTooLarge(result, length)) return kTkRequestTooLarge;
    if (result != 0) return kTkBadArgument;
    auto made = std::make_shared<KeyRecord>();
    // Each setter runs only after the one before it succeeded, and `record` is assigned only when
    // all of them did, so on failure the caller's record is unchanged.
    TkStatus status = made->SetProvider(kCertificateRecordProvider, kKeyTypeCertificate);
    if (status == kTkOk) status = made->SetIdentifier(identifier);
    if (status == kTkOk) status = made->SetName(userName);
    if (status == kTkOk) status = made->SetBlob(envelope.data(), length);
    if (status == kTkOk) record = std::move(made);
    return status;
}

TkStatus OpenCertificateRecords(CAPIHelper& helper, const KeyRecordList& records, uint8_t keySetKey[32]) {
    KeyRecordListRef certificates;
    const TkStatus status = SelectKeyRecords(records, kKeyTypeCertificate, u"", u"", u"", certificates);
    if (status != kTkOk) return status;
    for (size_t i = 0; i < certificates->Size(); ++i) {
        const KeyRecord& record = *certificates->At(i);
        // A record without a blob ends the whole search instead of being skipped.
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
        // The buffer is wiped on both paths, since a failed open may have written into it.
        SecureWipe(key, sizeof(key));
    }
    return kTkNoSuchItem;
}
