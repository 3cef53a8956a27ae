/*
 * Imports a user's certificate and private key into the personal store, and deletes them by serial
 * text. Import first probes the file as DER PKCS#12 and otherwise reads it as PEM. In both cases
 * the UI is asked at most once for a passphrase, and that passphrase is kept. The key must match
 * the certificate. Certificate, key and chain are then written as one PEM file named after the
 * certificate's SHA-256 fingerprint, with the key under the same passphrase or in the clear when
 * there was none. Removal reads the store without a UI and deletes each file whose certificate
 * matches.
 */
#include "certs/personal_store.h"

#include <openssl/err.h>
#include <openssl/pem.h>

#include "certs/cert_helper.h"
#include "certs/store_reader.h"
#include "crypto/wipe.h"
#include "encoding/encodings.h"

namespace fs = std::filesystem;

namespace {

// The PEM text of the store file: the certificate with its friendly name, the key, then the chain.
TkStatus StoreFileText(const Pkcs12Contents& contents, const SecretUtf8& passphrase, std::string& out) {
    ossl::BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio) return kTkNoMemory;
    // The held passphrase includes its NUL, so a kept "abc" has size 4 and gives length 3. Both an
    // empty holder and a lone NUL give 0, and the key is then written unencrypted.
    const size_t passphraseLength = passphrase.empty() ? 0 : passphrase.size() - 1;  // without its NUL
    const bool encrypt = passphraseLength != 0;
    // Only the first certificate is written with its auxiliary data, such as the friendly name.
    // Once any write fails, the && chain skips the remaining writes.
    bool written =
        PEM_write_bio_X509_AUX(bio.get(), contents.certificate.get()) == 1 &&
        PEM_write_bio_PKCS8PrivateKey(bio.get(), contents.key.get(), encrypt ? EVP_aes_256_cbc() : nullptr,
                                      encrypt ? passphrase.data() : nullptr,
                                      static_cast<int>(passphraseLength), nullptr, nullptr) == 1;
    for (const auto& issuer : contents.chain)
        written = written && PEM_write_bio_X509(bio.get(), issuer.get()) == 1;
    // Any failed write is reported as kTkNoMemory.
    if (!written) return kTkNoMemory;
    char* data = nullptr;
    // The pointer refers to the BIO's own buffer, so the text is copied out before the BIO is
    // freed at return.
    const long length = BIO_get_mem_data(bio.get(), &data);
    out.assign(data, static_cast<size_t>(length));
    // Only an unencrypted key leaves plain secrets in the buffer.
    SecureWipe(data, static_cast<size_t>(length));
    return kTkOk;
}

// A PEM file: its first certificate, the others as its chain, and its key opened through `ui`.
TkStatus ReadPemImport(const fs::path& file, KeyPassphraseUi* ui, Pkcs12Contents& out,
                       SecretUtf8& passphrase) {
    StoreEntry entry;
    std::vector<uint8_t> bytes;
    TkStatus status = ReadSmallFile(file, kStoreFileLimit, bytes);
    if (status != kTkOk) return status;
    ossl::BioPtr bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
    if (!bio) return kTkNoMemory;
    // Certificates are taken in file order until none more parses; the first becomes the
    // certificate and the rest become the chain. The read that ends the loop leaves an error
    // queued, which the next line clears.
    while (X509* certificate = PEM_read_bio_X509_AUX(bio.get(), nullptr, nullptr, nullptr)) {
        if (!out.certificate)
            out.certificate.reset(certificate);
        else
            out.chain.emplace_back(certificate);
    }
    ERR_clear_error();
    if (!out.certificate) return kTkBadData;
    // This StoreEntry exists only so that LoadPrivateKey reads the key from the same file and
    // checks it against the first certificate. Share gives the entry its own reference.
    entry.certificate = ossl::Share(out.certificate.get());
    entry.file = file;
    entry.hasKey = true;
    // The passphrase is asked once; keep it to protect the key in the store the same way.
    struct Remembering : KeyPassphraseUi {
        KeyPassphraseUi* inner;
        SecretUtf8& kept;
        Remembering(KeyPassphraseUi* ui, SecretUtf8& passphrase) : inner(ui), kept(passphrase) {}
        // Returning false (no UI, or the user declined) makes LoadPrivateKey return kTkCancelled.
        // On success the answer is also converted into the caller's passphrase, which is later
        // used to encrypt the stored key.
        bool AskKeyPassphrase(std::u16string_view name, SecretText& answer) override {
            if (inner == nullptr || !inner->AskKeyPassphrase(name, answer)) return false;
            return Utf16ToUtf8(std::u16string_view(answer.data(), answer.size()), kept) == kTkOk;
        }
    } remembering(ui, passphrase);
    return LoadPrivateKey(entry, &remembering, out.key);
}

}  // namespace

TkStatus ImportPersonalCertificate(const CertStoreLocation& location, const fs::path& file,
                                   KeyPassphraseUi* ui, std::u16string& serialText) {
    std::vector<uint8_t> bytes;
    TkStatus status = ReadSmallFile(file, kStoreFileLimit, bytes);
    if (status != kTkOk) return status;
    Pkcs12Contents contents;
    SecretUtf8 passphrase;  // NUL-terminated when one was given
    const unsigned char* cursor = bytes.data();
    // The parse here only chooses the reader. Its object is freed at once, and OpenPkcs12 parses
    // the bytes again.
    if (ossl::Pkcs12Ptr(d2i_PKCS12(nullptr, &cursor, static_cast<long>(bytes.size())))) {
        std::u16string name;
        // The file name is only the label shown when asking for the passphrase; "?" is used when
        // it is not valid UTF-8.
        if (Utf8ToUtf16(file.filename().c_str(), name) != kTkOk) name = u"?";
        status = OpenPkcs12(bytes, name, ui, contents, &passphrase);
    } else {
        ERR_clear_error();
        status = ReadPemImport(file, ui, contents, passphrase);
    }
    // The raw bytes may hold key material, so they are wiped as soon as both readers are done with
    // them.
    SecureWipe(bytes.data(), bytes.size());
    // A PKCS#12 file can open without a key, so for both readers the key's presence and its match
    // with the certificate are checked here.
    if (status == kTkOk && (!contents.certificate || !contents.key ||
                            X509_check_private_key(contents.certificate.get(), contents.key.get()) != 1))
        status = kTkBadData;
    std::string text;
    if (status == kTkOk) status = StoreFileText(contents, passphrase, text);
    unsigned char fingerprint[EVP_MAX_MD_SIZE];
    unsigned int fingerprintLength = 0;
    if (status == kTkOk &&
        X509_digest(contents.certificate.get(), EVP_sha256(), fingerprint, &fingerprintLength) != 1)
        status = kTkBadData;
    if (status == kTkOk)
        status = WriteStoreFile(location, kPersonalStore, HexBytes(fingerprint, fingerprintLength) + ".pem",
                                text.data(), text.size());
    // The text may hold the key in the clear, so it is wiped whether or not the write succeeded.
    SecureWipe(text.data(), text.size());
    ERR_clear_error();
    if (status == kTkOk) serialText = SerialText(contents.certificate.get());
    return status;
}

TkStatus RemovePersonalCertificate(const CertStoreLocation& location, std::u16string_view serialText) {
    StoreContents store;
    // With a null UI, a PKCS#12 file that needs a passphrase adds no entry, so its certificate can
    // never match here.
    TkStatus status = ReadStore(location, kPersonalStore, nullptr, store);
    if (status != kTkOk) return status;
    status = kTkNoSuchItem;
    // Every matching entry is removed, not only the first. The first removal error stops the loop
    // and is returned, and later matches stay in place.
    for (const auto& entry : store.entries) {
        if (!SameSerialText(SerialText(entry.certificate.get()), serialText)) continue;
        std::error_code error;
        fs::remove(entry.file, error);
        if (error) return TkStatusFromErrno(error.value());
        status = kTkOk;
    }
    return status;
}
