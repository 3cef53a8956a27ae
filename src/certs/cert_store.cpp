/*
 * Keeps certificate stores as folders under a root, one per store name. StoreFolderPath turns a
 * store name into a single path component under the root, and every public function here calls it
 * first. InstallCertificate decodes the DER, re-encodes it as PEM and passes it to WriteStoreFile
 * under a name built from its SHA-256 fingerprint. WriteStoreFile creates the root, makes the
 * store folder private to the user and replaces the target through a temporary file. System call
 * failures become TkStatus values through errno.
 */
#include "certs/cert_store.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <memory>
#include <string>
#include <system_error>

#include "certs/openssl_handles.h"
#include "encoding/encodings.h"
#include "host/host_paths.h"

namespace {

namespace fs = std::filesystem;

// Only the generic and system categories carry errno numbers; any other category maps to
// kTkFileIoFailed.
TkStatus FromErrorCode(const std::error_code& error) {
    return error.category() == std::generic_category() || error.category() == std::system_category()
               ? TkStatusFromErrno(error.value())
               : kTkFileIoFailed;
}

// Creates `folder` private to the user, or accepts it when it already is a real folder of this user.
TkStatus MakePrivateFolder(const fs::path& folder) {
    if (mkdir(folder.c_str(), 0700) == 0) return kTkOk;
    if (errno != EEXIST) return TkStatusFromErrno(errno);
    struct stat info {};
    // lstat does not follow links, so a link at the store path fails S_ISDIR and is refused rather
    // than written through.
    if (lstat(folder.c_str(), &info) != 0) return TkStatusFromErrno(errno);
    if (!S_ISDIR(info.st_mode) || info.st_uid != geteuid()) return kTkAccessDenied;
    return kTkOk;
}

// Writes `data` to a temporary file in `folder` and renames it over `target`, so that a reader never sees a
// half-written certificate.
TkStatus WriteFileAtomically(const fs::path& folder, const fs::path& target, const char* data,
                             size_t length) {
    // mkstemp fills in the X's in place, so the name must be a writable string. Creating the file
    // in the target's own folder keeps the rename on one file system, where it replaces the target
    // in one step.
    std::string temporary = (folder / ".install-XXXXXX").string();
    const int fd = mkstemp(temporary.data());
    if (fd < 0) return TkStatusFromErrno(errno);
    TkStatus status = kTkOk;
    // Loops over partial writes and retries on EINTR. A write of zero bytes counts as a failure,
    // so the loop cannot spin.
    for (size_t done = 0; done < length && status == kTkOk;) {
        const ssize_t written = write(fd, data + done, length - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0)
            status = written < 0 ? TkStatusFromErrno(errno) : kTkFileIoFailed;
        else
            done += static_cast<size_t>(written);
    }
    if (status == kTkOk && fsync(fd) != 0) status = TkStatusFromErrno(errno);
    // A close failure is reported only when nothing failed earlier, so the first failure's status
    // is the one returned.
    if (close(fd) != 0 && status == kTkOk) status = TkStatusFromErrno(errno);
    if (status == kTkOk && rename(temporary.c_str(), target.c_str()) != 0) status = TkStatusFromErrno(errno);
    // On any failure the temporary file is removed and the target is left as it was.
    if (status != kTkOk) unlink(temporary.c_str());
    return status;
}

}  // namespace

// The store name comes from a policy record, which is outside input: it must not reach outside the root.
TkStatus StoreFolderPath(const CertStoreLocation& location, std::u16string_view storeName, fs::path& out) {
    if (location.root.empty()) return kTkNotReady;
    const std::u16string name(storeName);
    // An embedded NUL is refused before conversion because the name is passed as a C string, which
    // would cut off everything after it.
    if (name.empty() || name.find(u'\0') != std::u16string::npos) return kTkBadArgument;
    std::string utf8;
    const TkStatus status = Utf16ToUtf8(name.c_str(), utf8);
    if (status != kTkOk) return status;
    // A lone surrogate ends the conversion early; a name that does not survive it whole is refused.
    if (utf8.empty() || utf8 == "." || utf8 == ".." || utf8.find('/') != std::string::npos)
        return kTkBadArgument;
    // Example: root /data/stores and name u"MY" give /data/stores/MY.
    out = location.root / utf8;
    return kTkOk;
}

CertStoreLocation CertStoreLocationFromEnvironment() {
    return {fs::path(DefaultHostPaths().cert_stores)};
}

TkStatus InstallCertificate(const CertStoreLocation& location, std::u16string_view storeName,
                            const uint8_t* der, size_t derLength) {
    fs::path folder;
    if (const TkStatus status = StoreFolderPath(location, storeName, folder); status != kTkOk) return status;
    // d2i_X509 takes a long length, hence the LONG_MAX bound.
    if (der == nullptr || derLength == 0 || derLength > LONG_MAX) return kTkBadData;
    const unsigned char* cursor = der;
    ossl::X509Ptr certificate(d2i_X509(nullptr, &cursor, static_cast<long>(derLength)));
    // Bytes after the certificate would mean the field holds something else.
    if (!certificate || cursor != der + derLength) return kTkBadData;

    // The fingerprint text names the file, so the same certificate always lands on the same file
    // and a second install replaces it. The PEM written comes from the decoded certificate, not
    // from the caller's bytes.
    unsigned char fingerprint[EVP_MAX_MD_SIZE];
    unsigned int fingerprintLength = 0;
    if (X509_digest(certificate.get(), EVP_sha256(), fingerprint, &fingerprintLength) != 1) return kTkBadData;
    ossl::BioPtr pem(BIO_new(BIO_s_mem()));
    if (!pem || PEM_write_bio_X509(pem.get(), certificate.get()) != 1) return kTkNoMemory;
    char* pemData = nullptr;
    const long pemLength = BIO_get_mem_data(pem.get(), &pemData);
    if (pemLength <= 0) return kTkNoMemory;

    return WriteStoreFile(location, storeName, HexBytes(fingerprint, fingerprintLength) + ".pem", pemData,
                          static_cast<size_t>(pemLength));
}

TkStatus WriteStoreFile(const CertStoreLocation& location, std::u16string_view storeName,
                        const std::string& fileName, const char* data, size_t length) {
    fs::path folder;
    TkStatus status = StoreFolderPath(location, storeName, folder);
    if (status != kTkOk) return status;
    std::error_code error;
    // Missing parents of the root are created with default permissions; only the store folder
    // itself is made private.
    fs::create_directories(location.root, error);
    if (error) return FromErrorCode(error);
    status = MakePrivateFolder(folder);
    if (status != kTkOk) return status;
    return WriteFileAtomically(folder, folder / fileName, data, length);
}

TkStatus RemoveCertStore(const CertStoreLocation& location, std::u16string_view storeName) {
    fs::path folder;
    const TkStatus status = StoreFolderPath(location, storeName, folder);
    if (status != kTkOk) return status;
    std::error_code error;
    // remove_all reports no error for a path that does not exist, so removing a missing store
    // succeeds.
    fs::remove_all(folder, error);
    return error ? FromErrorCode(error) : kTkOk;
}
