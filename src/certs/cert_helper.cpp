/*
 * Lists, checks, and uses the user's certificates to build and open CMS enveloped messages.
 * Certificates come from a key-file store at location_ and from an optional TokenStore.
 * ReadPersonal and LoadTrust gather one snapshot of certificates, issuers and revocation lists,
 * which IsValidWith checks against clock_. ListUserCerts filters that snapshot into
 * CertDescriptors. Envelope turns descriptors back into certificates through
 * FindCertificateBySerial and encrypts for all of them. Open tries key files first and then tokens
 * (OpenWithToken, OpenWithTokenKey), and OpenInto copies the result into a caller's buffer.
 */
#include "certs/cert_helper.h"

#include <openssl/err.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "certs/envelope_parts.h"
#include "certs/store_reader.h"
#include "certs/token_store.h"
#include "crypto/wipe.h"
#include "encoding/encodings.h"
#include "host/logging.h"

namespace {

constexpr int kLogChannel = 2;
// The largest envelope or content the helper handles; the callers' buffers are far smaller.
constexpr size_t kEnvelopeLimit = 64 * 1024;

// Key-usage bits as the certificate encodes them.
constexpr uint32_t kKeyEncipherment = 0x20;
constexpr uint32_t kDataEncipherment = 0x10;
// Used together when data encipherment or key agreement is required, and key agreement alone for
// elliptic-curve keys in AllowsKeyTransport.
constexpr uint32_t kKeyAgreement = 0x08;

// Extended key usages that allow encryption: any purpose, and the encrypting file system.
constexpr const char* kEncryptionUsages[] = {"2.5.29.37.0", "1.3.6.1.4.1.311.10.3.4"};

// Public-key algorithms the excluding filter drops, with every identifier below them: the elliptic-curve
// public key (and, as listed for it, the ECDSA-with-SHA2 family) and the X.500 algorithms.
constexpr const char* kExcludedKeyAlgorithms[] = {"1.2.840.10045.2.1", "1.2.840.10045.4.3", "2.5.8"};

// Gives the dotted numeric form (the final 1 forbids names), because the tables above hold numeric
// identifiers. A failed or truncated conversion gives an empty string, which matches no entry.
std::string ObjectText(const ASN1_OBJECT* object) {
    char text[128];
    const int length = OBJ_obj2txt(text, sizeof(text), object, 1);
    return length > 0 && static_cast<size_t>(length) < sizeof(text) ? std::string(text) : std::string();
}

// `id` equals `base` or lies below it.
bool IsAtOrBelow(const std::string& id, std::string_view base) {
    return id == base ||
           (id.size() > base.size() && id.compare(0, base.size(), base) == 0 && id[base.size()] == '.');
}

// X509_get_ext_d2i returns a decoded copy owned here, freed below. The loop stops at the first
// usage found in kEncryptionUsages.
bool AllowsEncryptionUsage(X509* certificate) {
    auto* usages =
        static_cast<EXTENDED_KEY_USAGE*>(X509_get_ext_d2i(certificate, NID_ext_key_usage, nullptr, nullptr));
    if (usages == nullptr) return true;  // no usage list restricts nothing
    bool allowed = false;
    for (int i = 0; i < sk_ASN1_OBJECT_num(usages) && !allowed; ++i) {
        const std::string id = ObjectText(sk_ASN1_OBJECT_value(usages, i));
        allowed = std::any_of(std::begin(kEncryptionUsages), std::end(kEncryptionUsages),
                              [&](const char* usage) { return id == usage; });
    }
    sk_ASN1_OBJECT_pop_free(usages, ASN1_OBJECT_free);
    return allowed;
}

// The algorithm object is borrowed from the certificate's public key and not freed. When it cannot
// be read, the certificate counts as not excluded and stays listed.
bool HasExcludedKeyAlgorithm(X509* certificate) {
    ASN1_OBJECT* algorithm = nullptr;
    if (X509_PUBKEY_get0_param(&algorithm, nullptr, nullptr, nullptr, X509_get_X509_PUBKEY(certificate)) != 1)
        return false;
    const std::string id = ObjectText(algorithm);
    return std::any_of(std::begin(kExcludedKeyAlgorithms), std::end(kExcludedKeyAlgorithms),
                       [&](const char* base) { return IsAtOrBelow(id, base); });
}

// The certificate's friendly name, or its subject's display name when it has none.
std::u16string FriendlyName(X509* certificate) {
    // The alias bytes are not terminated, so a string of exactly `length` bytes is built before
    // conversion. A failed conversion falls back to the subject name.
    int length = 0;
    const unsigned char* alias = X509_alias_get0(certificate, &length);
    std::u16string name;
    if (alias != nullptr && length > 0 &&
        Utf8ToUtf16(std::string(reinterpret_cast<const char*>(alias), static_cast<size_t>(length)).c_str(),
                    name) == kTkOk)
        return name;
    return DisplayName(X509_get_subject_name(certificate));
}

// The date in the user's short date format, else month/day/year.
std::u16string ShortDate(const std::tm& date) {
    // "%x" is the locale's date form. strftime gives 0 when nothing fits, and then months are
    // shifted from 0-based and years from 1900-based.
    char text[64];
    std::string formatted;
    if (std::strftime(text, sizeof(text), "%x", &date) > 0) {
        formatted = text;
    } else {
        std::snprintf(text, sizeof(text), "%i/%i/%i", date.tm_mon + 1, date.tm_mday, date.tm_year + 1900);
        formatted = text;
    }
    std::u16string out;
    // A conversion failure yields empty text rather than a partial date.
    if (Utf8ToUtf16(formatted.c_str(), out) != kTkOk) out.clear();
    return out;
}

// The calendar fields (UTC) of a certificate time at a fixed time of day, read as local time; a year before
// 1900 gives the time 0.
std::time_t LocalMoment(std::tm fields, int hour, int minute, int second, std::tm* adjusted) {
    // tm_isdst -1 lets mktime decide daylight saving for that day.
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    fields.tm_isdst = -1;
    // The copy is taken before mktime normalises the fields, so the caller gets the certificate's
    // day with the set time.
    if (adjusted != nullptr) *adjusted = fields;
    // With 0, a notAfter before 1900 lies in the past and fails, while such a notBefore always
    // passes.
    if (fields.tm_year < 0) return 0;
    return std::mktime(&fields);
}

// Chain errors that leave a certificate usable: revocation that cannot be decided (no list at hand, or one
// that is out of date), and the end certificate's own dates, which the day window above judges instead.
int AcceptUnknownRevocation(int ok, X509_STORE_CTX* context) {
    // Used as the verify callback. A result already accepted passes through unchanged. Depth 0 is
    // the end certificate, so an expired issuer still fails the chain.
    if (ok) return ok;
    switch (X509_STORE_CTX_get_error(context)) {
        case X509_V_ERR_UNABLE_TO_GET_CRL:
        case X509_V_ERR_UNABLE_TO_GET_CRL_ISSUER:
        case X509_V_ERR_CRL_HAS_EXPIRED:
        case X509_V_ERR_CRL_NOT_YET_VALID:
        case X509_V_ERR_DIFFERENT_CRL_SCOPE:
            return 1;
        case X509_V_ERR_CERT_HAS_EXPIRED:
        case X509_V_ERR_CERT_NOT_YET_VALID:
            return X509_STORE_CTX_get_error_depth(context) == 0 ? 1 : 0;
        default:
            return 0;
    }
}

// True when `certificate` is one of the envelope's recipients.
bool IsRecipient(CMS_ContentInfo* envelope, X509* certificate) {
    // Key-transport recipients name one certificate each. An agreement recipient can hold several
    // encrypted keys, and each one is compared.
    STACK_OF(CMS_RecipientInfo)* recipients = CMS_get0_RecipientInfos(envelope);
    for (int i = 0; i < sk_CMS_RecipientInfo_num(recipients); ++i) {
        CMS_RecipientInfo* recipient = sk_CMS_RecipientInfo_value(recipients, i);
        const int type = CMS_RecipientInfo_type(recipient);
        if (type == CMS_RECIPINFO_TRANS && CMS_RecipientInfo_ktri_cert_cmp(recipient, certificate) == 0)
            return true;
        if (type == CMS_RECIPINFO_AGREE) {
            STACK_OF(CMS_RecipientEncryptedKey)* keys = CMS_RecipientInfo_kari_get0_reks(recipient);
            for (int k = 0; k < sk_CMS_RecipientEncryptedKey_num(keys); ++k)
                if (CMS_RecipientEncryptedKey_cert_cmp(sk_CMS_RecipientEncryptedKey_value(keys, k),
                                                       certificate) == 0)
                    return true;
        }
    }
    return false;
}

// The hash an AlgorithmIdentifier names; SHA-1 when it is absent (the OAEP default).
int HashOf(const X509_ALGOR* algorithm) {
    // The absent case follows the OAEP default hash.
    return algorithm != nullptr ? OBJ_obj2nid(algorithm->algorithm) : NID_sha1;
}

// How a key-transport recipient's key is wrapped, from its key-encryption algorithm: PKCS #1 v1.5, or OAEP
// with MGF1 and no label. False for anything else.
bool KeyTransportOf(CMS_RecipientInfo* recipient, KeyTransport& transport) {
    // rsaEncryption gives the default (PKCS #1 v1.5) transport. For OAEP, missing or non-sequence
    // parameters mean all defaults, which RSA_OAEP_PARAMS_new supplies.
    X509_ALGOR* algorithm = nullptr;
    if (CMS_RecipientInfo_ktri_get0_algs(recipient, nullptr, nullptr, &algorithm) != 1) return false;
    const int nid = OBJ_obj2nid(algorithm->algorithm);
    if (nid == NID_rsaEncryption) {
        transport = {};
        return true;
    }
    if (nid != NID_rsaesOaep) return false;
    const ASN1_TYPE* parameter = algorithm->parameter;
    std::unique_ptr<RSA_OAEP_PARAMS, ossl::Deleter<RSA_OAEP_PARAMS, RSA_OAEP_PARAMS_free>> oaep(
        parameter != nullptr && parameter->type == V_ASN1_SEQUENCE
            ? static_cast<RSA_OAEP_PARAMS*>(
                  ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(RSA_OAEP_PARAMS), parameter))
            : RSA_OAEP_PARAMS_new());
    // A failed decode fails here. A pSource (label) is refused, as is any mask other than MGF1
    // carrying its hash as a sequence.
    if (!oaep || oaep->pSourceFunc != nullptr) return false;
    int maskHash = NID_sha1;
    if (oaep->maskGenFunc != nullptr) {
        const ASN1_TYPE* maskParameter = oaep->maskGenFunc->parameter;
        if (OBJ_obj2nid(oaep->maskGenFunc->algorithm) != NID_mgf1 || maskParameter == nullptr ||
            maskParameter->type != V_ASN1_SEQUENCE)
            return false;
        std::unique_ptr<X509_ALGOR, ossl::Deleter<X509_ALGOR, X509_ALGOR_free>> mask(
            static_cast<X509_ALGOR*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(X509_ALGOR), maskParameter)));
        if (!mask) return false;
        maskHash = HashOf(mask.get());
    }
    // For example, OAEP with no hash and no mask parameters gives {true, SHA-1, SHA-1}.
    transport = {true, HashOf(oaep->hashFunc), maskHash};
    return true;
}

// Whether the certificate's key usage names key encipherment.
bool HasKeyEncipherment(X509* certificate) {
    // Unlike AllowsKeyTransport, a certificate without the key-usage extension fails here.
    return (X509_get_extension_flags(certificate) & EXFLAG_KUSAGE) != 0 &&
           (X509_get_key_usage(certificate) & kKeyEncipherment) != 0;
}

}  // namespace

// The personal store as read for one operation.
struct CAPIHelper::PersonalCertificates {
    // Read once per operation, so validation and listing in ListUserCerts see the same
    // certificates.
    StoreContents files;
    std::vector<TokenCertificate> tokens;
};

void CertificateRelease::operator()(x509_st* certificate) const {
    X509_free(certificate);
}

// The trust anchors, the untrusted certificates a chain may pass through and the revocation lists at hand.
struct CAPIHelper::TrustContext {
    // anchors holds the trust store's roots and every revocation list. untrusted holds the
    // intermediates a chain may use.
    ossl::StorePtr anchors;
    ossl::CertStackPtr untrusted;
};

// clock_ is read once per validity check, and IsValidWith uses that value for both the day window
// and chain verification.
CAPIHelper::CAPIHelper(CertStoreLocation location, KeyPassphraseUi* ui, TokenStore* tokens)
    : location_(std::move(location)), ui_(ui), tokens_(tokens), clock_([] { return std::time(nullptr); }) {}

// Token certificates are read even when the file store fails; only the file store's status decides
// the result.
bool CAPIHelper::ReadPersonal(PersonalCertificates& out) {
    if (tokens_ != nullptr) out.tokens = tokens_->Certificates();
    return ReadStore(location_, kPersonalStore, nullptr, out.files) == kTkOk;
}

// The order is: fresh store and stack, system default paths, then roots as anchors. Next come CRLs
// from both stores, then every certificate and its chain from both stores as untrusted issuers.
// Any failure before the adds returns false.
bool CAPIHelper::LoadTrust(TrustContext& trust, const PersonalCertificates& personal) {
    trust.anchors.reset(X509_STORE_new());
    trust.untrusted.reset(sk_X509_new_null());
    if (!trust.anchors || !trust.untrusted || X509_STORE_set_default_paths(trust.anchors.get()) != 1)
        return false;
    StoreContents roots;
    // A missing store is empty; the other statuses are an unusable root, and the chain then fails.
    if (ReadStore(location_, kTrustStore, nullptr, roots) != kTkOk) return false;
    const auto addUntrusted = [&](X509* certificate) {
        sk_X509_push(trust.untrusted.get(), ossl::Share(certificate).release());
    };
    for (auto& entry : roots.entries) X509_STORE_add_cert(trust.anchors.get(), entry.certificate.get());
    for (const StoreContents* contents :
         std::initializer_list<const StoreContents*>{&roots, &personal.files}) {
        for (auto& crl : contents->crls) X509_STORE_add_crl(trust.anchors.get(), crl.get());
        for (auto& entry : contents->entries) {
            addUntrusted(entry.certificate.get());
            for (auto& issuer : entry.chain) addUntrusted(issuer.get());
        }
    }
    // A token may carry the issuers of its certificates.
    for (auto& entry : personal.tokens) addUntrusted(entry.certificate.get());
    // The adds may queue errors that would otherwise be reported by a later, unrelated OpenSSL
    // call.
    ERR_clear_error();
    return true;
}

// Builds a new snapshot and trust context for this one certificate. ListUserCerts instead shares
// one context across all its candidates.
bool CAPIHelper::IsEncryptionCertValid(X509* certificate, std::tm* expiry) {
    PersonalCertificates personal;
    TrustContext trust;
    return ReadPersonal(personal) && LoadTrust(trust, personal) && IsValidWith(certificate, expiry, trust);
}

// Two checks must both pass: a day window in local time, and chain verification with revocation
// checked on every level. Example: a certificate stays valid until 23:59:59 local on its notAfter
// day and becomes valid at 00:00:01 on its notBefore day.
bool CAPIHelper::IsValidWith(X509* certificate, std::tm* expiry, TrustContext& trust) {
    if (certificate == nullptr) return false;
    std::tm notAfter{};
    std::tm notBefore{};
    if (ASN1_TIME_to_tm(X509_get0_notAfter(certificate), &notAfter) != 1) {
        CV_LOG(kLogFailure, kLogChannel, u"CAPIHelper::IsEncryptionCertValid",
               u"Failed to convert file time to system time. Error: %lu",
               static_cast<unsigned long>(ERR_get_error()));
        return false;
    }
    if (ASN1_TIME_to_tm(X509_get0_notBefore(certificate), &notBefore) != 1) {
        CV_LOG(kLogFailure, kLogChannel, u"CAPIHelper::IsEncryptionCertValid",
               u"Failed to convert file time to system time. Error: %lu",
               static_cast<unsigned long>(ERR_get_error()));
        return false;
    }
    const std::time_t now = clock_();
    // expiry receives notAfter's fields with 23:59:59, which ListUserCerts shows as the expiry
    // text.
    const std::time_t last = LocalMoment(notAfter, 23, 59, 59, expiry);
    const std::time_t first = LocalMoment(notBefore, 0, 0, 1, nullptr);
    const bool datesValid = last >= now && first <= now;

    ossl::StoreCtxPtr context(X509_STORE_CTX_new());
    bool trusted = context && X509_STORE_CTX_init(context.get(), trust.anchors.get(), certificate,
                                                  trust.untrusted.get()) == 1;
    if (trusted) {
        X509_VERIFY_PARAM* parameters = X509_STORE_CTX_get0_param(context.get());
        // Chain verification uses the same moment as the window, so an injected clock governs
        // both.
        X509_VERIFY_PARAM_set_time(parameters, now);
        // CRL_CHECK_ALL checks every certificate of the chain. AcceptUnknownRevocation then
        // tolerates missing or outdated lists and the end certificate's own dates.
        X509_VERIFY_PARAM_set_flags(parameters, X509_V_FLAG_CRL_CHECK | X509_V_FLAG_CRL_CHECK_ALL);
        X509_STORE_CTX_set_verify_cb(context.get(), AcceptUnknownRevocation);
        trusted = X509_verify_cert(context.get()) == 1;
    }
    // Cleared on every path, because a failed verification leaves queued errors.
    ERR_clear_error();
    return datesValid && trusted;
}

// Having no key-usage extension allows transport. Elliptic-curve keys need key agreement, and
// other keys need key encipherment.
bool AllowsKeyTransport(X509* certificate) {
    if ((X509_get_extension_flags(certificate) & EXFLAG_KUSAGE) == 0) return true;
    const uint32_t usage = X509_get_key_usage(certificate);
    const bool elliptic = EVP_PKEY_get_base_id(X509_get0_pubkey(certificate)) == EVP_PKEY_EC;
    return (usage & (elliptic ? kKeyAgreement : kKeyEncipherment)) != 0;
}

// Appends to `list` and leaves existing entries alone; only entries added by this call go through
// the history filter. On a failed read nothing is added. Each requirement flag is tested
// independently, after validity.
void CAPIHelper::ListUserCerts(std::vector<CertDescriptor>& list, bool requirePrivateKey,
                               bool requireKeyEncipherment, bool requireDataEnciphermentOrKeyAgreement,
                               bool requireEncryptionUsage, bool excludeEcAndX500Keys) {
    PersonalCertificates personal;
    TrustContext trust;
    if (!ReadPersonal(personal) || !LoadTrust(trust, personal)) {
        CV_LOG(kLogFailure, kLogChannel, u"CAPIHelper::ListUserCerts",
               u"helper::ListUserCerts unable to open user's personal cert store for reading");
        return;
    }
    const size_t start = list.size();
    const auto consider = [&](X509* certificate, bool hasKey, const std::u16string& tokenLabel) {
        std::tm expiry{};
        // Validity is checked first so that expiry is filled for the descriptor's date text.
        if (!IsValidWith(certificate, &expiry, trust)) return;
        if (requirePrivateKey && !hasKey) return;
        const uint32_t usage = X509_get_key_usage(certificate);
        const bool usageKnown = (X509_get_extension_flags(certificate) & EXFLAG_KUSAGE) != 0;
        if (requireKeyEncipherment && !HasKeyEncipherment(certificate)) return;
        // The extension must be present with either bit set; without it the certificate fails this
        // requirement.
        if (requireDataEnciphermentOrKeyAgreement &&
            !(usageKnown && (usage & (kDataEncipherment | kKeyAgreement))))
            return;
        if (requireEncryptionUsage && !AllowsEncryptionUsage(certificate)) return;
        if (excludeEcAndX500Keys && HasExcludedKeyAlgorithm(certificate)) return;
        // Running out of memory drops only this certificate; the rest are still considered.
        try {
            CertDescriptor descriptor;
            descriptor.serialText = SerialText(certificate);
            descriptor.subjectName = DisplayName(X509_get_subject_name(certificate));
            descriptor.issuerName = DisplayName(X509_get_issuer_name(certificate));
            descriptor.friendlyName = FriendlyName(certificate);
            descriptor.expiryText = ShortDate(expiry);
            descriptor.storeName = kPersonalStore;
            descriptor.currentUser = true;
            descriptor.selected = false;
            descriptor.tokenLabel = tokenLabel;
            list.push_back(std::move(descriptor));
        } catch (const std::bad_alloc&) {
            CV_LOG(kLogFailure, kLogChannel, u"CAPIHelper::ListUserCerts",
                   u"Caught exception while adding a certificate to the list for user selection.");
        }
    };
    for (auto& entry : personal.files.entries) consider(entry.certificate.get(), entry.hasKey, {});
    // A token's certificate counts with its private key on the token, or with one that may be there: most
    // tokens show their keys only once their PIN is given, so a certificate for key encipherment is listed
    // before (its key is looked for at the login). The others are its issuers.
    for (auto& entry : personal.tokens) {
        // Passing true as hasKey keeps such certificates when a private key is required.
        if (entry.hasPrivateKey || (entry.keyMayBeHidden && HasKeyEncipherment(entry.certificate.get())))
            consider(entry.certificate.get(), true, entry.tokenLabel);
    }
    // History filter: archived certificates are offered only when nothing else is.
    const auto isHistory = [](const CertDescriptor& d) {
        return d.friendlyName.find(u" History") != d.friendlyName.npos;
    };
    const auto added = list.begin() + static_cast<std::ptrdiff_t>(start);
    // Example: 3 added with 1 history gives 2 kept. With all 3 history, or none, nothing is
    // removed.
    const auto history = std::count_if(added, list.end(), isHistory);
    if (history > 0 && history < list.end() - added)
        list.erase(std::remove_if(added, list.end(), isHistory), list.end());
}

// Searches the named store by serial text, then, for the personal store only, the tokens'
// certificates. It returns 0 and hands the found certificate to `out`, otherwise
// kCertHelperFailure.
int32_t CAPIHelper::FindCertificateBySerial(const CertDescriptor& descriptor, CertificateRef& out) {
    // This system keeps the current user's stores only.
    if (!descriptor.currentUser) return kCertHelperFailure;
    StoreContents store;
    if (ReadStore(location_, descriptor.storeName, nullptr, store) != kTkOk) return kCertHelperFailure;
    for (auto& entry : store.entries) {
        if (SameSerialText(SerialText(entry.certificate.get()), descriptor.serialText)) {
            // The entry belongs to a local store, so taking it leaves nothing else holding it.
            out.reset(entry.certificate.release());
            return 0;
        }
    }
    // A recipient needs only the public half, as in the files: any certificate of a token present will do.
    if (tokens_ == nullptr || descriptor.storeName != kPersonalStore) return kCertHelperFailure;
    for (auto& entry : tokens_->Certificates()) {
        if (SameSerialText(SerialText(entry.certificate.get()), descriptor.serialText)) {
            out.reset(entry.certificate.release());
            return 0;
        }
    }
    return kCertHelperFailure;
}

// Looks the certificate up again and runs the full validation with a freshly built trust context.
bool CAPIHelper::IsCertificateStillValid(const CertDescriptor& descriptor) {
    CertificateRef certificate;
    return FindCertificateBySerial(descriptor, certificate) == 0 && IsEncryptionCertValid(certificate.get());
}

// Needs 1 to kMaxSelectedCertificates descriptors and content of at most kEnvelopeLimit bytes. A
// single descriptor that cannot be found fails the whole envelope, and nothing is written.
int32_t CAPIHelper::Envelope(const char16_t* function, const uint8_t* content, size_t contentLength,
                             uint8_t* out, size_t capacity, size_t& outLength,
                             const CertDescriptor* descriptors, size_t count) {
    outLength = 0;
    if (content == nullptr || contentLength > kEnvelopeLimit || out == nullptr || descriptors == nullptr ||
        count < 1 || count > kMaxSelectedCertificates)
        return kCertHelperFailure;
    ossl::CertStackPtr recipients(sk_X509_new_null());
    if (!recipients) return kCertHelperFailure;
    for (size_t i = 0; i < count; ++i) {
        CertificateRef certificate;
        if (FindCertificateBySerial(descriptors[i], certificate) != 0) {
            CV_LOG(kLogFailure, kLogChannel, function,
                   u"Certificate with serial no %s , could not be found to complete operation",
                   descriptors[i].serialText.c_str());
            return kCertHelperFailure;
        }
        if (sk_X509_push(recipients.get(), certificate.get()) <= 0) return kCertHelperFailure;
        // Released only after a successful push, so a failed push leaves the certificate with its
        // CertificateRef and none is held twice.
        certificate.release();
    }
    // The int cast is bounded by the kEnvelopeLimit check above.
    ossl::BioPtr input(BIO_new_mem_buf(content, static_cast<int>(contentLength)));
    ossl::CmsPtr envelope;
    // Content is encrypted with triple DES in CBC mode, and CMS_BINARY keeps the bytes from being
    // converted as text.
    if (input) envelope.reset(CMS_encrypt(recipients.get(), input.get(), EVP_des_ede3_cbc(), CMS_BINARY));
    unsigned char* der = nullptr;
    // i2d allocates `der` and returns its length, or -1 when no envelope was built.
    const int length = envelope ? i2d_CMS_ContentInfo(envelope.get(), &der) : -1;
    int32_t result = kCertHelperFailure;
    if (length > 0 && static_cast<size_t>(length) <= capacity) {
        std::memcpy(out, der, static_cast<size_t>(length));
        result = 0;
    }
    // On success the envelope's length; when it did not fit, the room it needs.
    if (length > 0) outLength = static_cast<size_t>(length);
    // `der` is still null when encoding did not happen, which OPENSSL_free accepts.
    OPENSSL_free(der);
    ERR_clear_error();
    return result;
}

int32_t CAPIHelper::EncryptTAVRSwithCerts(const char* text, uint8_t* out, size_t capacity, size_t& outLength,
                                          const CertDescriptor* descriptors, size_t count) {
    if (text == nullptr) return kCertHelperFailure;
    // The length counts the terminating zero, which DecryptEnvelopeText drops again.
    return Envelope(u"CAPIHelper::EncryptTAVRSwithCerts", reinterpret_cast<const uint8_t*>(text),
                    std::strlen(text) + 1, out, capacity, outLength, descriptors, count);
}

int32_t CAPIHelper::EncryptwithCerts(const uint8_t* content, uint8_t* out, size_t capacity, size_t& outLength,
                                     const CertDescriptor* descriptors, size_t count) {
    // Always envelopes exactly kKeyEnvelopeContentLength bytes, so `content` must hold at least
    // that many.
    return Envelope(u"CAPIHelper::EncryptwithCerts", content, kKeyEnvelopeContentLength, out, capacity,
                    outLength, descriptors, count);
}

// Parses DER that must use exactly `length` bytes and be of the enveloped type; trailing bytes are
// refused. Key files are tried before tokens.
int32_t CAPIHelper::Open(const uint8_t* envelope, size_t length, SecretBytes& content) {
    if (envelope == nullptr || length == 0 || length > kEnvelopeLimit) return kCertHelperFailure;
    const unsigned char* cursor = envelope;
    ossl::CmsPtr message(d2i_CMS_ContentInfo(nullptr, &cursor, static_cast<long>(length)));
    if (!message || cursor != envelope + length ||
        OBJ_obj2nid(CMS_get0_type(message.get())) != NID_pkcs7_enveloped) {
        ERR_clear_error();
        return kCertHelperFailure;
    }
    // The tokens are asked only when no key file opens the envelope: most files never reach them.
    StoreContents files;
    // An unreadable store counts as holding no key files, so the tokens still get their turn.
    if (ReadStore(location_, kPersonalStore, ui_, files) != kTkOk) files.entries.clear();
    int32_t result = kCertHelperFailure;
    for (auto& entry : files.entries) {
        // Only keys of listed recipients are loaded, so no passphrase is asked for unrelated keys.
        if (!entry.hasKey || !IsRecipient(message.get(), entry.certificate.get())) continue;
        ossl::KeyPtr key;
        // A key that fails to load, such as a declined passphrase, moves on to the next entry.
        if (LoadPrivateKey(entry, ui_, key) != kTkOk) continue;
        ossl::BioPtr output(BIO_new(BIO_s_mem()));
        if (!output || CMS_decrypt(message.get(), key.get(), entry.certificate.get(), nullptr, output.get(),
                                   CMS_BINARY) != 1)
            continue;
        char* data = nullptr;
        const long size = BIO_get_mem_data(output.get(), &data);
        if (size >= 0 && static_cast<size_t>(size) <= kEnvelopeLimit && ResizeSecret(content, size_t(size))) {
            std::copy(data, data + size, content.begin());
            result = 0;
        }
        // The plaintext in the memory BIO is wiped before the BIO is freed.
        if (size > 0) SecureWipe(data, static_cast<size_t>(size));
        // Stops after the first entry that decrypts, even if its content was too large; the tokens
        // are then tried.
        break;
    }
    ERR_clear_error();
    if (result != 0) result = OpenWithToken(envelope, length, message.get(), content);
    return result;
}

int32_t CAPIHelper::OpenWithToken(const uint8_t* envelope, size_t length, CMS_ContentInfo* message,
                                  SecretBytes& content) {
    if (tokens_ == nullptr) return kCertHelperFailure;
    const std::vector<TokenCertificate> tokens = tokens_->Certificates();
    EnvelopeParts parts;
    STACK_OF(CMS_RecipientInfo)* recipients = CMS_get0_RecipientInfos(message);
    // The envelope is read again as raw parts. Its encrypted keys must match the CMS recipients
    // one for one, so index i names the same recipient in both.
    if (tokens.empty() || !ReadEnvelopeParts({envelope, length}, parts) ||
        parts.encryptedKeys.size() != static_cast<size_t>(sk_CMS_RecipientInfo_num(recipients)))
        return kCertHelperFailure;
    // Certificates whose key the token shows come first; a token that may hide its keys until its PIN is
    // given is asked for it only when the envelope names one of its certificates.
    for (const bool keyShown : {true, false}) {
        for (const auto& entry : tokens) {
            // In the first pass, certificates whose key is shown; in the second, those that may
            // hide it.
            const bool candidate = keyShown ? entry.hasPrivateKey : entry.keyMayBeHidden;
            if (candidate && OpenWithTokenKey(entry, message, parts, content)) return 0;
        }
    }
    ERR_clear_error();
    return kCertHelperFailure;
}

bool CAPIHelper::OpenWithTokenKey(const TokenCertificate& entry, CMS_ContentInfo* message,
                                  const EnvelopeParts& parts, SecretBytes& content) {
    STACK_OF(CMS_RecipientInfo)* recipients = CMS_get0_RecipientInfos(message);
    for (size_t i = 0; i < parts.encryptedKeys.size(); ++i) {
        CMS_RecipientInfo* recipient = sk_CMS_RecipientInfo_value(recipients, static_cast<int>(i));
        KeyTransport transport;
        // Only key-transport recipients naming this certificate and using a transport
        // KeyTransportOf accepts are tried.
        if (CMS_RecipientInfo_type(recipient) != CMS_RECIPINFO_TRANS ||
            CMS_RecipientInfo_ktri_cert_cmp(recipient, entry.certificate.get()) != 0 ||
            !KeyTransportOf(recipient, transport))
            continue;
        SecretBytes contentKey;
        // A declined PIN, a locked or pulled token fails this recipient; another may still open it.
        if (tokens_->Unwrap(entry, transport, parts.encryptedKeys[i], contentKey) != kTkOk) continue;
        // The token only unwraps the content key; the content itself is decrypted here with that
        // key.
        const TkStatus decrypted = DecryptEnvelopeContent(parts, contentKey, content);
        ERR_clear_error();
        if (decrypted == kTkOk && content.size() <= kEnvelopeLimit) return true;
    }
    return false;
}

int32_t CAPIHelper::DecryptEnvelope(const uint8_t* envelope, size_t length, uint8_t* out, size_t capacity,
                                    size_t& outLength) {
    // Keeps every byte of the opened content.
    return OpenInto(envelope, length, false, out, capacity, outLength);
}

int32_t CAPIHelper::DecryptEnvelopeText(const uint8_t* envelope, size_t length, uint8_t* out, size_t capacity,
                                        size_t& outLength) {
    // Drops the one trailing byte that EncryptTAVRSwithCerts added as a terminator.
    return OpenInto(envelope, length, true, out, capacity, outLength);
}

// Returns 0 only when the content fits `capacity`. Example: 12 opened bytes as text keep 11, so a
// capacity of 11 suffices. Empty text content, a null `out`, or too little room fail with
// outLength 0.
int32_t CAPIHelper::OpenInto(const uint8_t* envelope, size_t length, bool dropTerminator, uint8_t* out,
                             size_t capacity, size_t& outLength) {
    outLength = 0;
    SecretBytes content;
    int32_t result = Open(envelope, length, content);
    const size_t keep = content.size() - (dropTerminator && !content.empty() ? 1 : 0);
    if (result == 0 && (out == nullptr || (dropTerminator && content.empty()) || keep > capacity))
        result = kCertHelperFailure;
    if (result == 0) {
        std::memcpy(out, content.data(), keep);
        outLength = keep;
    }
    return result;
}
