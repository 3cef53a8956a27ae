/*
 * Reads a certificate store folder into entries and revocation lists, and opens the private keys
 * those entries hold. ReadStore lists the folder's regular, non-hidden files in name order and
 * passes each to ReadStoreFile. Files named .p12 or .pfx are opened at once as PKCS#12, key
 * included, asking the UI for any passphrase; every other file is read as PEM blocks. Unreadable
 * files add nothing. A PEM key stays in its file until LoadPrivateKey reads it, and
 * PemPassphraseCallback asks the UI at most once per key. SerialText, SameSerialText and
 * DisplayName turn certificate fields into the text that is shown and matched.
 */
#include "certs/store_reader.h"

#include <openssl/err.h>
#include <openssl/pem.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <fstream>

#include "crypto/secret.h"
#include "crypto/wipe.h"
#include "encoding/encodings.h"

namespace fs = std::filesystem;

namespace {

bool IsPkcs12Name(const fs::path& file) {
    // The extension is compared in lowercase, so "id.PFX" counts as PKCS#12.
    std::string extension = file.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".p12" || extension == ".pfx";
}

std::u16string FileName(const fs::path& file) {
    std::u16string name;
    if (Utf8ToUtf16(file.filename().c_str(), name) != kTkOk) name = u"?";
    return name;
}

// Asks `ui` for the passphrase of `name` as NUL-terminated UTF-8 in locked memory; false when there is no
// one to ask or the user declined.
bool AskPassphrase(KeyPassphraseUi* ui, std::u16string_view name, SecretUtf8& utf8) {
    // Having no UI is treated the same as the user declining.
    if (ui == nullptr) return false;
    SecretText passphrase;
    return ui->AskKeyPassphrase(name, passphrase) &&
           Utf16ToUtf8(std::u16string_view(passphrase.data(), passphrase.size()), utf8) == kTkOk;
}

struct PemPassphrase {
    KeyPassphraseUi* ui = nullptr;
    std::u16string_view name;
    // asked and declined carry the first answer across OpenSSL's repeated callback calls, so the
    // user is asked once and a refusal stays a refusal. declined also lets LoadPrivateKey tell
    // kTkCancelled apart from a key that does not open.
    bool asked = false;
    bool declined = false;
    SecretUtf8 answer;  // NUL-terminated; OpenSSL may ask more than once while it tries its decoders
};

// OpenSSL's passphrase callback for an encrypted PEM key: one question per key.
int PemPassphraseCallback(char* buffer, int size, int, void* context) {
    auto& request = *static_cast<PemPassphrase*>(context);
    if (!request.asked) {
        request.asked = true;
        request.declined = !AskPassphrase(request.ui, request.name, request.answer);
    }
    // Returning -1 makes the key read fail, so PEM_read_bio_PrivateKey returns null.
    if (request.declined) return -1;
    const size_t answerLength = request.answer.size() - 1;  // without the NUL
    // The copy is capped at the buffer size OpenSSL offers: a 10-byte answer into an 8-byte buffer
    // copies 8 bytes.
    const int length = static_cast<int>(std::min<size_t>(answerLength, static_cast<size_t>(size)));
    std::memcpy(buffer, request.answer.data(), static_cast<size_t>(length));
    return length;
}

// Every PEM block of `bytes`: certificates in order, whether a private key is present, and CRLs.
void ReadPemBlocks(const std::vector<uint8_t>& bytes, std::vector<ossl::X509Ptr>& certificates, bool& hasKey,
                   std::vector<ossl::CrlPtr>& crls) {
    ossl::BioPtr bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
    if (!bio) return;
    for (;;) {
        char* name = nullptr;
        char* header = nullptr;
        unsigned char* data = nullptr;
        long length = 0;
        // Each round allocates name, header and data, all freed below. The loop ends at the end of
        // input or at the first block that does not read.
        if (PEM_read_bio(bio.get(), &name, &header, &data, &length) != 1) break;
        const std::string_view block(name);
        const unsigned char* cursor = data;
        if (block == "CERTIFICATE" || block == "X509 CERTIFICATE") {
            if (X509* certificate = d2i_X509(nullptr, &cursor, length))
                certificates.emplace_back(certificate);
        } else if (block == "TRUSTED CERTIFICATE") {
            if (X509* certificate = d2i_X509_AUX(nullptr, &cursor, length))
                certificates.emplace_back(certificate);
        } else if (block == "X509 CRL") {
            if (X509_CRL* crl = d2i_X509_CRL(nullptr, &cursor, length)) crls.emplace_back(crl);
        } else if (block.size() >= 11 && block.substr(block.size() - 11) == "PRIVATE KEY") {
            hasKey = true;
        }
        OPENSSL_free(name);
        OPENSSL_free(header);
        // The decoded block may be a key, so it is wiped as it is freed.
        OPENSSL_clear_free(data, static_cast<size_t>(length));
    }
    ERR_clear_error();
}

void ReadStoreFile(const fs::path& file, KeyPassphraseUi* ui, StoreContents& out) {
    std::vector<uint8_t> bytes;
    // Empty files and files over the limit add nothing.
    if (ReadSmallFile(file, kStoreFileLimit, bytes) != kTkOk || bytes.empty()) return;
    StoreEntry entry;
    entry.file = file;
    if (IsPkcs12Name(file)) {
        Pkcs12Contents contents;
        // A PKCS#12 file whose passphrase nobody gives, that does not open, or that holds no
        // certificate adds no entry.
        if (OpenPkcs12(bytes, FileName(file), ui, contents) != kTkOk || !contents.certificate) return;
        entry.certificate = std::move(contents.certificate);
        entry.chain = std::move(contents.chain);
        entry.hasKey = contents.key != nullptr;
        entry.key = std::move(contents.key);
    } else {
        std::vector<ossl::X509Ptr> certificates;
        // CRLs go straight into the store-wide list, so they are kept even when the file has no
        // certificate and adds no entry.
        ReadPemBlocks(bytes, certificates, entry.hasKey, out.crls);
        if (certificates.empty()) return;
        entry.certificate = std::move(certificates.front());
        for (size_t i = 1; i < certificates.size(); ++i) entry.chain.push_back(std::move(certificates[i]));
    }
    out.entries.push_back(std::move(entry));
}

}  // namespace

TkStatus ReadSmallFile(const fs::path& path, size_t limit, std::vector<uint8_t>& out) {
    std::ifstream stream(path, std::ios::binary);
    if (!stream) return kTkOpenFailed;
    out.clear();
    char buffer[4096];
    // The last, partial read fails at end of file, but gcount still counts the bytes it got, so
    // the loop handles them too. With the 1 MiB limit, a file of exactly 1048576 bytes is accepted
    // and one byte more gives kTkBadData.
    while (stream.read(buffer, sizeof(buffer)) || stream.gcount() > 0) {
        if (out.size() + static_cast<size_t>(stream.gcount()) > limit) return kTkBadData;
        out.insert(out.end(), buffer, buffer + stream.gcount());
    }
    // End of file sets the fail flags normally; only the bad flag means an I/O error.
    return stream.bad() ? kTkFileIoFailed : kTkOk;
}

TkStatus ReadStore(const CertStoreLocation& location, std::u16string_view storeName, KeyPassphraseUi* ui,
                   StoreContents& out) {
    fs::path folder;
    const TkStatus status = StoreFolderPath(location, storeName, folder);
    if (status != kTkOk) return status;
    std::error_code error;
    std::vector<fs::path> files;
    // A listing error ends the loop quietly. A missing folder lists nothing, so the store reads as
    // empty with kTkOk.
    for (fs::directory_iterator it(folder, error); !error && it != fs::directory_iterator();
         it.increment(error))
        if (it->is_regular_file(error) && it->path().filename().c_str()[0] != '.')
            files.push_back(it->path());
    // Store order: by file name, so that every listing of the same store agrees.
    std::sort(files.begin(), files.end());
    for (const auto& file : files) ReadStoreFile(file, ui, out);
    return kTkOk;
}

TkStatus OpenPkcs12(const std::vector<uint8_t>& bytes, std::u16string_view name, KeyPassphraseUi* ui,
                    Pkcs12Contents& out, SecretUtf8* passphraseUsed) {
    // Empty input, or more than INT_MAX bytes, is refused before any parsing.
    if (bytes.empty() || bytes.size() > INT_MAX) return kTkBadData;
    const unsigned char* cursor = bytes.data();
    ossl::Pkcs12Ptr pkcs12(d2i_PKCS12(nullptr, &cursor, static_cast<long>(bytes.size())));
    if (!pkcs12) {
        ERR_clear_error();
        return kTkBadData;
    }
    SecretUtf8 passphrase;
    // A file without a passphrase verifies with the empty one (or with none at all); any other is asked for.
    const char* used = "";
    TkStatus status = kTkOk;
    // The MAC is tried with the empty passphrase first, then with none at all. used keeps
    // whichever form verified, because PKCS12_parse needs the same one. Only when both fail is the
    // UI asked, and -1 makes OpenSSL take the length from the NUL terminator.
    if (PKCS12_verify_mac(pkcs12.get(), "", 0) != 1) {
        used = nullptr;
        if (PKCS12_verify_mac(pkcs12.get(), nullptr, 0) != 1) {
            if (!AskPassphrase(ui, name, passphrase))
                status = kTkCancelled;
            else if (PKCS12_verify_mac(pkcs12.get(), passphrase.data(), -1) != 1)
                status = kTkBadData;
            used = passphrase.data();
        }
    }
    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;
    STACK_OF(X509)* chain = nullptr;
    // Parsing runs only after the MAC has verified.
    if (status == kTkOk && PKCS12_parse(pkcs12.get(), used, &key, &certificate, &chain) != 1)
        status = kTkBadData;
    if (status == kTkOk) {
        out.key.reset(key);
        out.certificate.reset(certificate);
        // Share adds a reference to each chain certificate, so the pop_free below releases only
        // the stack's own references. The key and the certificate are handed over whole.
        for (int i = 0; chain != nullptr && i < sk_X509_num(chain); ++i)
            out.chain.push_back(ossl::Share(sk_X509_value(chain, i)));
        // The passphrase is copied with its NUL. A file opened with the empty passphrase gives a
        // single NUL byte; when the null form worked, nothing is copied.
        if (passphraseUsed != nullptr && used != nullptr)
            passphraseUsed->assign(used, used + std::strlen(used) + 1);
    }
    sk_X509_pop_free(chain, X509_free);
    ERR_clear_error();
    return status;
}

TkStatus LoadPrivateKey(const StoreEntry& entry, KeyPassphraseUi* ui, ossl::KeyPtr& out) {
    if (!entry.hasKey) return kTkNoSuchItem;
    ossl::KeyPtr key;
    TkStatus status = kTkOk;
    if (entry.key) {
        // A PKCS#12 file was opened, key and all, when the store was read.
        EVP_PKEY_up_ref(entry.key.get());
        key.reset(entry.key.get());
    } else {
        std::vector<uint8_t> bytes;
        status = ReadSmallFile(entry.file, kStoreFileLimit, bytes);
        if (status != kTkOk) return status;
        ossl::BioPtr bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
        const std::u16string name = FileName(entry.file);
        PemPassphrase request;
        request.ui = ui;
        request.name = name;
        // Only the first key in the file is read. A wrong passphrase or an unreadable key leaves
        // key null, which the check below turns into kTkBadData; a refusal instead becomes
        // kTkCancelled.
        if (bio) key.reset(PEM_read_bio_PrivateKey(bio.get(), nullptr, PemPassphraseCallback, &request));
        status = request.declined ? kTkCancelled : kTkOk;
        SecureWipe(bytes.data(), bytes.size());
    }
    // The key must match the public key of the entry's certificate.
    if (status == kTkOk && (!key || X509_check_private_key(entry.certificate.get(), key.get()) != 1))
        status = kTkBadData;
    ERR_clear_error();
    if (status == kTkOk) out = std::move(key);
    return status;
}

std::u16string SerialText(const X509* certificate) {
    const ASN1_INTEGER* serial = X509_get0_serialNumber(certificate);
    unsigned char* der = nullptr;
    const int length = i2d_ASN1_INTEGER(serial, &der);
    // An encoding of two bytes or fewer has no content bytes after the tag and the length.
    if (length <= 2) {
        OPENSSL_free(der);
        return {};
    }
    // Skip the tag and the length octets to reach the integer's content bytes.
    size_t start = 2;
    // In long form, the low seven bits of the second byte count the length bytes that follow: 0x81
    // means one more, so the content starts at offset 3.
    if (der[1] & 0x80) start += der[1] & 0x7F;
    // min keeps the start inside the encoding.
    std::vector<uint8_t> content(der + std::min<size_t>(start, static_cast<size_t>(length)), der + length);
    OPENSSL_free(der);
    // For example, content 00 A1 is reversed to A1 00 and becomes "A100".
    std::reverse(content.begin(), content.end());
    const std::string hex = HexBytes(content.data(), content.size());
    return std::u16string(hex.begin(), hex.end());
}

bool SameSerialText(std::u16string_view a, std::u16string_view b) {
    // Only ASCII a to z is folded to uppercase; every other character must match exactly.
    const auto fold = [](char16_t c) {
        return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
    };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](char16_t x, char16_t y) { return fold(x) == fold(y); });
}

std::u16string DisplayName(const X509_NAME* name) {
    std::u16string text;
    const int index = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
    int last = index;
    // Walks every commonName entry and keeps the last one's index: with common names at entries 1
    // and 4, last is 4.
    for (int next = index; next >= 0; next = X509_NAME_get_index_by_NID(name, NID_commonName, next))
        last = next;
    unsigned char* utf8 = nullptr;
    if (last >= 0) {
        const ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, last));
        if (ASN1_STRING_to_UTF8(&utf8, value) >= 0 && utf8 != nullptr &&
            Utf8ToUtf16(reinterpret_cast<const char*>(utf8), text) == kTkOk) {
            OPENSSL_free(utf8);
            return text;
        }
        OPENSSL_free(utf8);
    }
    // Without a usable common name, the one-line form is written into a fixed 512-byte buffer,
    // which X509_NAME_oneline cuts to fit.
    char line[512];
    X509_NAME_oneline(name, line, sizeof(line));
    if (Utf8ToUtf16(line, text) != kTkOk) text.clear();
    return text;
}
