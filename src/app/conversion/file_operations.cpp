#include "app/conversion/file_operations.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <vector>

#include "app/conversion/container_handle.h"
#include "container/container_header.h"
#include "container/encrypted_container.h"
#include "container/native_conversion.h"
#include "container/native_file.h"
#include "crypto/secret.h"
#include "encoding/encodings.h"

namespace app {
namespace {

constexpr size_t kCopyBlock = size_t{1} << 20;

}  // namespace

Outcome RefusalFor(PathKind kind) {
    switch (kind) {
        case PathKind::kMissing:
            return Failed(kTkNoSuchFile, Step::kSource);
        case PathKind::kSymbolicLink:
            return Refused(Problem::kSymbolicLink);
        case PathKind::kFolder:
            return Refused(Problem::kFolder);
        case PathKind::kFifo:
            return Refused(Problem::kFifo);
        case PathKind::kSocket:
            return Refused(Problem::kSocket);
        case PathKind::kDevice:
            return Refused(Problem::kDevice);
        case PathKind::kRegularFile:
            break;
    }
    return {};
}

namespace {

// Opens `path` as an operation's source and classifies it once the lock is held.
Outcome OpenSource(FileObject& file, const std::string& path, SourceAccess access,
                   FileClassification& found) {
    TkStatus status = OpenSourceFile(file, path, access);
    // Not a regular file: say what it is.
    PathKind kind = PathKind::kMissing;
    if (status == kTkBadFileRequest && InspectPath(path, kind) == kTkOk && kind != PathKind::kRegularFile)
        return RefusalFor(kind);
    if (status == kTkOk) status = ClassifyFile(file, found);
    return Failed(status, Step::kSource);
}

// The damaged kinds refuse every operation but a description of them.
Outcome DamageOf(const FileClassification& found) {
    if (found.kind == FileKind::kDamagedNative) return Refused(Problem::kDamagedNative, found.fault);
    if (found.kind == FileKind::kDamagedContainer) return Refused(Problem::kDamagedContainer, found.fault);
    return {};
}

// A file to be encrypted must be plain, and its only name: with another, the plaintext would stay readable
// there.
Outcome CheckEncryptable(const FileObject& file, const FileClassification& found) {
    if (found.kind != FileKind::kPlain) return Refused(Problem::kAlreadyEncrypted);
    const unsigned long names = LinkCountOf(file);
    if (names > 1) return Refused(Problem::kHardLinks, std::to_string(names));
    return {};
}

// A conversion in place keeps the owner: that takes being the owner or the administrator.
Outcome CheckOwnerKept(const FileObject& file) {
    struct stat info {};
    if (fstat(file.descriptor, &info) != 0) return Failed(TkStatusFromErrno(errno), Step::kSource);
    return info.st_uid == geteuid() || geteuid() == 0 ? Outcome{} : Refused(Problem::kForeignOwner);
}

// Refuses an output that is the source itself, a link, folder or special file, or (unless the target allows
// it) an existing file, before any work is done.
Outcome CheckOutput(const FileObject& source, const OutputTarget& target) {
    if (target.path.empty()) return CheckOwnerKept(source);
    struct stat output {
    }, input{};
    if (lstat(target.path.c_str(), &output) != 0)
        return {};  // nothing there (other failures show when writing)
    if (fstat(source.descriptor, &input) == 0 && IsSameFile(input, output))
        return Refused(Problem::kOutputIsSource, {}, target.path);
    if (!S_ISREG(output.st_mode)) return Refused(Problem::kOutputNotRegular, {}, target.path);
    if (!target.replaceExisting) return Refused(Problem::kOutputExists, {}, target.path);
    return {};
}

// The outcome of writing an output: a file that appeared at the destination meanwhile is refused as one that
// was there before.
Outcome OutputOutcome(TkStatus status, const OutputTarget& target) {
    const std::string& path = target.path;
    if (status == kTkDuplicateItem && !path.empty()) return Refused(Problem::kOutputExists, {}, path);
    if (status == kTkBadFileRequest && !path.empty()) return Refused(Problem::kOutputNotRegular, {}, path);
    return Failed(status, Step::kOutput, path);
}

// How the finished output of `source` is committed: at once without batching; else it waits in the batch,
// which then does what `after` asks with the source and tells the file's outcome (a failure of `after` as
// `afterProblem`).
OutputCommit CommitFor(const Batching* batching, const FileObject& source, const OutputTarget& target,
                       SourceAfter after, Problem afterProblem) {
    if (batching == nullptr) return nullptr;
    return [&batch = batching->batch, done = batching->done, &source, target, after, afterProblem](
               ReplacingOutput& output, const OutputCheck& check) {
        return batch.Add(output, check, source, after,
                         [done, target, afterProblem](TkStatus placed, TkStatus then) {
                             Outcome outcome = OutputOutcome(placed, target);
                             if (outcome.ok() && then != kTkOk) outcome = DoneBut(afterProblem, then);
                             if (done) done(outcome);
                         });
    };
}

// "password,group": the kinds of the records, in their order.
std::string RecordKinds(const KeyRecordList& list) {
    std::string kinds;
    for (size_t i = 0; i < list.Size(); ++i) {
        const uint8_t type = list.At(i)->typeFlags;
        if (!kinds.empty()) kinds += ',';
        kinds += type == kKeyTypeGroup ? "group" : std::string(KeyTypeText(type));
    }
    return kinds;
}

// "password,certificate": the slots of a container header, in slot order.
std::string SlotKinds(const ContainerHeader& header) {
    const uint32_t mask = GetKeySlotMask(header);
    std::string slots;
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
    return slots;
}

// The records of the open native file's header.
TkStatus ReadRecords(const FileObject& file, KeySet& records) {
    std::vector<uint8_t> document;
    TkStatus status = ReadNativeHeader(file, nullptr, &document);
    if (status == kTkOk) status = ParseKeySet(records, document.data(), document.size());
    return status;
}

// Copies the open `source` to `target`.
Outcome CopyOpenFile(const FileObject& source, const OutputTarget& target,
                     const Batching* batching = nullptr) {
    Outcome outcome = CheckOutput(source, target);
    if (!outcome.ok()) return outcome;
    uint64_t size = 0;
    TkStatus status = FileGetSize(source, &size);
    if (status != kTkOk) return Failed(status, Step::kSource);
    ReplacingOutput output;
    status = output.Begin(source, target, OutputBits::kSourceLessUmask);  // a copy, as cp makes it
    SecretBytes buffer(static_cast<size_t>(std::min<uint64_t>(std::max<uint64_t>(size, 1), kCopyBlock)));
    for (uint64_t offset = 0; status == kTkOk && offset < size; offset += buffer.size()) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(size - offset, buffer.size()));
        status = FileRead(source, buffer.data(), n, offset);
        if (status != kTkOk) return Failed(status, Step::kSource);
        status = FileWrite(output.file(), buffer.data(), n, offset);
    }
    if (status == kTkOk)
        status = CommitOutput(output, nullptr,
                              CommitFor(batching, source, target, SourceAfter::kKeep, Problem::kNone));
    return OutputOutcome(status, target);
}

Outcome DecryptNative(FileObject& file, const std::string& path, const Placement& placement,
                      const NativeKeyStep& nativeKey, const PayloadProgress& progress) {
    SecretBytes key;
    if (!ResizeSecret(key, 32)) return Failed(kTkNoMemory, Step::kSource);
    TkStatus status = nativeKey ? nativeKey(file, path, key.data()) : kTkUnavailable;
    if (status == kTkRequestTooLarge) return Refused(Problem::kTooManyRounds);
    if (status == kTkBadArgument) return Refused(Problem::kDamagedNative, "its key records cannot be read");
    if (status != kTkOk) return Failed(status, Step::kCredentials);
    Outcome outcome = CheckOutput(file, placement.target);
    if (!outcome.ok()) return outcome;
    status = DecryptNativeFile(
        file, key.data(), placement.target, progress,
        CommitFor(placement.batching, file, placement.target, SourceAfter::kKeep, Problem::kNone));
    // The key opened a record, so a last sector without a valid padding is damage, not a wrong key.
    if (status == kTkBadData)
        return Refused(Problem::kDamagedNative,
                       "its last sector holds no valid padding (cut short, or changed)");
    if (status == kTkUnavailable) return Failed(status, Step::kSource);
    return OutputOutcome(status, placement.target);
}

// What a native file is written under: a key-set key and its records document.
struct NativeKeys {
    const uint8_t* keySetKey;
    const std::vector<uint8_t>* document;
};

// Encrypts `source` into the native format under the keys `keys` gives once the source is known to be a plain
// file that can be encrypted (none: a credentials failure), at `target` or in place for an empty target path.
Outcome EncryptNative(const std::string& source, const OutputTarget& target,
                      const std::function<std::optional<NativeKeys>()>& keys, const PayloadProgress& progress,
                      const Batching* batching = nullptr) {
    const bool inPlace = target.path.empty();
    FileObject file;
    FileClassification found;
    Outcome outcome = OpenSource(file, source, inPlace ? SourceAccess::kRewrite : SourceAccess::kRead, found);
    if (outcome.ok()) outcome = CheckEncryptable(file, found);
    if (outcome.ok()) outcome = CheckOutput(file, target);
    if (!outcome.ok()) return outcome;
    const std::optional<NativeKeys> under = keys();
    if (!under) return Failed(kTkCancelled, Step::kCredentials);
    const OutputCommit commit =
        CommitFor(batching, file, target, inPlace ? SourceAfter::kOverwrite : SourceAfter::kKeep,
                  Problem::kPlainNotWiped);
    outcome = OutputOutcome(
        EncryptNativeFile(file, under->keySetKey, *under->document, target, progress, commit), target);
    // The encrypted file has taken the name; the plaintext's own blocks are still on the device until
    // overwritten through the descriptor that still holds them.
    if (outcome.ok() && inPlace && batching == nullptr) {
        const TkStatus status = OverwriteWithZeros(file);
        if (status != kTkOk) outcome = DoneBut(Problem::kPlainNotWiped, status);
    }
    return outcome;
}

}  // namespace

Outcome DescribeFile(const std::string& path, std::string& description) {
    FileObject file;
    FileClassification found;
    Outcome outcome = OpenSource(file, path, SourceAccess::kRead, found);
    if (outcome.ok()) outcome = DamageOf(found);
    if (!outcome.ok()) return outcome;
    if (found.kind == FileKind::kPlain) {
        description = "plain";
    } else if (found.kind == FileKind::kNative) {
        KeySet records;
        const TkStatus status = ReadRecords(file, records);
        if (status != kTkOk) return Failed(status, Step::kSource);
        description = "native (records: " + RecordKinds(*records.List()) + ")";
    } else {
        ContainerHeader header;
        const TkStatus status = ReadContainerHeaderFrom(header, file);
        if (status != kTkOk) return Failed(status, Step::kSource);
        description = "container (slots: " + SlotKinds(header) + ")";
    }
    return {};
}

std::string ContainerNameFor(const std::string& path) {
    return path + ".xml";
}

std::string PlainNameFor(const std::string& path) {
    return HasXmlExtension(path) ? path.substr(0, path.size() - 4) : path;
}

Outcome EncryptToContainer(const std::string& source, const OutputTarget& target,
                           const ContainerKeysStep& keys, bool wipeSource, const PayloadProgress& progress,
                           const Batching* batching) {
    ContainerHandle container;
    TkStatus status = container.status();
    if (status == kTkOk) status = CreateContainer(*container, source);
    if (status != kTkOk) return Failed(status, Step::kSource);
    FileClassification found;
    Outcome outcome = OpenSource((*container).file, source,
                                 wipeSource ? SourceAccess::kRewrite : SourceAccess::kRead, found);
    if (outcome.ok()) outcome = CheckEncryptable((*container).file, found);
    if (outcome.ok()) outcome = CheckOutput((*container).file, target);
    if (!outcome.ok()) return outcome;
    status = keys ? keys(*container) : kTkNotReady;
    if (status == kTkRequestTooLarge) return Refused(Problem::kRecipientsDoNotFit);
    if (status == kTkOk && GetKeySlotMask((*container).header) == 0) status = kTkNotReady;
    if (status != kTkOk) return Failed(status, Step::kCredentials);
    const OutputCommit commit =
        CommitFor(batching, (*container).file, target,
                  wipeSource ? SourceAfter::kWipeAndRemove : SourceAfter::kKeep, Problem::kPlainNotWiped);
    outcome = OutputOutcome(EncryptPayload(*container, target, progress, commit), target);
    if (outcome.ok() && wipeSource && batching == nullptr) {
        status = WipeAndRemove((*container).file);
        if (status != kTkOk) outcome = DoneBut(Problem::kPlainNotWiped, status);
    }
    return outcome;
}

Outcome EncryptToNative(const std::string& source, const OutputTarget& target, const KeySetSource& keySets,
                        const PayloadProgress& progress, const Batching* batching) {
    return EncryptNative(
        source, target,
        [&]() -> std::optional<NativeKeys> {
            const KeySet* keySet = keySets();
            if (keySet == nullptr) return std::nullopt;
            return NativeKeys{keySet->Key(), &keySet->Document()};
        },
        progress, batching);
}

TkStatus KeepNativeProtection(const FileObject& file, const uint8_t keySetKey[32], KeptProtection& kept) {
    kept.kind = FileKind::kNative;
    if (!ResizeSecret(kept.key, 32)) return kTkNoMemory;
    std::copy(keySetKey, keySetKey + 32, kept.key.data());
    return ReadNativeHeader(file, nullptr, &kept.header);
}

TkStatus KeepContainerProtection(const EncryptedContainer& container, KeptProtection& kept) {
    kept.kind = FileKind::kContainer;
    if (container.fileKeyLength == 0) return kTkNotReady;
    if (!ResizeSecret(kept.key, container.fileKeyLength)) return kTkNoMemory;
    std::copy(container.fileKey, container.fileKey + container.fileKeyLength, kept.key.data());
    return ReadHeaderRegion(container.file, kept.header);
}

Outcome EncryptKeepingProtection(const std::string& source, const OutputTarget& target,
                                 const KeptProtection& kept, const PayloadProgress& progress) {
    if (kept.kind == FileKind::kContainer) {
        const ContainerKeysStep adopt = [&kept](EncryptedContainer& container) {
            return AdoptProtection(container, kept.header, kept.key.data(), kept.key.size());
        };
        return EncryptToContainer(source, target, adopt, false, progress);
    }
    if (kept.key.size() != 32) return Failed(kTkNotReady, Step::kCredentials);
    return EncryptNative(
        source, target,
        [&kept] {
            return std::optional<NativeKeys>(NativeKeys{kept.key.data(), &kept.header});
        },
        progress);
}

Outcome DecryptFile(const std::string& source, SourceAccess access, const PlacementFor& place,
                    const DecryptionSteps& steps, const PayloadProgress& progress) {
    FileObject file;
    FileClassification found;
    Outcome outcome = OpenSource(file, source, access, found);
    if (outcome.ok()) outcome = DamageOf(found);
    if (!outcome.ok()) return outcome;
    const Placement placement = place(found.kind);
    switch (found.kind) {
        case FileKind::kNative:
            return DecryptNative(file, source, placement, steps.nativeKey, progress);
        case FileKind::kContainer:
            return steps.container ? steps.container(std::move(file), source, placement, progress)
                                   : Failed(kTkUnavailable, Step::kCredentials);
        default:
            break;
    }
    if (!placement.target.path.empty()) return CopyOpenFile(file, placement.target, placement.batching);
    // A plain file decrypted in place stays as it is: done at once.
    if (placement.batching != nullptr && placement.batching->done) placement.batching->done(Outcome{});
    return {};
}

Outcome WriteContainerPlaintext(EncryptedContainer& container, const Placement& placement,
                                const PayloadProgress& progress) {
    Outcome outcome = CheckOutput(container.file, placement.target);
    if (!outcome.ok()) return outcome;
    const TkStatus status =
        DecryptPayload(container, placement.target, progress,
                       CommitFor(placement.batching, container.file, placement.target,
                                 placement.removeSource ? SourceAfter::kRemove : SourceAfter::kKeep,
                                 Problem::kSourceNotRemoved));
    if (status == kTkBadArgument) {
        return Refused(Problem::kDamagedContainer,
                       "its payload is not a whole number of cipher blocks (cut short, or bytes were added)");
    }
    // The key was verified, so a pad that is not zeros is damage, not a wrong key.
    if (status == kTkBadData) {
        return Refused(
            Problem::kDamagedContainer,
            "its last chunk does not end in the zero bytes its header gives (cut short, or changed)");
    }
    outcome = OutputOutcome(status, placement.target);
    if (outcome.ok() && placement.removeSource && placement.batching == nullptr) {
        const TkStatus removed = RemoveOpenFile(container.file);
        if (removed != kTkOk) outcome = DoneBut(Problem::kSourceNotRemoved, removed);
    }
    return outcome;
}

Outcome CopyFile(const std::string& source, const OutputTarget& target) {
    FileObject file;
    FileClassification found;
    const Outcome outcome = OpenSource(file, source, SourceAccess::kRead, found);
    return outcome.ok() ? CopyOpenFile(file, target) : outcome;
}

}  // namespace app
