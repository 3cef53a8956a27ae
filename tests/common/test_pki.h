#pragma once

// A small public-key infrastructure made with OpenSSL for the certificate tests: a root, an intermediate and
// user certificates with chosen dates, usages, key types and friendly names, written into store folders the
// way users keep them (PEM certificate with its key and chain, or PKCS#12).

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "certs/cert_descriptor.h"
#include "ui/key_passphrase_ui.h"

namespace testpki {

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
using Key = std::shared_ptr<EVP_PKEY>;
using Cert = std::shared_ptr<X509>;

constexpr std::time_t kDay = 24 * 60 * 60;

// RSA keys are slow to make; the tests share a few.
inline Key RsaKey(int index) {
    static Key keys[4];
    if (!keys[index]) keys[index] = Key(EVP_RSA_gen(2048), KeyFree());
    return keys[index];
}
inline Key EcKey() {
    static Key key(EVP_EC_gen("P-256"), KeyFree());
    return key;
}

// The start of the current UTC day.
inline std::time_t TodayUtc() {
    const std::time_t now = std::time(nullptr);
    return now - now % kDay;
}

struct CertProfile {
    std::string serialHex = "01";  // the serial's DER content bytes, most significant first
    std::string commonName = "User";
    std::time_t notBefore = std::time(nullptr) - 30 * kDay;
    std::time_t notAfter = std::time(nullptr) + 365 * kDay;
    std::string keyUsage = "keyEncipherment,dataEncipherment";  // empty: no extension
    std::string extendedKeyUsage;                               // empty: no extension
    std::string crlDistribution;                                // a URI, or empty
    bool ca = false;
    Key key;  // null: RsaKey(0)
};

inline void AddExtension(X509* certificate, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX context;
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

// A certificate for `profile`, signed by `issuerKey` under `issuer` (itself when null).
inline Cert Issue(const CertProfile& profile, X509* issuer, EVP_PKEY* issuerKey) {
    const Key key = profile.key ? profile.key : RsaKey(0);
    X509* certificate = X509_new();
    X509_set_version(certificate, 2);
    BIGNUM* serial = nullptr;
    BN_hex2bn(&serial, profile.serialHex.c_str());
    BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(certificate));
    BN_free(serial);
    ASN1_TIME_set(X509_getm_notBefore(certificate), profile.notBefore);
    ASN1_TIME_set(X509_getm_notAfter(certificate), profile.notAfter);
    X509_set_pubkey(certificate, key.get());
    X509_NAME* name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(profile.commonName.c_str()), -1, -1, 0);
    X509* signer = issuer != nullptr ? issuer : certificate;
    X509_set_issuer_name(certificate, X509_get_subject_name(signer));
    if (profile.ca) {
        AddExtension(certificate, signer, NID_basic_constraints, "critical,CA:TRUE");
        AddExtension(certificate, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else if (!profile.keyUsage.empty()) {
        AddExtension(certificate, signer, NID_key_usage, profile.keyUsage);
    }
    if (!profile.extendedKeyUsage.empty())
        AddExtension(certificate, signer, NID_ext_key_usage, profile.extendedKeyUsage);
    if (!profile.crlDistribution.empty())
        AddExtension(certificate, signer, NID_crl_distribution_points, "URI:" + profile.crlDistribution);
    AddExtension(certificate, signer, NID_subject_key_identifier, "hash");
    X509_sign(certificate, issuerKey != nullptr ? issuerKey : key.get(), EVP_sha256());
    return Cert(certificate, CertFree());
}

// The DER encoding of a certificate.
inline std::vector<uint8_t> Der(X509* certificate) {
    unsigned char* der = nullptr;
    const int length = i2d_X509(certificate, &der);
    std::vector<uint8_t> bytes(der, der + (length > 0 ? length : 0));
    OPENSSL_free(der);
    return bytes;
}

inline std::string Pem(X509* certificate, const char* alias = nullptr) {
    BIO* bio = BIO_new(BIO_s_mem());
    if (alias != nullptr) {
        X509_alias_set1(certificate, reinterpret_cast<const unsigned char*>(alias), -1);
        PEM_write_bio_X509_AUX(bio, certificate);
        X509_alias_set1(certificate, nullptr, -1);
    } else {
        PEM_write_bio_X509(bio, certificate);
    }
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    std::string text(data, static_cast<size_t>(length));
    BIO_free(bio);
    return text;
}

inline std::string KeyPem(EVP_PKEY* key, const char* passphrase = nullptr) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PKCS8PrivateKey(bio, key, passphrase != nullptr ? EVP_aes_256_cbc() : nullptr, passphrase,
                                  passphrase != nullptr ? static_cast<int>(std::strlen(passphrase)) : 0,
                                  nullptr, nullptr);
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    std::string text(data, static_cast<size_t>(length));
    BIO_free(bio);
    return text;
}

inline std::string CrlPem(X509* issuer, EVP_PKEY* issuerKey, const std::vector<X509*>& revoked) {
    X509_CRL* crl = X509_CRL_new();
    X509_CRL_set_version(crl, 1);
    X509_CRL_set_issuer_name(crl, X509_get_subject_name(issuer));
    ASN1_TIME* time = ASN1_TIME_set(nullptr, std::time(nullptr) - kDay);
    X509_CRL_set1_lastUpdate(crl, time);
    ASN1_TIME_set(time, std::time(nullptr) + 30 * kDay);
    X509_CRL_set1_nextUpdate(crl, time);
    for (X509* certificate : revoked) {
        X509_REVOKED* entry = X509_REVOKED_new();
        X509_REVOKED_set_serialNumber(entry, X509_get_serialNumber(certificate));
        ASN1_TIME_set(time, std::time(nullptr) - kDay);
        X509_REVOKED_set_revocationDate(entry, time);
        X509_CRL_add0_revoked(crl, entry);
    }
    ASN1_TIME_free(time);
    X509_CRL_sort(crl);
    X509_CRL_sign(crl, issuerKey, EVP_sha256());
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509_CRL(bio, crl);
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    std::string text(data, static_cast<size_t>(length));
    BIO_free(bio);
    X509_CRL_free(crl);
    return text;
}

inline std::vector<uint8_t> Pkcs12(X509* certificate, EVP_PKEY* key, X509* chain, const char* friendlyName,
                                   const char* passphrase) {
    STACK_OF(X509)* extra = sk_X509_new_null();
    if (chain != nullptr) sk_X509_push(extra, chain);
    PKCS12* pkcs12 = PKCS12_create(passphrase, friendlyName, key, certificate, extra, 0, 0, 0, 0, 0);
    sk_X509_free(extra);
    unsigned char* der = nullptr;
    const int length = i2d_PKCS12(pkcs12, &der);
    std::vector<uint8_t> bytes(der, der + (length > 0 ? length : 0));
    OPENSSL_free(der);
    PKCS12_free(pkcs12);
    return bytes;
}

inline void WriteText(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}
inline void WriteBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The root and the intermediate every user certificate chains to.
struct Authority {
    Key rootKey = RsaKey(1);
    Key caKey = RsaKey(2);
    Cert root;
    Cert ca;

    Authority() {
        CertProfile rootSpec;
        rootSpec.serialHex = "0A";
        rootSpec.commonName = "Test Root";
        rootSpec.ca = true;
        rootSpec.key = rootKey;
        rootSpec.notBefore = std::time(nullptr) - 3650 * kDay;
        rootSpec.notAfter = std::time(nullptr) + 3650 * kDay;
        root = Issue(rootSpec, nullptr, nullptr);
        CertProfile caSpec = rootSpec;
        caSpec.serialHex = "0B";
        caSpec.commonName = "Test Issuing CA";
        caSpec.key = caKey;
        ca = Issue(caSpec, root.get(), rootKey.get());
    }

    Cert User(CertProfile profile) const { return Issue(profile, ca.get(), caKey.get()); }

    // The root as a trust anchor of the stores under `stores`.
    void Trust(const std::filesystem::path& stores) const {
        WriteText(stores / "Root" / "root.pem", Pem(root.get()));
    }

    // A personal-store file: the certificate (with its friendly name), its key and the intermediate.
    void AddPersonal(const std::filesystem::path& stores, const std::string& fileName, X509* certificate,
                     EVP_PKEY* key, const char* friendlyName = nullptr,
                     const char* passphrase = nullptr) const {
        WriteText(
            stores / "MY" / fileName,
            Pem(certificate, friendlyName) + (key != nullptr ? KeyPem(key, passphrase) : "") + Pem(ca.get()));
    }
};

// Alice (serial `aliceSerial`, key 0) and Bob (`bobSerial`, key 3) and the stores of four people, each folder
// named by `stores`: "sender" holds both certificates without keys, "alice" and "bob" each their own
// certificate with its key (Alice's under `alicePassphrase` when given), "nobody" the trust anchor alone.
struct AliceAndBob {
    Cert alice;
    Cert bob;

    template <typename StoreFolder>
    AliceAndBob(const Authority& pki, const StoreFolder& stores, const std::string& aliceSerial,
                const std::string& bobSerial, const char* alicePassphrase = nullptr) {
        CertProfile aliceSpec;
        aliceSpec.serialHex = aliceSerial;
        aliceSpec.commonName = "Alice";
        CertProfile bobSpec = aliceSpec;
        bobSpec.serialHex = bobSerial;
        bobSpec.commonName = "Bob";
        bobSpec.key = RsaKey(3);
        alice = pki.User(aliceSpec);
        bob = pki.User(bobSpec);
        for (const char* store : {"sender", "alice", "bob", "nobody"}) pki.Trust(stores(store));
        pki.AddPersonal(stores("sender"), "alice.pem", alice.get(), nullptr);
        pki.AddPersonal(stores("sender"), "bob.pem", bob.get(), nullptr);
        pki.AddPersonal(stores("alice"), "alice.pem", alice.get(), RsaKey(0).get(), "Alice", alicePassphrase);
        pki.AddPersonal(stores("bob"), "bob.pem", bob.get(), RsaKey(3).get(), "Bob");
    }
};

}  // namespace testpki

// A descriptor naming a certificate of the personal store by its serial text.
inline CertDescriptor Personal(std::u16string serial) {
    CertDescriptor descriptor;
    descriptor.serialText = std::move(serial);
    descriptor.storeName = u"MY";
    return descriptor;
}

// Answers passphrase questions from a list, recording each question; declines when the list is empty.
class ScriptedPassphraseUi : public KeyPassphraseUi {
  public:
    bool AskKeyPassphrase(std::u16string_view keyName, SecretText& passphrase) override {
        asked.emplace_back(keyName);
        if (answers.empty()) return false;
        passphrase.assign(answers.front().begin(), answers.front().end());
        answers.erase(answers.begin());
        return true;
    }
    std::vector<std::u16string> answers;
    std::vector<std::u16string> asked;
};
