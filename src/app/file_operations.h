#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "certs/cert_descriptor.h"
#include "certs/cert_helper.h"
#include "container/encrypted_container.h"
#include "container/key_record.h"
#include "crypto/status.h"
#include "policy/policy.h"

// The file operations the front ends run on one file each: describe it, encrypt it into a portable container,
// decrypt a container, copy a plain file, and wipe a plain file once it is safely encrypted. Each reports the
// status of its first failure and the step that failed, so that a front end can tell a wrong password from a
// damaged or unwritable file.

namespace app {

enum class Step {
    kSource,       // reading or recognising the input
    kCredentials,  // the password did not open the file
    kOutput,       // writing the result
};

struct Outcome {
    TkStatus status = kTkOk;
    Step step = Step::kSource;

    [[nodiscard]] bool ok() const { return status == kTkOk; }
};

// One line of text for the user about a failed outcome, such as "wrong password" or "the disk is full".
[[nodiscard]] std::string DescribeFailure(const Outcome& outcome);

// "plain", "native (records: password,group)" with the kinds of its key records, or "container (slots:
// password,certificate)" with the slots the header holds.
[[nodiscard]] Outcome DescribeFile(const std::string& path, std::string& description);

// True when the file at `path` opens as a portable container (whatever its name).
[[nodiscard]] bool IsContainer(const std::string& path);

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

// Encrypts `source` into a container at `destination` with one password slot per password (none to three)
// and, for any recipients, the certificate slot.
[[nodiscard]] Outcome EncryptToContainer(const std::string& source, const std::string& destination,
                                         const std::vector<std::u16string>& passwords,
                                         const Recipients& recipients = {},
                                         const PayloadProgress& progress = nullptr);

// Decrypts the container `source` with `password` (any of its password slots) into `destination`.
[[nodiscard]] Outcome DecryptContainer(const std::string& source, const std::string& destination,
                                       std::u16string_view password,
                                       const PayloadProgress& progress = nullptr);

// Prepares the key set of native files: a new key-set key with the password record when `password` is given,
// the certificate record for the chosen certificates, the master-certificate record for the master, and the
// group record when the policy enables the group key.
// kTkBadArgument when an envelope cannot be made, kTkNotReady when nothing protects the key.
[[nodiscard]] TkStatus PrepareNativeKeySet(KeySet& keySet, const std::u16string* password,
                                           const Recipients& recipients, const Policy& policy);

// Encrypts `source` into the native format under the prepared key set (its key-set key and records document),
// into `destination` or, when that is empty, in place.
[[nodiscard]] Outcome EncryptToNative(const std::string& source, const std::string& destination,
                                      const KeySet& keySet, const PayloadProgress& progress = nullptr);

// Decrypts the native file `source` with `password` (through its password records) into `destination` or,
// when that is empty, in place.
[[nodiscard]] Outcome DecryptNative(const std::string& source, const std::string& destination,
                                    std::u16string_view password, const PayloadProgress& progress = nullptr);

// The same two decryptions with the user's certificates: the container's certificate slot, or the native
// file's certificate records, opened with the personal store. A file that no certificate opens fails at the
// credentials step.
[[nodiscard]] Outcome DecryptContainer(const std::string& source, const std::string& destination,
                                       CAPIHelper& certificates, const PayloadProgress& progress = nullptr);
[[nodiscard]] Outcome DecryptNative(const std::string& source, const std::string& destination,
                                    CAPIHelper& certificates, const PayloadProgress& progress = nullptr);

// Copies `source` to `destination` unchanged, replacing it only when complete.
[[nodiscard]] Outcome CopyFile(const std::string& source, const std::string& destination);

// Overwrites the file with zeros, flushes it to the device and deletes it.
[[nodiscard]] Outcome WipeFile(const std::string& path);

}  // namespace app
