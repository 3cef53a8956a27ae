#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "certs/cert_descriptor.h"
#include "certs/cert_helper.h"
#include "container/encrypted_container.h"
#include "container/key_record.h"
#include "crypto/status.h"

// The certificate steps of the key flows: a container's certificate slot, and the certificate records of a
// native key set, each built for a list of recipients and opened with the user's personal store.

inline constexpr std::u16string_view kCertificateRecordIdentifier = u"CERTIFICATE";
inline constexpr std::u16string_view kMasterCertificateRecordIdentifier = u"MASTERCERTIFICATE";
inline constexpr std::u16string_view kCertificateRecordProvider = u"MSCAPI";

// The room for one envelope: an envelope for the most recipients a file may have (kMaxSelectedCertificates,
// 20) with 4096-bit RSA keys and long issuer names measures about 14,100 bytes; twice that leaves room for
// larger keys and names.
inline constexpr size_t kEnvelopeBufferSize = 32768;

// Adds the certificate slot to a container with a file key: the envelope of the key's base64 text and its
// terminating NUL for `recipients`. kTkRequestTooLarge for more than kMaxSelectedCertificates recipients, for
// an envelope larger than kEnvelopeBufferSize, and for a slot that would make the container's header region
// larger than the 8192 bytes a reader reads (the format's hard limit: beside a password slot, seven
// recipients with 2048-bit keys and short issuer names fit, five or six with long issuer names, three or
// four with 4096-bit keys); the slot is then not added. The helper's failure result when the envelope cannot
// be made otherwise (a recipient not found), else the slot's status.
[[nodiscard]] TkStatus AddContainerCertificateSlot(CAPIHelper& helper, EncryptedContainer& container,
                                                   const std::vector<CertDescriptor>& recipients);

// Sets the file key of an opened container from its certificate slot. The slot's status when there is none;
// kTkBadArgument when no key of the store opens the envelope; the decoding status, or kTkBadData when the
// key does not match the container's check value.
[[nodiscard]] TkStatus OpenContainerCertificateSlot(CAPIHelper& helper, EncryptedContainer& container);

// A certificate record (provider "MSCAPI", type certificate) named `identifier` ("CERTIFICATE" or
// "MASTERCERTIFICATE") and `userName`, whose blob envelopes the key-set key and a NUL for `recipients`.
// kTkRequestTooLarge for more than kMaxSelectedCertificates recipients or an envelope larger than
// kEnvelopeBufferSize; kTkBadArgument when the envelope cannot be made otherwise. (A records document too
// long for a native header is refused later, by SerializeKeySet.)
[[nodiscard]] TkStatus MakeCertificateRecord(CAPIHelper& helper, std::u16string_view identifier,
                                             const uint8_t keySetKey[32],
                                             const std::vector<CertDescriptor>& recipients,
                                             std::u16string_view userName, KeyRecordRef& record);

// The key-set key from the first certificate record of `records` that the personal store opens, in list
// order. kTkNoSuchItem when there is no certificate record or none opens; kTkNoMemory for a record without a
// blob.
[[nodiscard]] TkStatus OpenCertificateRecords(CAPIHelper& helper, const KeyRecordList& records,
                                              uint8_t keySetKey[32]);
