#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/outcome.h"
#include "certs/cert_descriptor.h"
#include "certs/cert_helper.h"
#include "container/file_classification.h"
#include "container/key_record.h"
#include "container/progress.h"
#include "container/replacing_output.h"
#include "container/source_file.h"
#include "crypto/status.h"
#include "policy/policy.h"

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

// The certificates a file is protected for: the user's chosen certificates and the policy's master
// certificate, found through `helper`.
struct Recipients {
    CAPIHelper* helper = nullptr;
    std::vector<CertDescriptor> chosen;
    std::optional<CertDescriptor> master;

    [[nodiscard]] bool empty() const { return chosen.empty() && !master; }
};

// The keys of a container: one password slot per password (none to three) and, for any recipients, the
// certificate slot.
struct ContainerKeys {
    std::vector<std::u16string_view> passwords;
    Recipients recipients;
};

// Encryption keys are asked for only once the source is known to be a plain file that can be encrypted; a
// source returns nothing when none can be had (its caller tells the user why), and the file is then left as
// it is with a credentials failure (kTkCancelled).
using ContainerKeysSource = std::function<const ContainerKeys*()>;
using KeySetSource = std::function<const KeySet*()>;

// Encrypts the plain file `source` into a container at `target`. With `wipeSource` the plain file is then
// overwritten with zeros and removed; a source that cannot be written is then refused before anything is
// done.
[[nodiscard]] Outcome EncryptToContainer(const std::string& source, const OutputTarget& target,
                                         const ContainerKeysSource& keys, bool wipeSource,
                                         const PayloadProgress& progress = nullptr);

// Prepares the key set of native files: a new key-set key with the password record when `password` is given,
// the certificate record for the chosen certificates, the master-certificate record for the master, and the
// group record when the policy enables the group key. kTkBadArgument when an envelope cannot be made,
// kTkNotReady when nothing protects the key, kTkRequestTooLarge when the records do not fit in a header.
[[nodiscard]] TkStatus PrepareNativeKeySet(KeySet& keySet, std::optional<std::u16string_view> password,
                                           const Recipients& recipients, const Policy& policy);

// Encrypts the plain file `source` into the native format under a prepared key set, at `target` or, for an
// empty target path, in place: the encrypted file then replaces it under its name, and the plaintext's blocks
// are overwritten with zeros.
[[nodiscard]] Outcome EncryptToNative(const std::string& source, const OutputTarget& target,
                                      const KeySetSource& keySet, const PayloadProgress& progress = nullptr);

// The credentials a decryption tries: the user's certificates when given, then a password, asked for through
// `password` only when the file has a password slot or record and no certificate opened it (nothing: none
// given).
struct DecryptionKeys {
    CAPIHelper* certificates = nullptr;
    std::function<std::optional<std::u16string_view>()> password;
};

// Where the plaintext of a file of one kind goes: an empty target path converts in place (a plain file is
// then left as it is); with `removeSource` the encrypted file is removed once its plaintext is in place.
struct Placement {
    OutputTarget target;
    bool removeSource = false;
};
using PlacementFor = std::function<Placement(FileKind kind)>;

// Decrypts the native file or container `source` as `place` says for its kind; a plain file is copied to its
// target. `access` is the lock the source is held with: kConvert for conversions in place, kRead otherwise.
[[nodiscard]] Outcome DecryptFile(const std::string& source, SourceAccess access, const PlacementFor& place,
                                  const DecryptionKeys& keys, const PayloadProgress& progress = nullptr);

// Copies `source` to `target` unchanged, moved into place only when complete.
[[nodiscard]] Outcome CopyFile(const std::string& source, const OutputTarget& target);

}  // namespace app
