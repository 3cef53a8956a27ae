#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "crypto/status.h"

// Certificate stores: one folder per store name under a root, each certificate one PEM file named by its
// SHA-256 fingerprint, so adding the same certificate again replaces its copy.

// Where the stores live. Tests point `root` at a temporary folder.
struct CertStoreLocation {
    std::filesystem::path root;
};

// The folder of store `storeName` (a single path component under the root). kTkBadArgument for a name that is
// empty, "." or "..", or holds a "/" or a NUL; kTkNotReady without a root.
[[nodiscard]] TkStatus StoreFolderPath(const CertStoreLocation& location, std::u16string_view storeName,
                                       std::filesystem::path& out);

// $CARRYVAULT_CERTSTORES, else $XDG_DATA_HOME/carryvault/certstores, else
// ~/.local/share/carryvault/certstores; an empty root when none of these can be found.
[[nodiscard]] CertStoreLocation CertStoreLocationFromEnvironment();

// Decodes the DER certificate and writes it into store `storeName`, creating the store folder (mode 0700)
// when needed and replacing an existing copy. kTkBadData for a certificate that does not decode;
// kTkBadArgument for a store name that is empty, "." or "..", or holds a "/" or a NUL; kTkNotReady without a
// root; kTkAccessDenied when the store path is a link or a folder of another user; otherwise the failing
// call's status.
[[nodiscard]] TkStatus InstallCertificate(const CertStoreLocation& location, std::u16string_view storeName,
                                          const uint8_t* der, size_t derLength);

// Writes `data` as file `fileName` of store `storeName` (created private to the user when needed) through a
// temporary file renamed over it, so that a reader never sees a half-written file. kTkAccessDenied when the
// store path is a link or a folder of another user.
[[nodiscard]] TkStatus WriteStoreFile(const CertStoreLocation& location, std::u16string_view storeName,
                                      const std::string& fileName, const char* data, size_t length);

// Removes store `storeName` and everything in it; success when it does not exist.
[[nodiscard]] TkStatus RemoveCertStore(const CertStoreLocation& location, std::u16string_view storeName);
