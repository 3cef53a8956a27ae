/*
 * Provides file-level operations: describing a file, encrypting to and decrypting from containers
 * and native files, copying and wiping. Each operation returns an Outcome whose step says where it
 * failed, through the local Failed, which turns kTkOk into a plain success. A container lives in a
 * ContainerHandle for one call. Native files go through a KeySet, either read from the header by
 * ReadNativeRecords or built by PrepareNativeKeySet, which must run before EncryptToNative.
 * Decryption shares one outline (read, recover the key, write), and a callback supplies the key
 * from a password or a certificate store.
 */
#include "app/file_operations.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <vector>

#include "certs/certificate_keys.h"
#include "encoding/encodings.h"
#include "container/native_conversion.h"
#include "container/native_file.h"
#include "container/replacing_output.h"
#include "crypto/wipe.h"
#include "policy/group_record.h"
#include "policy/password_key_set.h"
#include "policy/user_name.h"

namespace app {
namespace {

// A 1 MiB block shared by the copy and wipe loops; each buffer takes this much memory whatever the
// file's size.
constexpr size_t kCopyBlock = size_t{1} << 20;

// Holds one reference to a new container for the length of an operation.
class ContainerHandle {
  public:
    // A failed creation is kept in status_ rather than thrown; callers check status() before
    // operator*, which assumes a created container.
    ContainerHandle() { status_ = NewEncryptedContainer(&container_); }
    // The release runs on every return path, including early failures.
    ~ContainerHandle() { ReleaseContainer(container_); }
    // Copying is deleted so that the one reference is released exactly once.
    ContainerHandle(const ContainerHandle&) = delete;
    ContainerHandle& operator=(const ContainerHandle&) = delete;

    [[nodiscard]] TkStatus status() const { return status_; }
    EncryptedContainer& operator*() const { return *container_; }

  private:
    EncryptedContainer* container_ = nullptr;
    TkStatus status_;
};

Outcome Failed(TkStatus status, Step step) {
    // A success always takes the same form. For example, Failed(kTkOk, Step::kOutput) gives
    // {kTkOk, kSource}.
    return {status, status == kTkOk ? Step::kSource : step};
}

bool EndsWithXml(const std::string& path) {
    // The path needs more than the four suffix characters, so ".xml" alone does not count. Case is
    // folded, so "A.XML" matches.
    if (path.size() <= 4) return false;
    std::string tail = path.substr(path.size() - 4);
    std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return std::tolower(c); });
    return tail == ".xml";
}

// Whether `source` opens for reading: the engines report source and output failures alike, so a source that
// opens is not the one that failed.
TkStatus CheckReadable(const std::string& source) {
    // The file object is opened and dropped at once; only the open status matters.
    FileObject file;
    return FileOpenForReading(file, source);
}

// The records of a native file's header. `native` tells whether the file has a native header at all, so that
// a native file with unreadable records is not mistaken for a plain one.
TkStatus ReadNativeRecords(const std::string& path, KeySet& keySet, bool& native) {
    // The flag is cleared first, so every failure before a header is found reads as not native.
    native = false;
    std::vector<uint8_t> document;
    TkStatus status = ReadNativeHeaderOf(path, nullptr, &document);
    if (status != kTkOk) return status;
    native = true;
    status = ParseKeySet(keySet, document.data(), document.size());
    // Any parse failure is reported as kTkBadData, so callers see a damaged native file rather
    // than the parser's own code.
    return status == kTkOk ? kTkOk : kTkBadData;
}

// "password,group": the kinds of the records, in their order.
std::string RecordKinds(const KeyRecordList& list) {
    std::string kinds;
    for (size_t i = 0; i < list.Size(); ++i) {
        const uint8_t type = list.At(i)->typeFlags;
        if (!kinds.empty()) kinds += ',';
        // Group records get their own word; every other kind uses KeyTypeText.
        kinds += type == kKeyTypeGroup ? "group" : std::string(KeyTypeText(type));
    }
    return kinds;
}

// The UTF-8 form of a password, wiped when it goes out of scope.
class Utf8Password {
  public:
    // The password is copied into owned strings, which gives a terminated buffer for the
    // conversion and copies this object can wipe.
    explicit Utf8Password(std::u16string_view password) : utf16_(password) {
        status_ = Utf16ToUtf8(utf16_.c_str(), utf8_);
    }
    ~Utf8Password() {
        // Both copies are wiped before the strings free their memory.
        SecureWipe(utf16_.data(), utf16_.size() * sizeof(char16_t));
        SecureWipe(utf8_.data(), utf8_.size());
    }
    Utf8Password(const Utf8Password&) = delete;
    Utf8Password& operator=(const Utf8Password&) = delete;

    [[nodiscard]] TkStatus status() const { return status_; }
    [[nodiscard]] const char* c_str() const { return utf8_.c_str(); }

  private:
    std::u16string utf16_;
    std::string utf8_;
    TkStatus status_;
};

// Recovers the key-set key from the first password record `password` opens.
TkStatus OpenWithPassword(const KeyRecordList& records, std::u16string_view password, uint8_t key[32]) {
    KeyRecordListRef passwordRecords;
    // Only password records are selected; the empty strings set no further filter.
    TkStatus status = SelectKeyRecords(records, kKeyTypePassword, u"", u"", u"", passwordRecords);
    if (status != kTkOk) return status;
    const Utf8Password utf8(password);
    // A failed conversion ends the call before any record is tried.
    if (utf8.status() != kTkOk) return utf8.status();
    // Records are tried in order. If none opens, the last try's status is returned; for example,
    // two rejecting records give the second one's status.
    for (size_t i = 0; i < passwordRecords->Size(); ++i) {
        status = OpenPasswordRecord(*passwordRecords->At(i), utf8.c_str(), key);
        if (status == kTkOk) break;
    }
    return status;
}

// Opens the container's header, recovers its key with `openKey` and writes the plaintext.
Outcome DecryptContainerWith(const std::string& source, const std::string& destination,
                             const std::function<TkStatus(EncryptedContainer&)>& openKey,
                             const PayloadProgress& progress) {
    ContainerHandle container;
    TkStatus status = container.status();
    if (status == kTkOk) status = OpenContainerHeader(*container, source, false);
    if (status != kTkOk) return Failed(status, Step::kSource);
    status = openKey(*container);
    // Any status from openKey other than kTkOk counts as a credentials failure, whatever its
    // cause.
    if (status != kTkOk) return Failed(status, Step::kCredentials);
    return Failed(DecryptPayload(*container, destination, progress), Step::kOutput);
}

// Reads the native file's records, recovers the key-set key with `openKey` and writes the plaintext.
Outcome DecryptNativeWith(const std::string& source, const std::string& destination,
                          const std::function<TkStatus(const KeyRecordList&, uint8_t*)>& openKey,
                          const PayloadProgress& progress) {
    KeySet records;
    bool native = false;
    TkStatus status = ReadNativeRecords(source, records, native);
    if (status != kTkOk) return Failed(status, Step::kSource);
    // openKey writes straight into the KeySet's key buffer, which DecryptNativeFile then reads
    // through records.Key().
    status = openKey(*records.List(), records.MutableKey());
    if (status != kTkOk) return Failed(status, Step::kCredentials);
    return Failed(DecryptNativeFile(source, records.Key(), destination, progress), Step::kOutput);
}

}  // namespace

// A certificate-helper failure is reported first, whatever the step. At the credentials step,
// kTkNoSuchItem means no record and kTkBadData means a wrong password; every other status there is
// a generic failure.
std::string DescribeFailure(const Outcome& outcome) {
    if (outcome.status == kCertHelperFailure) return "a certificate envelope could not be made";
    if (outcome.step == Step::kCredentials) {
        if (outcome.status == kTkNoSuchItem) return "the file holds no password record";
        return outcome.status == kTkBadData ? "wrong password" : "the password could not be tried";
    }
    switch (outcome.status) {
        case kTkNoSuchFile:
            return "no such file";
        case kTkOpenFailed:
            // The same status reads differently by step: creating the output versus opening the
            // source.
            return outcome.step == Step::kOutput ? "cannot create the output file" : "cannot open the file";
        case kTkModeDenied:
        case kTkAccessDenied:
            return outcome.step == Step::kOutput
                       ? "permission denied writing the output (read-only file or folder)"
                       : "permission denied";
        case kTkAlreadySet:
        case kTkFileBusy:
            return "the file is in use by another program";
        case kTkDiskFull:
            return "the disk is full";
        case kTkBadFileRequest:
            return "is a folder";
        case kTkNoMemory:
            return "out of memory";
        case kTkBadData:
        case kTkBadArgument:
            // At the source step this means the header did not parse. At the output step it is put
            // down to a payload cut short; credential failures never get here.
            return outcome.step == Step::kSource ? "not a valid container, or a damaged one"
                                                 : "the container is damaged (its payload is cut short)";
        case kTkNoInput:
            return "the file name is not valid UTF-8";
        case kTkFileIoFailed:
            return "read or write error";
        default: {
            // An unlisted status shows its name when TkStatusName has one, else its number.
            const char* name = TkStatusName(outcome.status);
            return std::string("failed (") + (name != nullptr ? name : std::to_string(outcome.status)) + ")";
        }
    }
}

// The checks run in order: a folder, then a native header, then a container header, and anything
// else is plain. The container handle is made first, so a failure to create it ends the call
// before the path is probed.
Outcome DescribeFile(const std::string& path, std::string& description) {
    ContainerHandle container;
    if (container.status() != kTkOk) return Failed(container.status(), Step::kSource);
    FileObject probe;
    TkStatus status = FileSetPath(probe, path, kFileProbe);
    // A folder becomes kTkBadFileRequest, so DescribeFailure reads "is a folder".
    if (status == kTkOk && (probe.flags & kFileKindDirectory) != 0) status = kTkBadFileRequest;
    if (status != kTkOk) return Failed(status, Step::kSource);
    KeySet records;
    bool native = false;
    status = ReadNativeRecords(path, records, native);
    // A file with the native header but unreadable records is reported as a failure, never as
    // plain.
    if (native) {
        if (status != kTkOk) return Failed(status, Step::kSource);
        description = "native (records: " + RecordKinds(*records.List()) + ")";
        return {};
    }
    // With native false, kTkBadData from the header read means there is no native header. Any
    // other status, such as a read error, ends the call.
    if (status != kTkBadData) return Failed(status, Step::kSource);
    // Anything that reads but does not parse as a container header is a plain file.
    status = OpenContainerHeader(*container, path, false);
    // For example, an ordinary text file that fails both header checks is described as "plain".
    if (status == kTkBadData || status == kTkBadArgument) {
        description = "plain";
        return {};
    }
    if (status != kTkOk) return Failed(status, Step::kSource);
    const uint32_t mask = GetKeySlotMask((*container).header);
    std::string slots;
    // All three password slots print "password". For example, password slots one and two plus a
    // certificate give "container (slots: password,password,certificate)", and an empty mask gives
    // "container (slots: )".
    const std::pair<uint32_t, const char*> kinds[] = {{kSlotPassword1, "password"},
                                                      {kSlotPassword2, "password"},
                                                      {kSlotPassword3, "password"},
                                                      {kSlotCertificate, "certificate"},
                                                      {kSlotUpc, "upc"}};
    for (const auto& [bit, kind] : kinds) {
        if ((mask & bit) == 0) continue;
        if (!slots.empty()) slots += ',';
        slots += kind;
    }
    description = "container (slots: " + slots + ")";
    return {};
}

bool IsContainer(const std::string& path) {
    return IsContainerFile(path, false);
}

// For example, "a.txt" becomes "a.txt.xml", and PlainNameFor turns it back into "a.txt".
std::string ContainerNameFor(const std::string& path) {
    return path + ".xml";
}

std::string PlainNameFor(const std::string& path) {
    return EndsWithXml(path) ? path.substr(0, path.size() - 4) : path;
}

// Password slots are added in the given order, and a failure there or in creating the container is
// a source failure. The certificate slot holds the chosen certificates with the master last. The
// source is checked right before the payload, so a failure while writing the payload is reported
// as an output failure.
Outcome EncryptToContainer(const std::string& source, const std::string& destination,
                           const std::vector<std::u16string>& passwords, const Recipients& recipients,
                           const PayloadProgress& progress) {
    ContainerHandle container;
    TkStatus status = container.status();
    if (status == kTkOk) status = CreateContainer(*container, source);
    for (const auto& password : passwords) {
        // Once a slot fails, the remaining passwords are skipped and that status is kept.
        if (status == kTkOk) status = AddPasswordSlot(*container, password);
    }
    if (status != kTkOk) return Failed(status, Step::kSource);
    if (!recipients.empty()) {
        std::vector<CertDescriptor> all = recipients.chosen;
        if (recipients.master) all.push_back(*recipients.master);
        // Without a helper, the recipients give kTkNotReady as a credentials failure.
        status = recipients.helper != nullptr
                     ? AddContainerCertificateSlot(*recipients.helper, *container, all)
                     : kTkNotReady;
        if (status != kTkOk) return Failed(status, Step::kCredentials);
    }
    status = CheckReadable(source);
    if (status != kTkOk) return Failed(status, Step::kSource);
    return Failed(EncryptPayload(*container, destination, progress), Step::kOutput);
}

Outcome DecryptContainer(const std::string& source, const std::string& destination,
                         std::u16string_view password, const PayloadProgress& progress) {
    return DecryptContainerWith(
        source, destination,
        [&](EncryptedContainer& container) { return TryPassword(container, password, 0); }, progress);
}

Outcome DecryptContainer(const std::string& source, const std::string& destination, CAPIHelper& certificates,
                         const PayloadProgress& progress) {
    return DecryptContainerWith(
        source, destination,
        [&](EncryptedContainer& container) { return OpenContainerCertificateSlot(certificates, container); },
        progress);
}

// Makes a new key and replaces the record list, even when key creation failed, so no earlier list
// survives. It then adds an optional password record, one certificate record for the chosen
// certificates and one for the master (each only when non-empty), and the group record. Last, it
// serializes the set into the document that EncryptToNative writes. The status passes from step to
// step, so the first failure skips the rest.
TkStatus PrepareNativeKeySet(KeySet& keySet, const std::u16string* password, const Recipients& recipients,
                             const Policy& policy) {
    TkStatus status = keySet.NewKeySetKey();
    keySet.SetList(std::make_shared<KeyRecordList>());
    if (status == kTkOk && password != nullptr) {
        const Utf8Password utf8(*password);
        KeyRecordRef record;
        status = utf8.status();
        if (status == kTkOk)
            status = MakePasswordRecord(utf8.c_str(), keySet.Key(), CurrentUserName(), record);
        if (status == kTkOk) status = keySet.GetList()->Add(std::move(record));
    }
    const std::pair<std::u16string_view, std::vector<CertDescriptor>> records[] = {
        {kCertificateRecordIdentifier, recipients.chosen},
        {kMasterCertificateRecordIdentifier, recipients.master
                                                 ? std::vector<CertDescriptor>{*recipients.master}
                                                 : std::vector<CertDescriptor>{}}};
    for (const auto& [identifier, certificates] : records) {
        if (status != kTkOk || certificates.empty()) continue;
        KeyRecordRef record;
        status = recipients.helper != nullptr
                     ? MakeCertificateRecord(*recipients.helper, identifier, keySet.Key(), certificates,
                                             CurrentUserName(), record)
                     : kTkNotReady;
        if (status == kTkOk) status = keySet.GetList()->Add(record);
    }
    // A group key that does not import ends the preparation: no file is written without its recovery record.
    if (status == kTkOk) status = AddGroupRecord(policy, keySet, std::make_shared<KeyRecord>());
    // If nothing above added a record, the set would protect nothing, so it is refused with
    // kTkNotReady.
    if (status == kTkOk && keySet.GetList()->Size() == 0) status = kTkNotReady;
    if (status == kTkOk) status = SerializeKeySet(keySet);
    return status;
}

Outcome EncryptToNative(const std::string& source, const std::string& destination, const KeySet& keySet,
                        const PayloadProgress& progress) {
    // Precondition: keySet comes from a successful PrepareNativeKeySet; the source is checked
    // before any output is started.
    const TkStatus status = CheckReadable(source);
    if (status != kTkOk) return Failed(status, Step::kSource);
    return Failed(EncryptNativeFile(source, keySet.Key(), keySet.Document(), destination, progress),
                  Step::kOutput);
}

Outcome DecryptNative(const std::string& source, const std::string& destination, std::u16string_view password,
                      const PayloadProgress& progress) {
    return DecryptNativeWith(
        source, destination,
        [&](const KeyRecordList& records, uint8_t key[32]) {
            return OpenWithPassword(records, password, key);
        },
        progress);
}

Outcome DecryptNative(const std::string& source, const std::string& destination, CAPIHelper& certificates,
                      const PayloadProgress& progress) {
    return DecryptNativeWith(
        source, destination,
        [&](const KeyRecordList& records, uint8_t key[32]) {
            return OpenCertificateRecords(certificates, records, key);
        },
        progress);
}

// Read failures are source failures, while failures of Begin, a write or Commit are output
// failures. The output is committed only when every block was written. An empty source skips the
// loop and commits an empty output.
Outcome CopyFile(const std::string& source, const std::string& destination) {
    FileObject input;
    TkStatus status = FileOpenForReading(input, source);
    uint64_t size = 0;
    if (status == kTkOk) status = FileGetSize(input, &size);
    if (status != kTkOk) return Failed(status, Step::kSource);
    ReplacingOutput output;
    status = output.Begin(destination);
    std::vector<uint8_t> buffer(kCopyBlock);
    // For example, a 2.5 MiB source is copied as blocks of 1, 1 and 0.5 MiB. The offset still
    // grows by a whole buffer after the short last block, which ends the loop.
    for (uint64_t offset = 0; status == kTkOk && offset < size; offset += buffer.size()) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(size - offset, buffer.size()));
        status = FileRead(input, buffer.data(), n, offset);
        if (status != kTkOk) return Failed(status, Step::kSource);
        status = FileWrite(output.file(), buffer.data(), n, offset);
    }
    if (status == kTkOk) status = output.Commit();
    return Failed(status, Step::kOutput);
}

// Opens the file exclusively for writing, overwrites it with zeros block by block, closes it, then
// deletes it. Every failure is reported at the source step. A zero-length file is just closed and
// deleted.
Outcome WipeFile(const std::string& path) {
    FileObject file;
    TkStatus status = FileSetPath(file, path, kFileKindFile);
    if (status == kTkOk) status = FileOpen(file, kFileWrite | kFileExclusive);
    uint64_t size = 0;
    if (status == kTkOk) status = FileGetSize(file, &size);
    const std::vector<uint8_t> zeros(kCopyBlock, 0);
    for (uint64_t offset = 0; status == kTkOk && offset < size; offset += zeros.size()) {
        status = FileWrite(file, zeros.data(),
                           static_cast<size_t>(std::min<uint64_t>(size - offset, zeros.size())), offset);
    }
    if (status == kTkOk) status = FileClose(file, false);  // flushes the zeros to the device
    // The file is deleted only after the zeros reached the device, so a failed write or flush
    // leaves it in place.
    if (status == kTkOk) status = FileDelete(file);
    return Failed(status, Step::kSource);
}

}  // namespace app
