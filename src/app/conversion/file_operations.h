#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/conversion/outcome.h"
#include "container/encrypted_container.h"
#include "container/file_classification.h"
#include "container/key_record.h"
#include "container/output_batch.h"
#include "container/progress.h"
#include "container/replacing_output.h"
#include "container/source_file.h"
#include "crypto/secret.h"
#include "crypto/status.h"

// The file operations the front ends run on one file each: describe it, encrypt it into a portable container
// or the native format, decrypt it, copy it. Every one opens its source the same way: the path's kind is
// decided before anything is opened (a link, device, FIFO or socket is refused), the lock comes first and the
// file is classified only under it, and an output never replaces a file unless the target allows it. Each
// reports what became of the file as an Outcome.

namespace app {

// The refusal of a path that is not a regular file, by what it is (a missing one: no such file); nothing for
// a regular file.
[[nodiscard]] Outcome RefusalFor(PathKind kind);

// "plain", "native (records: password,group)" with the kinds of its key records, "container (slots:
// password,certificate)" with the slots its header holds; a damaged file is refused with the rule it fails.
[[nodiscard]] Outcome DescribeFile(const std::string& path, std::string& description);

// The container name for a plain file ("a.txt" -> "a.txt.xml") and the plain name for a container
// ("a.txt.xml" -> "a.txt"; a name without ".xml" is kept).
[[nodiscard]] std::string ContainerNameFor(const std::string& path);
[[nodiscard]] std::string PlainNameFor(const std::string& path);

// The outputs of a walk wait in `batch` and take their places together (see OutputBatch). With batching, an
// operation that gets as far as its output returns success, and the file's final outcome reaches `done` once
// the batch has placed it (at once when the operation has no output to wait for); any other outcome is
// returned and never reaches `done`.
struct Batching {
    OutputBatch& batch;
    std::function<void(const Outcome&)> done;
};

// Adds the key slots to a container made for a plain file, once the file is known to be one that can be
// encrypted: kTkOk, or the status that ends the encryption with nothing written (kTkCancelled: the user gave
// no credentials; kTkRequestTooLarge: the recipients do not fit a container header).
using ContainerKeysStep = std::function<TkStatus(EncryptedContainer& container)>;

// Encryption keys are asked for only once the source is known to be a plain file that can be encrypted; a
// source returns nothing when none can be had (its caller tells the user why), and the file is then left as
// it is with a credentials failure (kTkCancelled).
using KeySetSource = std::function<const KeySet*()>;

// Encrypts the plain file `source` into a container at `target`, with the slots `keys` adds (none: a
// credentials failure, kTkNotReady). With `wipeSource` the plain file is then overwritten with zeros and
// removed; a source that cannot be written is then refused before anything is done.
[[nodiscard]] Outcome EncryptToContainer(const std::string& source, const OutputTarget& target,
                                         const ContainerKeysStep& keys, bool wipeSource,
                                         const PayloadProgress& progress = nullptr,
                                         const Batching* batching = nullptr);

// Encrypts the plain file `source` into the native format under a prepared key set, at `target` or, for an
// empty target path, in place: the encrypted file then replaces it under its name, and the plaintext's blocks
// are overwritten with zeros.
[[nodiscard]] Outcome EncryptToNative(const std::string& source, const OutputTarget& target,
                                      const KeySetSource& keySet, const PayloadProgress& progress = nullptr,
                                      const Batching* batching = nullptr);

// The protection of an encrypted file, recovered when it was opened, under which its changed plaintext is
// written back: whatever opened the file (its passwords, certificates and recovery records) opens the result,
// and nothing else does.
struct KeptProtection {
    FileKind kind = FileKind::kNative;  // kNative or kContainer
    SecretBytes key;                    // a native file's key-set key, or a container's file key
    std::vector<uint8_t> header;        // a native file's records document, or a container's header region
};

// Keeps the protection of the open native file `file`, whose key-set key is `keySetKey`.
[[nodiscard]] TkStatus KeepNativeProtection(const FileObject& file, const uint8_t keySetKey[32],
                                            KeptProtection& kept);
// Keeps the protection of an opened container whose file key is set.
[[nodiscard]] TkStatus KeepContainerProtection(const EncryptedContainer& container, KeptProtection& kept);

// Encrypts the plain file `source` at `target` in the format of the file `kept` was taken from, under its
// protection: a native file under its key-set key and records document (a fresh file key and nonce), a
// container under its header's slots and file key (a fresh iv). Asks for nothing.
[[nodiscard]] Outcome EncryptKeepingProtection(const std::string& source, const OutputTarget& target,
                                               const KeptProtection& kept,
                                               const PayloadProgress& progress = nullptr);

// Where the plaintext of a file of one kind goes: an empty target path converts in place (a plain file is
// then left as it is); with `removeSource` the encrypted file is removed once its plaintext is in place; with
// `batching` the plaintext waits in a walk's batch.
struct Placement {
    OutputTarget target;
    bool removeSource = false;
    const Batching* batching = nullptr;
};
using PlacementFor = std::function<Placement(FileKind kind)>;

// How a decryption gets at a file's key: the key-set key of an open native file (the caller tells the user
// why when there is none), and the whole decryption of an open container.
using NativeKeyStep =
    std::function<TkStatus(const FileObject& file, const std::string& path, uint8_t key[32])>;
using ContainerDecryption = std::function<Outcome(
    FileObject&& file, const std::string& path, const Placement& placement, const PayloadProgress& progress)>;
struct DecryptionSteps {
    NativeKeyStep nativeKey;
    ContainerDecryption container;
};

// Decrypts the native file or container `source` as `place` says for its kind; a plain file is copied to its
// target. `access` is the lock the source is held with: kConvert for conversions in place, kRead otherwise.
[[nodiscard]] Outcome DecryptFile(const std::string& source, SourceAccess access, const PlacementFor& place,
                                  const DecryptionSteps& steps, const PayloadProgress& progress = nullptr);

// Writes the plaintext of an open container whose file key is set, as `placement` says, and removes the
// container afterwards when it asks.
[[nodiscard]] Outcome WriteContainerPlaintext(EncryptedContainer& container, const Placement& placement,
                                              const PayloadProgress& progress = nullptr);

// Copies `source` to `target` unchanged, moved into place only when complete.
[[nodiscard]] Outcome CopyFile(const std::string& source, const OutputTarget& target);

}  // namespace app
