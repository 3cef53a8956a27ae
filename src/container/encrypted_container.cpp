/*
 * Creates, opens and converts an encrypted container that pairs a ContainerHeader with a file key
 * held in the EncryptedContainer. A new container gets a random 32-byte key, a check value derived
 * from that key and a random iv; password or certificate slots are then added and EncryptPayload
 * writes the header region and the encrypted payload. An existing one is opened through its
 * header, its key is recovered by TryPassword or VerifyAndSetFileKey, and DecryptPayload writes
 * the plaintext. Both payload directions split the data into 1 MiB chunks run by chunk passes,
 * each with its own PayloadCipher, into a ReplacingOutput that is committed only after every pass
 * succeeds.
 */
#include "container/encrypted_container.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <new>
#include <vector>

#include "container/chunk_passes.h"
#include "container/file_classification.h"
#include "container/payload_cipher.h"
#include "container/replacing_output.h"
#include "container/source_file.h"
#include "crypto/cipher.h"
#include "crypto/constant_time.h"
#include "crypto/container_key.h"
#include "crypto/random.h"
#include "crypto/secret.h"
#include "crypto/shared_context.h"
#include "crypto/wipe.h"

namespace {

// Key length for containers made by CreateContainer; SetFileKey also accepts 16-byte keys for
// opened ones.
constexpr size_t kCreatedKeyLength = 32;
constexpr size_t kIvLength = 16;
constexpr size_t kCipherBlock = 16;
// Payload moves in blocks of this many bytes (a multiple of every alignment a header may give), each one
// read, one pass of independent chunk chains and one write.
constexpr size_t kPayloadBlock = size_t{1} << 20;
// Size of the digest buffers: a parsed check value longer than this is refused as kTkBadData
// before any digest is computed.
constexpr size_t kMaxCheckValue = 32;

// The buffer of each thread of a payload pass: a payload block, or the whole payload rounded up to cipher
// blocks when that is less (a small file is not given a megabyte of locked memory).
size_t BufferSizeFor(uint64_t payload) {
    // Rounds up to whole cipher blocks, then clamps: a payload of 100 bytes gets 112, an empty one
    // 16, and anything over 1 MiB gets 1 MiB.
    const uint64_t rounded = (payload + kCipherBlock - 1) / kCipherBlock * kCipherBlock;
    return static_cast<size_t>(std::clamp<uint64_t>(rounded, kCipherBlock, kPayloadBlock));
}

// The passes of a payload's threads, each with a cipher of its own under the container's file key.
ChunkPassMaker PayloadPasses(const EncryptedContainer& container, size_t bufferSize,
                             const std::function<TkStatus(PayloadCipher&, uint8_t*, uint64_t)>& block) {
    // The passes hold a pointer to the container's key array, not a copy, so the key must stay set
    // until the passes finish.
    const uint8_t* key = container.fileKey;
    const size_t keyLength = container.fileKeyLength;
    return BufferedPasses<PayloadCipher>(
        bufferSize,
        [key, keyLength] {
            // Each thread builds its own cipher from the same key; one whose status is not kTkOk
            // is handed back as nullptr.
            auto cipher = std::make_shared<PayloadCipher>(key, keyLength);
            return cipher->status() == kTkOk ? cipher : nullptr;
        },
        block);
}

void ClearFileKey(EncryptedContainer& container) {
    // Wipes the whole array, not just fileKeyLength bytes, so a shorter key never leaves the tail
    // of an older one behind.
    SecureWipe(container.fileKey, sizeof(container.fileKey));
    container.fileKeyLength = 0;
}

// Clears the header and key but leaves the FileObject, its path and any open descriptor, as they
// were.
void ResetContainer(EncryptedContainer& container) {
    ResetHeader(container.header);
    ClearFileKey(container);
}

// The container's file for the length of a payload pass: used as it is when the caller opened it (with the
// lock it chose), otherwise opened here with `openFlags` and closed again at the end.
class SourceOpening {
  public:
    // A descriptor below zero means the caller has not opened the file, so this object opens it
    // and owns the matching close.
    SourceOpening(FileObject& file, uint32_t openFlags) : file_(file), openedHere_(file.descriptor < 0) {
        status_ = openedHere_ ? FileOpen(file_, openFlags) : kTkOk;
    }
    ~SourceOpening() {
        if (openedHere_) FileClose(file_, false);
    }
    SourceOpening(const SourceOpening&) = delete;
    SourceOpening& operator=(const SourceOpening&) = delete;
    [[nodiscard]] TkStatus status() const { return status_; }

  private:
    FileObject& file_;
    bool openedHere_;
    TkStatus status_;
};

}  // namespace

TkStatus NewEncryptedContainer(EncryptedContainer** out) {
    if (out == nullptr) return kTkBadArgument;
    *out = new (std::nothrow) EncryptedContainer;
    return *out == nullptr ? kTkNoMemory : kTkOk;
}

void RetainContainer(EncryptedContainer* container) {
    if (container != nullptr) ++container->refCount;
}

void ReleaseContainer(EncryptedContainer* container) {
    // The last release wipes the key and frees the header document before deleting.
    if (container == nullptr || --container->refCount != 0) return;
    ResetContainer(*container);
    delete container;  // its file is only ever read: closed without a flush
}

TkStatus SetFileKey(EncryptedContainer& container, const uint8_t* key, size_t length) {
    // Only AES-128 or AES-256 sized keys are taken; the old key is wiped before the new one is
    // copied in.
    if (key == nullptr || (length != 16 && length != 32)) return kTkBadArgument;
    ClearFileKey(container);
    std::copy(key, key + length, container.fileKey);
    container.fileKeyLength = length;
    return kTkOk;
}

// Steps run in order and stop at the first failure: set the path, draw the key, derive the check
// value from it, draw the iv, build the document. Any failure resets header and key, so the
// container holds no half-made header.
TkStatus CreateContainer(EncryptedContainer& container, const std::string& sourcePath) {
    if (sourcePath.empty()) return kTkBadArgument;
    if (SharedToolkitContext() == nullptr) return kTkNotReady;
    ResetContainer(container);
    FileClose(container.file, true);
    container.header.alignment = kContainerAlignment;

    uint8_t key[kCreatedKeyLength];
    TkStatus status = FileSetPath(container.file, sourcePath, kFileKindFile);
    if (status == kTkOk) status = CryptoRandom(key, sizeof(key));
    if (status == kTkOk) status = SetFileKey(container, key, sizeof(key));
    // The stack copy is wiped whatever the outcome; from here on only the container's array holds
    // the key.
    SecureWipe(key, sizeof(key));
    std::vector<uint8_t> checkValue(kMaxCheckValue), iv(kIvLength);
    // Set before the checks below; on failure ResetContainer zeroes it again with the other header
    // numbers.
    container.header.digestMode = kContainerDigestSha256;
    if (status == kTkOk) {
        status = ContainerDigest(kContainerDigestSha256, container.fileKey, container.fileKeyLength,
                                 checkValue.data(), checkValue.size());
    }
    if (status == kTkOk) status = CryptoRandom(iv.data(), iv.size());
    if (status == kTkOk) status = BuildHeaderDocument(container.header, sourcePath, iv, checkValue);
    if (status != kTkOk) {
        ResetContainer(container);
        return status;
    }
    // The values are moved into the header only after BuildHeaderDocument has written them into
    // the document.
    container.header.checkValue = std::move(checkValue);
    container.header.iv = std::move(iv);
    return kTkOk;
}

TkStatus AddPasswordSlot(EncryptedContainer& container, std::u16string_view password) {
    if (container.header.document == nullptr || container.fileKeyLength == 0) return kTkNotReady;
    // A third password slot already present means no more may be added.
    if ((GetKeySlotMask(container.header) & kSlotPassword3) != 0) return kTkDuplicateItem;
    uint8_t wrapped[32];
    TkStatus status = WrapFileKey(container.header.digestMode, password, container.fileKey,
                                  container.fileKeyLength, wrapped);
    // The wrapped key has the length of the file key, 16 or 32 bytes, so the 32-byte buffer always
    // suffices.
    if (status == kTkOk) status = AddPasswordSlotElement(container.header, wrapped, container.fileKeyLength);
    return status;
}

TkStatus AddCertificateSlot(EncryptedContainer& container, const uint8_t* envelope, size_t length) {
    if (envelope == nullptr || length == 0) return kTkBadArgument;
    if (container.header.document == nullptr || container.fileKeyLength == 0) return kTkNotReady;
    // The envelope is stored as given; no key wrapping happens here.
    return AddCertificateSlotElement(container.header, envelope, length);
}

// Takes the check value and slots of another header region while keeping this container's iv: the
// iv is copied out first because ParseHeader replaces the whole header, then written back once the
// key has been checked against the adopted check value.
TkStatus AdoptProtection(EncryptedContainer& container, const std::vector<uint8_t>& headerRegion,
                         const uint8_t* key, size_t keyLength) {
    if (container.header.iv.empty()) return kTkNotReady;
    const std::vector<uint8_t> iv = container.header.iv;
    TkStatus status = ParseHeader(container.header, headerRegion.data(), headerRegion.size());
    if (status == kTkOk) status = VerifyAndSetFileKey(container, key, keyLength);
    if (status == kTkOk) status = SetHeaderIv(container.header, iv);
    return status;
}

TkStatus EncryptPayload(EncryptedContainer& container, const OutputTarget& target,
                        const PayloadProgress& progress, const OutputCommit& commit) {
    if (target.path.empty()) return kTkBadArgument;
    ContainerHeader& header = container.header;
    // Encryption needs a source path, a built header with check value, iv and alignment, a file
    // key and at least one key slot.
    if (container.file.path.empty() || header.document == nullptr || container.fileKeyLength == 0 ||
        header.checkValue.empty() || header.iv.empty() || header.alignment == 0 ||
        GetKeySlotMask(header) == 0) {
        return kTkNotReady;
    }
    const SourceOpening source(container.file, 0);
    TkStatus status = source.status();
    uint64_t size = 0;
    if (status == kTkOk) status = SizeOfOpenFile(container.file, size);
    if (status != kTkOk) return status;
    std::vector<uint8_t> headerBytes(kHeaderRegionMax);
    size_t capacity = headerBytes.size();
    // Sets headerSize and payloadOffset; the zero padding up to payloadOffset comes from the
    // buffer's initial zeros.
    status = SerializeHeader(header, headerBytes.data(), &capacity);
    if (status != kTkOk) return status;
    // Zeros needed to reach whole cipher blocks: a 100-byte source gives 12, a 96-byte or empty
    // one gives 0.
    header.padCount = static_cast<uint16_t>((16 - size % 16) % 16);
    const size_t payloadOffset = header.payloadOffset;
    // The pad count is patched in as a little-endian 16-bit value eight bytes before the payload;
    // its high byte is always zero because the count is at most 15.
    headerBytes[payloadOffset - 8] = static_cast<uint8_t>(header.padCount);
    headerBytes[payloadOffset - 7] = 0;

    ReplacingOutput output;
    status = output.Begin(container.file, target, OutputBits::kAsSource);
    // The whole header region, padding included, is written first at offset 0.
    if (status == kTkOk) status = FileWrite(output.file(), headerBytes.data(), payloadOffset, 0);
    const FileObject& plain = container.file;
    const FileObject& written = output.file();
    const uint16_t padCount = header.padCount;
    const size_t alignment = header.alignment;
    if (status == kTkOk) {
        status = RunChunkPasses(
            ChunkCount(size, kPayloadBlock),
            PayloadPasses(container, BufferSizeFor(size),
                          [&](PayloadCipher& cipher, uint8_t* data, uint64_t index) {
                              // Chunk index times 1 MiB gives the plaintext offset; only the last
                              // chunk can be shorter than a block.
                              const uint64_t offset = index * kPayloadBlock;
                              const size_t n =
                                  static_cast<size_t>(std::min<uint64_t>(size - offset, kPayloadBlock));
                              // Only the last chunk grows by the pad: for a source of 1 MiB + 100
                              // bytes, chunk 1 has n = 100 and length 112. Since 1 MiB is a
                              // multiple of 16, n + padCount is n rounded up to 16, which always
                              // fits BufferSizeFor(size).
                              const size_t length = offset + n >= size ? n + padCount : n;
                              // Zeros go in first so the bytes past n are the pad; the read fills
                              // only the first n.
                              std::fill(data + n, data + length, uint8_t{0});
                              TkStatus status = FileRead(plain, data, n, offset);
                              if (status == kTkOk)
                                  status = cipher.Encrypt(data, length, offset / alignment, alignment);
                              if (status == kTkOk)
                                  status = FileWriteOut(written, data, length, payloadOffset + offset);
                              return status;
                          }),
            [&](uint64_t done) { ReportProgress(progress, std::min(done * kPayloadBlock, size), size); });
    }
    if (status == kTkOk) {
        // The written file must pass VerifyEncryptedOutput as a container before the output is
        // committed.
        status = CommitOutput(
            output,
            [](const FileObject& result) { return VerifyEncryptedOutput(result, FileKind::kContainer); },
            commit);
    }
    return status;
}

TkStatus OpenContainerHeader(EncryptedContainer& container, const std::string& path,
                             bool requireXmlExtension) {
    // Reset first so no key from an earlier file survives into the newly read one.
    ResetContainer(container);
    return ReadContainerHeader(container.header, container.file, path, requireXmlExtension);
}

TkStatus ReadOpenContainerHeader(EncryptedContainer& container) {
    ResetContainer(container);
    return ReadContainerHeaderFrom(container.header, container.file);
}

bool IsContainerFile(const std::string& path, bool requireXmlExtension) {
    EncryptedContainer container;
    // True only when the header parses; the temporary container is discarded afterwards.
    return OpenContainerHeader(container, path, requireXmlExtension) == kTkOk;
}

TkStatus VerifyAndSetFileKey(EncryptedContainer& container, const uint8_t* key, size_t length) {
    if (key == nullptr || (length != 16 && length != 32)) return kTkBadArgument;
    const ContainerHeader& header = container.header;
    if (header.checkValue.empty() || header.digestMode == 0) return kTkNotReady;
    if (header.checkValue.size() > kMaxCheckValue) return kTkBadData;
    ClearFileKey(container);
    uint8_t digest[kMaxCheckValue];
    // The candidate key is digested with the header's own mode and to exactly the check value's
    // length, then compared in constant time.
    TkStatus status = ContainerDigest(header.digestMode, key, length, digest, header.checkValue.size());
    if (status == kTkOk && !tk::ConstantTimeEqual(digest, header.checkValue.data(), header.checkValue.size()))
        status = kTkBadData;
    SecureWipe(digest, sizeof(digest));
    // The old key was cleared above, so a failed check leaves the container with no key at all.
    return status == kTkOk ? SetFileKey(container, key, length) : status;
}

TkStatus TryPassword(EncryptedContainer& container, std::u16string_view password, uint32_t selector) {
    const ContainerHeader& header = container.header;
    if (header.checkValue.empty() || header.digestMode == 0) return kTkNotReady;
    if (header.checkValue.size() > kMaxCheckValue) return kTkBadData;
    ClearFileKey(container);
    // Only the low three bits choose a slot; zero means slot 1 with the fallback below.
    const uint32_t slot = (selector & 7) == 0 ? kSlotPassword1 : selector & 7;
    std::vector<uint8_t> wrapped;
    TkStatus status = GetWrappedKey(header, slot, wrapped);
    // A slot holds one or two AES blocks; anything else is a damaged slot, as wrong as a wrong password.
    if (status == kTkOk && wrapped.size() != 16 && wrapped.size() != 32) status = kTkBadData;
    uint8_t candidate[32];
    if (status == kTkOk) {
        status = UnwrapFileKey(header.digestMode, password, wrapped.data(), wrapped.size(),
                               header.checkValue.data(), header.checkValue.size(), candidate);
    }
    // The unwrapped key has the slot's length, 16 or 32 bytes.
    if (status == kTkOk) status = SetFileKey(container, candidate, wrapped.size());
    SecureWipe(candidate, sizeof(candidate));
    // The fallback runs only when a selector of 0 fails with kTkBadData: slot 2 is tried, then
    // slot 3 if slot 2 is also kTkBadData. A missing later slot becomes kTkBadData, so a wrong
    // password reports the same status however many slots exist. The recursive calls pass nonzero
    // selectors and never fall back again.
    if (selector == 0 && status == kTkBadData) {
        status = TryPassword(container, password, kSlotPassword2);
        if (status == kTkBadData) status = TryPassword(container, password, kSlotPassword3);
        if (status == kTkNoSuchItem) status = kTkBadData;
    }
    return status;
}

TkStatus DecryptPayload(EncryptedContainer& container, const OutputTarget& target,
                        const PayloadProgress& progress, const OutputCommit& commit) {
    const ContainerHeader& header = container.header;
    // Alignment is zero until a header has been parsed or created.
    if (container.file.path.empty() || container.fileKeyLength == 0 || header.alignment == 0)
        return kTkNotReady;
    // In place the container is replaced by its plaintext: nobody else may convert it meanwhile.
    const SourceOpening source(container.file, target.path.empty() ? kFileExclusive : 0);
    TkStatus status = source.status();
    uint64_t size = 0;
    if (status == kTkOk) status = SizeOfOpenFile(container.file, size);
    // A file shorter than its own header region has no valid payload start.
    if (status == kTkOk && size < header.payloadOffset) status = kTkBadData;
    // A padded last chunk with no payload at all: cut at the end of the header.
    if (status == kTkOk && size == header.payloadOffset && header.padCount != 0) status = kTkBadData;
    if (status != kTkOk) return status;
    ReplacingOutput output;
    status = output.Begin(container.file, target, OutputBits::kSourceLessUmask);
    const FileObject& encrypted = container.file;
    const FileObject& written = output.file();
    // Payload bytes only; the output receives no header.
    const uint64_t payload = size - header.payloadOffset;
    if (status == kTkOk) {
        status = RunChunkPasses(
            ChunkCount(payload, kPayloadBlock),
            PayloadPasses(
                container, BufferSizeFor(payload),
                [&](PayloadCipher& cipher, uint8_t* data, uint64_t index) {
                    const uint64_t offset = index * kPayloadBlock;
                    const size_t n = static_cast<size_t>(std::min<uint64_t>(payload - offset, kPayloadBlock));
                    // A last chunk that is not whole blocks cannot be decrypted: the pass fails.
                    const size_t whole = n % kCipherBlock == 0 ? n : n - n % header.alignment;
                    TkStatus status = FileRead(encrypted, data, n, header.payloadOffset + offset);
                    if (status == kTkOk)
                        status = cipher.Decrypt(data, whole, offset / header.alignment, header.alignment);
                    const bool last = offset + n >= payload;
                    // A whole last chunk drops its pad: 112 bytes with pad 12 yield 100. The min
                    // keeps a pad count larger than the chunk from underflowing.
                    const size_t plain =
                        whole == n && last ? n - std::min<size_t>(header.padCount, n) : whole;
                    // The pad is zeros before encryption: anything else there is a cut or changed end.
                    if (status == kTkOk &&
                        !std::all_of(data + plain, data + whole, [](uint8_t b) { return b == 0; }))
                        status = kTkBadData;
                    // Plaintext is written from offset 0 of the output, without the header region.
                    if (status == kTkOk) status = FileWriteOut(written, data, plain, offset);
                    // A cut last chunk writes its decryptable prefix and then fails: with n = 1000
                    // and alignment 512, 512 bytes are decrypted and written, then kTkBadArgument.
                    if (status == kTkOk && whole != n) status = kTkBadArgument;
                    return status;
                }),
            [&](uint64_t done) {
                ReportProgress(progress, std::min(done * kPayloadBlock, payload), payload);
            });
    }
    // Unlike encryption, the output is committed without a verifier.
    if (status == kTkOk) status = CommitOutput(output, nullptr, commit);
    return status;
}
