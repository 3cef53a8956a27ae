#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "certs/cert_descriptor.h"
#include "certs/cert_store.h"
#include "certs/certificate_ref.h"
#include "crypto/secret.h"
#include "ui/key_passphrase_ui.h"

// The one place that touches the user's X.509 certificates: lists the personal store's certificates that may
// be offered for encryption, judges whether a certificate is usable now, finds a certificate again from its
// descriptor, wraps a short secret for recipient certificates in a CMS enveloped-data message (Triple DES
// content encryption, one recipient per certificate) and opens such a message with a private key of the
// personal store. The personal store is the folder "MY" together with the certificates of the smart cards
// and tokens present whose private key is on them.

class TokenStore;
struct TokenCertificate;
struct EnvelopeParts;
struct CMS_ContentInfo_st;

// The single failure result of the helper's operations (the generic platform failure).
inline constexpr int32_t kCertHelperFailure = static_cast<int32_t>(0x80004005u);

inline constexpr std::u16string_view kPersonalStore = u"MY";
inline constexpr std::u16string_view kTrustStore = u"Root";

// The length of the secret EncryptwithCerts wraps: a 32-byte key and its terminating NUL.
inline constexpr size_t kKeyEnvelopeContentLength = 33;

// Whether the certificate's key usage lets an envelope be made for it: key encipherment for an RSA key, key
// agreement for an elliptic-curve key. A certificate without a key-usage extension is not restricted.
[[nodiscard]] bool AllowsKeyTransport(x509_st* certificate);

class CAPIHelper {
  public:
    // `ui` answers for private keys protected by a passphrase when an envelope is opened; null: such keys
    // are not used. Listing and finding never ask, so a PKCS#12 file protected by a password is seen only
    // when an envelope is opened (an imported one is kept as PEM and is always seen). `tokens` (null: none)
    // adds the certificates of smart cards and tokens; it asks for their PINs itself.
    explicit CAPIHelper(CertStoreLocation location, KeyPassphraseUi* ui = nullptr,
                        TokenStore* tokens = nullptr);

    // The clock that decides validity; the current time unless a test sets another.
    void SetClock(std::function<std::time_t()> clock) { clock_ = std::move(clock); }

    // Appends a descriptor for each usable certificate of the personal store that passes the filters; when
    // some but not all of those added have " History" in their friendly name, those are removed again.
    void ListUserCerts(std::vector<CertDescriptor>& list, bool requirePrivateKey, bool requireKeyEncipherment,
                       bool requireDataEnciphermentOrKeyAgreement, bool requireEncryptionUsage,
                       bool excludeEcAndX500Keys);

    // True when today lies in the certificate's dates (from 00:00:01 local time on its first day to 23:59:59
    // on its last) and its chain is trusted: built against the system trust store and the "Root" store,
    // with no element revoked by a revocation list at hand (unknown revocation is accepted). `expiry`
    // receives the adjusted last moment as local calendar fields.
    [[nodiscard]] bool IsEncryptionCertValid(x509_st* certificate, std::tm* expiry = nullptr);

    // The certificate of the descriptor's store whose serial text equals the descriptor's, ignoring case.
    [[nodiscard]] int32_t FindCertificateBySerial(const CertDescriptor& descriptor, CertificateRef& out);

    [[nodiscard]] bool IsCertificateStillValid(const CertDescriptor& descriptor);

    // Envelopes `text` with its terminating NUL for the `count` descriptors (1 to 20) into `out`. An envelope
    // larger than `capacity` fails, with the room it needs in `outLength`.
    [[nodiscard]] int32_t EncryptTAVRSwithCerts(const char* text, uint8_t* out, size_t capacity,
                                                size_t& outLength, const CertDescriptor* descriptors,
                                                size_t count);
    // Envelopes the 33 bytes of `content` for the `count` descriptors into `out`, as above.
    [[nodiscard]] int32_t EncryptwithCerts(const uint8_t* content, uint8_t* out, size_t capacity,
                                           size_t& outLength, const CertDescriptor* descriptors,
                                           size_t count);

    // Opens an envelope with a private key of the personal store; the whole content, or all of it but its
    // last byte (a text's terminating NUL).
    [[nodiscard]] int32_t DecryptEnvelope(const uint8_t* envelope, size_t length, uint8_t* out,
                                          size_t capacity, size_t& outLength);
    [[nodiscard]] int32_t DecryptEnvelopeText(const uint8_t* envelope, size_t length, uint8_t* out,
                                              size_t capacity, size_t& outLength);

  private:
    struct TrustContext;
    struct PersonalCertificates;
    // The personal store's files (a PKCS#12 file protected by a passphrase unseen) and the tokens'
    // certificates.
    [[nodiscard]] bool ReadPersonal(PersonalCertificates& out);
    [[nodiscard]] bool LoadTrust(TrustContext& trust, const PersonalCertificates& personal);
    // The content of an envelope for a recipient whose key is on a token; kCertHelperFailure when no token
    // certificate opens it.
    [[nodiscard]] int32_t OpenWithToken(const uint8_t* envelope, size_t length, CMS_ContentInfo_st* message,
                                        SecretBytes& content);
    // Whether the token of `certificate` opens an envelope whose recipients include it.
    [[nodiscard]] bool OpenWithTokenKey(const TokenCertificate& certificate, CMS_ContentInfo_st* message,
                                        const EnvelopeParts& parts, SecretBytes& content);
    [[nodiscard]] bool IsValidWith(x509_st* certificate, std::tm* expiry, TrustContext& trust);
    [[nodiscard]] int32_t Envelope(const char16_t* function, const uint8_t* content, size_t contentLength,
                                   uint8_t* out, size_t capacity, size_t& outLength,
                                   const CertDescriptor* descriptors, size_t count);
    [[nodiscard]] int32_t Open(const uint8_t* envelope, size_t length, SecretBytes& content);
    // Opens the envelope into the caller's buffer, without the content's last byte when `dropTerminator`.
    [[nodiscard]] int32_t OpenInto(const uint8_t* envelope, size_t length, bool dropTerminator, uint8_t* out,
                                   size_t capacity, size_t& outLength);

    CertStoreLocation location_;
    KeyPassphraseUi* ui_;
    TokenStore* tokens_;
    std::function<std::time_t()> clock_;
};
