#include "admin/certificate_file.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <fstream>
#include <iterator>
#include <memory>

namespace admin {

namespace {

struct OpenSslFree {
    void operator()(X509* p) const { X509_free(p); }
    void operator()(BIO* p) const { BIO_free(p); }
    void operator()(BIGNUM* p) const { BN_free(p); }
};

std::unique_ptr<X509, OpenSslFree> DecodeDer(const std::vector<uint8_t>& der) {
    const unsigned char* cursor = der.data();
    std::unique_ptr<X509, OpenSslFree> certificate(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
    // Bytes after the certificate would be stored and never read: refuse them.
    if (certificate && cursor != der.data() + der.size()) certificate.reset();
    return certificate;
}

}  // namespace

bool ReadCertificateFile(const std::filesystem::path& path, std::vector<uint8_t>& der, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open the certificate file";
        return false;
    }
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) {
        error = "cannot read the certificate file";
        return false;
    }
    if (DecodeDer(bytes)) {
        der = bytes;
        return true;
    }
    std::unique_ptr<BIO, OpenSslFree> bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
    std::unique_ptr<X509, OpenSslFree> certificate(
        bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    unsigned char* encoded = nullptr;
    const int length = certificate ? i2d_X509(certificate.get(), &encoded) : -1;
    if (length <= 0) {
        error = "not a PEM or DER certificate";
        return false;
    }
    der.assign(encoded, encoded + length);
    OPENSSL_free(encoded);
    return true;
}

bool DescribeCertificate(const std::vector<uint8_t>& der, std::string& subject, std::string& serial) {
    const auto certificate = DecodeDer(der);
    if (!certificate) return false;
    std::unique_ptr<BIO, OpenSslFree> text(BIO_new(BIO_s_mem()));
    if (!text ||
        X509_NAME_print_ex(text.get(), X509_get_subject_name(certificate.get()), 0, XN_FLAG_RFC2253) < 0)
        return false;
    char* data = nullptr;
    const long length = BIO_get_mem_data(text.get(), &data);
    subject.assign(data, static_cast<size_t>(length));
    std::unique_ptr<BIGNUM, OpenSslFree> number(
        ASN1_INTEGER_to_BN(X509_get0_serialNumber(certificate.get()), nullptr));
    char* hex = number ? BN_bn2hex(number.get()) : nullptr;
    if (hex == nullptr) return false;
    serial = hex;
    OPENSSL_free(hex);
    return true;
}

}  // namespace admin
