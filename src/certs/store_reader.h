#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "certs/cert_store.h"
#include "certs/openssl_handles.h"
#include "crypto/status.h"
#include "ui/key_passphrase_ui.h"

// Reading a store folder: every regular file is a PEM file (certificates, private keys, revocation lists) or,
// named *.p12 or *.pfx, a PKCS#12 file. Files that are not readable as either are skipped, so a stray file
// never hides the others.

// The first certificate of one store file, with what else the file holds.
struct StoreEntry {
    ossl::X509Ptr certificate;
    std::vector<ossl::X509Ptr> chain;  // the file's further certificates (issuers of the first)
    std::filesystem::path file;
    bool hasKey = false;  // the file holds a private key
    ossl::KeyPtr key;     // the key, when reading the file already opened it (PKCS#12)
};

struct StoreContents {
    std::vector<StoreEntry> entries;
    std::vector<ossl::CrlPtr> crls;
};

// Reads store `storeName`; `ui` answers for PKCS#12 files protected by a passphrase (null: such files are
// skipped). A missing store is empty; kTkBadArgument or kTkNotReady as StoreFolderPath says.
[[nodiscard]] TkStatus ReadStore(const CertStoreLocation& location, std::u16string_view storeName,
                                 KeyPassphraseUi* ui, StoreContents& out);

// The private key of `entry` (a PEM key read from its file, asking `ui` for its passphrase when it is
// protected, or the key a PKCS#12 file gave up when it was read), checked against the entry's certificate.
// kTkCancelled when the passphrase was declined, kTkBadData when the key does not open or does not belong to
// the certificate, kTkNoSuchItem when the file holds no key.
[[nodiscard]] TkStatus LoadPrivateKey(const StoreEntry& entry, KeyPassphraseUi* ui, ossl::KeyPtr& out);

// The contents of a PKCS#12 file held in memory, opened with the empty passphrase or the one `ui` gives for
// `name`; `passphraseUsed` (optional) receives that passphrase, NUL-terminated. kTkCancelled when the
// passphrase was declined, kTkBadData when it does not open.
struct Pkcs12Contents {
    ossl::X509Ptr certificate;
    ossl::KeyPtr key;
    std::vector<ossl::X509Ptr> chain;
};
[[nodiscard]] TkStatus OpenPkcs12(const std::vector<uint8_t>& bytes, std::u16string_view name,
                                  KeyPassphraseUi* ui, Pkcs12Contents& out,
                                  SecretUtf8* passphraseUsed = nullptr);

// The serial text of a certificate: the bytes of its DER serial-number integer (sign byte included) in
// reverse order, as uppercase hex. DER 01 02 03 gives "030201".
[[nodiscard]] std::u16string SerialText(const X509* certificate);

// Serial texts compare without regard to case.
[[nodiscard]] bool SameSerialText(std::u16string_view a, std::u16string_view b);

// A display name of `name`: its last common name, else its whole one-line form.
[[nodiscard]] std::u16string DisplayName(const X509_NAME* name);

// Reads a whole file of at most `limit` bytes; kTkBadData when it is larger.
[[nodiscard]] TkStatus ReadSmallFile(const std::filesystem::path& path, size_t limit,
                                     std::vector<uint8_t>& out);

inline constexpr size_t kStoreFileLimit = size_t{1} << 20;
