/*
 * Walks a DER CMS ContentInfo holding EnvelopedData element by element. It collects what opening
 * needs: each recipient's encrypted key, the content-encryption algorithm identifier and the
 * encrypted content. The keys and the algorithm identifier are views into the caller's bytes, so
 * those bytes must outlive the parts; the encrypted content is copied. DecryptEnvelopeContent then
 * takes the parts and a content key recovered elsewhere, sets up the named cipher with its
 * parameters and returns the plaintext.
 */
#include "certs/envelope_parts.h"

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <climits>
#include <memory>

namespace {

// One DER element: its tag, class and form, and its contents.
struct Element {
    int tag = 0;
    int tagClass = 0;
    bool constructed = false;
    std::span<const uint8_t> contents;
    // Keeps the header, so an element can be decoded again on its own, as the algorithm identifier
    // is later.
    std::span<const uint8_t> whole;  // header and contents
};

// Reads the element at the start of `cursor` and moves past it. Indefinite lengths are not DER.
bool Next(std::span<const uint8_t>& cursor, Element& element) {
    if (cursor.empty() || cursor.size() > LONG_MAX) return false;
    const unsigned char* start = cursor.data();
    const unsigned char* p = start;
    long length = 0;
    const int form =
        ASN1_get_object(&p, &length, &element.tag, &element.tagClass, static_cast<long>(cursor.size()));
    // ASN1_get_object sets 0x80 on error and 0x01 for an indefinite length. Both are refused, and
    // the error queue is cleared so no stale OpenSSL error is left behind.
    if ((form & 0x80) != 0 || (form & 0x01) != 0 || length < 0) {
        ERR_clear_error();
        return false;
    }
    const size_t header = static_cast<size_t>(p - start);
    // The contents must lie inside what remains of the cursor.
    if (static_cast<size_t>(length) > cursor.size() - header) return false;
    element.constructed = (form & V_ASN1_CONSTRUCTED) != 0;
    element.contents = cursor.subspan(header, static_cast<size_t>(length));
    element.whole = cursor.first(header + static_cast<size_t>(length));
    cursor = cursor.subspan(element.whole.size());
    return true;
}

bool NextUniversal(std::span<const uint8_t>& cursor, int tag, Element& element) {
    return Next(cursor, element) && element.tagClass == V_ASN1_UNIVERSAL && element.tag == tag;
}

bool IsContext(const Element& element, int tag) {
    return element.tagClass == V_ASN1_CONTEXT_SPECIFIC && element.tag == tag;
}

// KeyTransRecipientInfo ::= SEQUENCE { version, rid, keyEncryptionAlgorithm, encryptedKey OCTET STRING }
bool ReadEncryptedKey(const Element& recipient, std::span<const uint8_t>& encryptedKey) {
    std::span<const uint8_t> cursor = recipient.contents;
    Element version, identifier, algorithm, key;
    // The rid is taken in either form without checking its tag. Exactly four fields must be
    // present, with nothing after them.
    if (!NextUniversal(cursor, V_ASN1_INTEGER, version) || !Next(cursor, identifier) ||
        !NextUniversal(cursor, V_ASN1_SEQUENCE, algorithm) ||
        !NextUniversal(cursor, V_ASN1_OCTET_STRING, key) || key.constructed || !cursor.empty())
        return false;
    encryptedKey = key.contents;
    return true;
}

bool ReadRecipients(std::span<const uint8_t> set, EnvelopeParts& out) {
    while (!set.empty()) {
        Element recipient;
        if (!Next(set, recipient)) return false;
        std::span<const uint8_t> encryptedKey;
        // A recipient that is not a universal SEQUENCE, such as a key-agreement recipient tagged
        // [1], gets an empty key. This keeps each index in encryptedKeys equal to that recipient's
        // position in the set.
        const bool keyTransport = recipient.tagClass == V_ASN1_UNIVERSAL && recipient.tag == V_ASN1_SEQUENCE;
        if (keyTransport && !ReadEncryptedKey(recipient, encryptedKey)) return false;
        out.encryptedKeys.push_back(encryptedKey);
    }
    return !out.encryptedKeys.empty();
}

// The encrypted content, primitive or as a constructed string of primitive OCTET STRING segments.
bool ReadContent(const Element& content, std::vector<uint8_t>& out) {
    if (!content.constructed) {
        out.assign(content.contents.begin(), content.contents.end());
        return true;
    }
    std::span<const uint8_t> cursor = content.contents;
    while (!cursor.empty()) {
        Element segment;
        // Each segment must itself be primitive; nested constructed segments are refused.
        if (!NextUniversal(cursor, V_ASN1_OCTET_STRING, segment) || segment.constructed) return false;
        out.insert(out.end(), segment.contents.begin(), segment.contents.end());
    }
    return true;
}

// EncryptedContentInfo ::= SEQUENCE { contentType, contentEncryptionAlgorithm, [0] encryptedContent }
bool ReadEncryptedContentInfo(const Element& info, EnvelopeParts& out) {
    std::span<const uint8_t> cursor = info.contents;
    Element type, algorithm, content;
    // The [0] encryptedContent is required here, although the syntax marks it optional.
    if (!NextUniversal(cursor, V_ASN1_OBJECT, type) || !NextUniversal(cursor, V_ASN1_SEQUENCE, algorithm) ||
        !Next(cursor, content) || !IsContext(content, 0) || !cursor.empty())
        return false;
    // The algorithm identifier is kept whole, header included, for d2i_X509_ALGOR in
    // DecryptEnvelopeContent.
    out.contentAlgorithm = algorithm.whole;
    return ReadContent(content, out.encryptedContent);
}

struct CipherContextRelease {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
struct AlgorithmRelease {
    void operator()(X509_ALGOR* algorithm) const { X509_ALGOR_free(algorithm); }
};

}  // namespace

bool ReadEnvelopeParts(std::span<const uint8_t> der, EnvelopeParts& out) {
    // Reset first, so recipients from an earlier call are not mixed into this one's.
    out = EnvelopeParts{};
    // ContentInfo ::= SEQUENCE { contentType, [0] EXPLICIT EnvelopedData }
    Element contentInfo, type, explicitContent, enveloped;
    std::span<const uint8_t> cursor = der;
    // The input must be exactly one element, with nothing after it.
    if (!NextUniversal(cursor, V_ASN1_SEQUENCE, contentInfo) || !cursor.empty()) return false;
    cursor = contentInfo.contents;
    if (!NextUniversal(cursor, V_ASN1_OBJECT, type) || !Next(cursor, explicitContent) ||
        !IsContext(explicitContent, 0) || !cursor.empty())
        return false;
    cursor = explicitContent.contents;
    if (!NextUniversal(cursor, V_ASN1_SEQUENCE, enveloped) || !cursor.empty()) return false;
    // EnvelopedData ::= SEQUENCE { version, [0] originatorInfo OPTIONAL, recipientInfos SET,
    //                              encryptedContentInfo, [1] unprotectedAttrs OPTIONAL }
    cursor = enveloped.contents;
    Element version, element, contentInformation;
    if (!NextUniversal(cursor, V_ASN1_INTEGER, version) || !Next(cursor, element)) return false;
    // An originatorInfo [0] is skipped; the next element must then be the recipientInfos SET.
    if (IsContext(element, 0) && !Next(cursor, element)) return false;
    if (!(element.tagClass == V_ASN1_UNIVERSAL && element.tag == V_ASN1_SET) ||
        !ReadRecipients(element.contents, out))
        return false;
    if (!NextUniversal(cursor, V_ASN1_SEQUENCE, contentInformation) ||
        !ReadEncryptedContentInfo(contentInformation, out))
        return false;
    Element attributes;
    // Only an unprotectedAttrs [1] may follow the encrypted content info.
    return cursor.empty() || (Next(cursor, attributes) && IsContext(attributes, 1) && cursor.empty());
}

TkStatus DecryptEnvelopeContent(const EnvelopeParts& parts, std::span<const uint8_t> contentKey,
                                SecretBytes& content) {
    content.clear();
    const unsigned char* cursor = parts.contentAlgorithm.data();
    std::unique_ptr<X509_ALGOR, AlgorithmRelease> algorithm(
        d2i_X509_ALGOR(nullptr, &cursor, static_cast<long>(parts.contentAlgorithm.size())));
    // An algorithm OID that OpenSSL does not know yields no cipher, and the call fails.
    const EVP_CIPHER* cipher = algorithm ? EVP_get_cipherbyobj(algorithm->algorithm) : nullptr;
    std::unique_ptr<EVP_CIPHER_CTX, CipherContextRelease> context(EVP_CIPHER_CTX_new());
    const size_t blockSize = cipher != nullptr ? static_cast<size_t>(EVP_CIPHER_get_block_size(cipher)) : 0;
    // The cipher is set first so that asn1_to_param can load its IV from the parameters, and the
    // key's size is checked against the cipher's key length before the key is set. Example: Triple
    // DES in CBC mode needs a 24-byte key and has 8-byte blocks, so 40 bytes of ciphertext get a
    // 48-byte buffer.
    bool ok = context && cipher != nullptr && blockSize > 1 && parts.encryptedContent.size() <= INT_MAX &&
              EVP_DecryptInit_ex(context.get(), cipher, nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_asn1_to_param(context.get(), algorithm->parameter) > 0 &&
              contentKey.size() == static_cast<size_t>(EVP_CIPHER_CTX_get_key_length(context.get())) &&
              EVP_DecryptInit_ex(context.get(), nullptr, nullptr, contentKey.data(), nullptr) == 1 &&
              ResizeSecret(content, parts.encryptedContent.size() + blockSize);
    int written = 0;
    int last = 0;
    // EVP_DecryptFinal_ex checks and strips the padding, so a wrong key usually fails here.
    ok = ok &&
         EVP_DecryptUpdate(context.get(), content.data(), &written, parts.encryptedContent.data(),
                           static_cast<int>(parts.encryptedContent.size())) == 1 &&
         EVP_DecryptFinal_ex(context.get(), content.data() + written, &last) == 1;
    ERR_clear_error();
    if (!ok) {
        content.clear();
        return kTkBadData;
    }
    // Example: 40 ciphertext bytes whose last block carries 7 bytes of padding give 33 bytes, the
    // size of a key-set key with its terminator.
    content.resize(static_cast<size_t>(written + last));
    return kTkOk;
}
