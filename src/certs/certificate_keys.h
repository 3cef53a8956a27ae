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

// The room the callers give an envelope.
inline constexpr size_t kEnvelopeBufferSize = 2000;

// Adds the certificate slot to a container with a file key: the envelope of the key's base64 text and its
// terminating NUL for `recipients`. The helper's failure result when the envelope cannot be made, else the
// slot's status.
[[nodiscard]] TkStatus AddContainerCertificateSlot(CAPIHelper& helper, EncryptedContainer& container,
                                                   const std::vector<CertDescriptor>& recipients);

// Sets the file key of an opened container from its certificate slot. The slot's status when there is none;
// kTkBadArgument when no key of the store opens the envelope; the decoding status, or kTkBadData when the
// key does not match the container's check value.
[[nodiscard]] TkStatus OpenContainerCertificateSlot(CAPIHelper& helper, EncryptedContainer& container);

// A certificate record (provider "MSCAPI", type certificate) named `identifier` ("CERTIFICATE" or
// "MASTERCERTIFICATE") and `userName`, whose blob envelopes the key-set key and a NUL for `recipients`.
// kTkBadArgument when the envelope cannot be made.
[[nodiscard]] TkStatus MakeCertificateRecord(CAPIHelper& helper, std::u16string_view identifier,
                                             const uint8_t keySetKey[32],
                                             const std::vector<CertDescriptor>& recipients,
                                             std::u16string_view userName, KeyRecordRef& record);

// The key-set key from the first certificate record of `records` that the personal store opens, in list
// order. kTkNoSuchItem when there is no certificate record or none opens; kTkNoMemory for a record without a
// blob.
[[nodiscard]] TkStatus OpenCertificateRecords(CAPIHelper& helper, const KeyRecordList& records,
                                              uint8_t keySetKey[32]);
