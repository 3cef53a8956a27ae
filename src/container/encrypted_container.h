#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "container/container_header.h"
#include "container/file_object.h"
#include "container/progress.h"
#include "container/replacing_output.h"
#include "crypto/status.h"

// The container engine: turns one plaintext file into one portable container and back. A container has a
// fresh random 32-byte file key, a key check value and up to three password slots and one certificate slot in
// its header; the payload is the plaintext in 512-byte chunks, each AES-CBC encrypted from its own IV and the
// last one padded with zeros to whole blocks.
//
// Outputs are written under a temporary name beside the destination and moved into place only when complete.

struct EncryptedContainer {
    uint32_t refCount = 1;
    ContainerHeader header;
    FileObject file;  // the plaintext source when creating, the container when opening
    uint8_t fileKey[32] = {};
    size_t fileKeyLength = 0;  // 0 while no key is set
};

// A new container with one reference.
[[nodiscard]] TkStatus NewEncryptedContainer(EncryptedContainer** out);
void RetainContainer(EncryptedContainer* container);
// Drops a reference; the last one wipes the key, frees the header and closes the file.
void ReleaseContainer(EncryptedContainer* container);

// Prepares a container for the plaintext file at `sourcePath`: new key, check value, iv and header.
[[nodiscard]] TkStatus CreateContainer(EncryptedContainer& container, const std::string& sourcePath);
// Wraps the file key under `password` into a new password slot (at most three: kTkDuplicateItem).
[[nodiscard]] TkStatus AddPasswordSlot(EncryptedContainer& container, std::u16string_view password);
// Adds the certificate slot holding a certificate envelope of the file key.
[[nodiscard]] TkStatus AddCertificateSlot(EncryptedContainer& container, const uint8_t* envelope,
                                          size_t length);
// Gives a container prepared by CreateContainer the protection of an existing one, so that whatever opened
// that one opens this one: the existing header read from `headerRegion` (its key slots and check value; the
// new container's fresh iv replaces its own) and the existing file key `key` (16 or 32 bytes), which must
// match that header's check value (kTkBadData otherwise). On failure the container is not to be written.
[[nodiscard]] TkStatus AdoptProtection(EncryptedContainer& container,
                                       const std::vector<uint8_t>& headerRegion, const uint8_t* key,
                                       size_t keyLength);
// Writes the whole container at `target` (a path: a container never replaces its own plaintext). The source
// is `container.file`: used as it is when open (with the caller's lock), otherwise opened for the pass. The
// written header is read back and checked before the container takes its place. A finished output goes to
// `commit` when one is given (a batch), else it is committed at once.
[[nodiscard]] TkStatus EncryptPayload(EncryptedContainer& container, const OutputTarget& target,
                                      const PayloadProgress& progress = nullptr,
                                      const OutputCommit& commit = nullptr);

// Opens the header of the container at `path` (see ReadContainerHeader); any key is dropped first.
[[nodiscard]] TkStatus OpenContainerHeader(EncryptedContainer& container, const std::string& path,
                                           bool requireXmlExtension);
// Parses the header of the container the caller opened in `container.file`; any key is dropped first.
[[nodiscard]] TkStatus ReadOpenContainerHeader(EncryptedContainer& container);
// True when the file at `path` opens as a container.
[[nodiscard]] bool IsContainerFile(const std::string& path, bool requireXmlExtension);

// Recovers the file key from password slot 1, 2 or 3 (selector 1, 2 or 4), or from each in turn (selector
// 0: a wrong password is then kTkBadData however many slots there are).
[[nodiscard]] TkStatus TryPassword(EncryptedContainer& container, std::u16string_view password,
                                   uint32_t selector);
// Accepts `key` (16 or 32 bytes) as the file key when its check value matches: kTkBadData otherwise.
[[nodiscard]] TkStatus VerifyAndSetFileKey(EncryptedContainer& container, const uint8_t* key, size_t length);
// Writes the plaintext of an opened, keyed container at `target`, or in place of the container for an empty
// target path. A payload that is not whole blocks is kTkBadArgument; one whose last chunk does not end in
// the zero bytes the header's pad count gives (or that is missing while there is a pad count) is kTkBadData,
// the mark of a cut or changed container. Nothing is left at the destination on failure. `container.file` is
// used as it is when open, otherwise opened for the pass. `commit` as above.
[[nodiscard]] TkStatus DecryptPayload(EncryptedContainer& container, const OutputTarget& target,
                                      const PayloadProgress& progress = nullptr,
                                      const OutputCommit& commit = nullptr);
// Keeps a copy of a 16- or 32-byte key, wiping any earlier one.
[[nodiscard]] TkStatus SetFileKey(EncryptedContainer& container, const uint8_t* key, size_t length);
