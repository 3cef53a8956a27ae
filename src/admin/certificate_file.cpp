/*
 * Turns an administrator's certificate file, in DER or PEM form, into DER bytes, and reads a
 * subject, serial and issuer from DER bytes. DecodeDer is shared by both paths. It accepts input
 * only when one certificate uses every byte.
 */
#include "admin/certificate_file.h"

#include <openssl/pem.h>
#include <openssl/x509.h>

#include "admin/file_words.h"
#include "certs/openssl_handles.h"
#include "certs/store_reader.h"

namespace admin {

namespace {

// d2i_X509 moves the cursor past the bytes it read, so a cursor short of the end means trailing
// data.
ossl::X509Ptr DecodeDer(const std::vector<uint8_t>& der) {
    const unsigned char* cursor = der.data();
    ossl::X509Ptr certificate(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
    // Bytes after the certificate would be stored and never read: refuse them.
    if (certificate && cursor != der.data() + der.size()) certificate.reset();
    return certificate;
}

}  // namespace

bool ReadCertificateFile(const std::filesystem::path& path, std::vector<uint8_t>& der, std::string& error) {
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(path.string(), kInputFileLimit, bytes, error)) return false;
    // DER is tried first. When it decodes, the file's own bytes are kept as they are, with no
    // re-encoding.
    if (DecodeDer(bytes)) {
        der = std::move(bytes);
        return true;
    }
    // In the PEM fallback, the first certificate block is read and then encoded again as DER.
    // i2d_X509 allocates `encoded` because it starts as null, and OPENSSL_free releases it.
    ossl::BioPtr bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
    ossl::X509Ptr certificate(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    unsigned char* encoded = nullptr;
    const int length = certificate ? i2d_X509(certificate.get(), &encoded) : -1;
    // A length of 0 or less covers both a failed PEM read and a failed encoding.
    if (length <= 0) {
        error = "not a PEM or DER certificate";
        return false;
    }
    der.assign(encoded, encoded + length);
    OPENSSL_free(encoded);
    return true;
}

bool DescribeCertificate(const std::vector<uint8_t>& der, CertificateFacts& facts) {
    const ossl::X509Ptr certificate = DecodeDer(der);
    if (!certificate) return false;
    const ossl::BioPtr text(BIO_new(BIO_s_mem()));
    if (!text ||
        X509_NAME_print_ex(text.get(), X509_get_subject_name(certificate.get()), 0, XN_FLAG_RFC2253) < 0)
        return false;
    char* data = nullptr;
    // The memory BIO's data does not end in a null, so the returned length bounds the copy.
    const long length = BIO_get_mem_data(text.get(), &data);
    facts.subject.assign(data, static_cast<size_t>(length));
    facts.serial = SerialText(certificate.get());
    facts.issuer = DisplayName(X509_get_issuer_name(certificate.get()));
    // Success also needs the serial text to be non-empty.
    return !facts.serial.empty();
}

}  // namespace admin
