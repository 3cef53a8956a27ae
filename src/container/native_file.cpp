/*
 * Reads, checks, writes and converts files in the native encrypted format. A file is a header,
 * then the plaintext with its padding encrypted sector by sector under a random file key, then
 * plainSize mod 512 unencrypted random bytes. The header holds fixed fields, a records document
 * and random filler, rounded up to the header alignment. The header check is a table of rules run
 * in order over a bounds-checked view; ReadNativeHeader runs it twice when the first block does
 * not hold the whole header. EncryptNativeStream writes the header and then the payload;
 * DecryptNativeStream checks the header and the last sector's padding before it sets the output
 * length and writes. Both split the payload into chunk passes, and each pass has its own
 * SectorCipher.
 */
#include "container/native_file.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <span>

#include "container/chunk_passes.h"
#include "container/source_file.h"
#include "crypto/byte_order.h"
#include "crypto/cipher.h"
#include "crypto/random.h"
#include "crypto/secret.h"
#include "crypto/shared_context.h"
#include "crypto/wipe.h"
#include "encoding/byte_reader.h"
#include "encoding/encodings.h"

namespace {

constexpr size_t kSector = kTkSectorSize;
// The first rule needs this many bytes before any other field is trusted; ReadNativeHeader always
// hands it at least a full alignment block.
constexpr size_t kFirstRead = 512;
// Data moves through one buffer in runs of many sectors; the bytes written do not depend on the run length.
constexpr size_t kChunk = size_t{1} << 20;
// Written into every header, but ReadNativeHeader never compares it.
constexpr uint32_t kVersion = 1;

// The key type lives in the high 16 bits of the mode word; EncryptNativeStream builds the word as
// (type << 16) + 3.
uint32_t KeyTypeOf(uint32_t modeWord) {
    return modeWord >> 16;
}

// A valid mode word: the unencrypted marker, or key type 3 to 5 with the low three bits 3.
bool IsValidModeWord(uint32_t modeWord) {
    // Example: 0x00030003 passes (type 3, low bits 3); 0x00030004 fails on its low bits and
    // 0x00060003 fails on its type.
    return modeWord == kNativeUnencryptedMode ||
           (modeWord >= 0x00030000 && modeWord <= 0x0005FFFF && (modeWord & 7) == 3);
}

// The padding after a plaintext of `size` bytes: n = 512 - size mod 512 bytes (1 to 512): 0xFF alone, or n -
// 1 bytes of n & 0xFF and one byte of n >> 8.
size_t AppendPadding(uint64_t size, uint8_t* out) {
    // Example with 512-byte sectors: size 1000 leaves 488 bytes in the last sector, so n = 24,
    // written as 23 bytes of 0x18 then 0x00. Size 1023 gives n = 1, written as 0xFF alone. Size
    // 1024 gives n = 512, written as 511 zero bytes then 0x02. The caller's buffer must have n
    // free bytes after the data.
    const size_t n = kSector - static_cast<size_t>(size % kSector);
    if (n == 1) {
        out[0] = 0xFF;
    } else {
        std::memset(out, static_cast<int>(n & 0xFF), n - 1);
        out[n - 1] = static_cast<uint8_t>(n >> 8);
    }
    return n;
}

// The padding length recorded at the end of the decrypted last sector, or 0 when it is not a valid padding.
size_t PaddingLength(const uint8_t sector[kSector]) {
    // Reverses AppendPadding. 0xFF means one byte; otherwise the last two bytes give the length,
    // high byte last. For a valid length that byte is at most 2, so it never collides with 0xFF.
    // Length 24 reads as 0x00 at the end with 0x18 before it.
    const uint8_t last = sector[kSector - 1];
    if (last == 0xFF) return 1;
    const size_t p = (size_t{last} << 8) | sector[kSector - 2];
    // Length 1 is only ever written as 0xFF, and more than a sector cannot fit, so both are
    // refused here.
    if (p < 2 || p > kSector) return 0;
    const uint8_t fill = static_cast<uint8_t>(p & 0xFF);
    // The byte at kSector - 2 is both a fill byte and the low byte of p, so the loop stops short
    // of it.
    for (size_t i = kSector - p; i < kSector - 2; ++i) {
        if (sector[i] != fill) return 0;
    }
    return p;
}

// The sector cipher of one conversion: AES-256 under the file key, IV base = nonce || 8 zero bytes.
class SectorCipher {
  public:
    // Frees the toolkit object only when Init got as far as allocating it.
    ~SectorCipher() {
        if (cipher_ != nullptr) TkFreeObject(&cipher_->header);
    }

    [[nodiscard]] TkStatus Init(uint32_t keyType, const uint8_t nonce[8], const uint8_t fileKey[32]) {
        // Only the CBC-IV and EME key types map to a sector mode; any other type returns
        // kTkUnavailable before anything is allocated.
        const uint32_t mode = keyType == kNativeKeyTypeCbcIv ? kTkSectorModeCbcIv
                              : keyType == kNativeKeyTypeEme ? kTkSectorModeEme
                                                             : 0;
        if (mode == 0) return kTkUnavailable;
        TkStatus status = TkNewSectorCipher(SharedToolkitContext(), mode, &cipher_);
        uint8_t ivBase[16] = {};
        std::memcpy(ivBase, nonce, 8);
        if (status == kTkOk) status = TkSectorCipherInit(cipher_, ivBase, fileKey);
        return status;
    }

    // Works in place. Callers pass the offset within the payload, not within the file.
    [[nodiscard]] TkStatus Encrypt(uint8_t* data, size_t length, uint64_t offset) const {
        return TkSectorEncrypt(SharedToolkitContext(), cipher_, data, length, data, offset);
    }
    [[nodiscard]] TkStatus Decrypt(uint8_t* data, size_t length, uint64_t offset) const {
        return TkSectorDecrypt(SharedToolkitContext(), cipher_, data, length, data, offset);
    }

  private:
    TkSectorCipher* cipher_ = nullptr;
};

// The passes of a native conversion's threads, each with a sector cipher of its own under `fileKey` and
// `nonce`.
ChunkPassMaker SectorPasses(uint32_t keyType, const uint8_t nonce[8], const uint8_t* fileKey,
                            size_t bufferSize,
                            const std::function<TkStatus(SectorCipher&, uint8_t*, uint64_t)>& chunk) {
    // The nonce is copied into the lambda so each thread's cipher can still be built after the
    // caller's array is gone. fileKey is captured as a pointer, so the key buffer must outlive the
    // passes.
    std::array<uint8_t, 8> iv{};
    std::copy(nonce, nonce + 8, iv.begin());
    return BufferedPasses<SectorCipher>(
        bufferSize,
        [keyType, iv, fileKey] {
            auto cipher = std::make_shared<SectorCipher>();
            // A cipher whose Init fails comes back as nullptr.
            return cipher->Init(keyType, iv.data(), fileKey) == kTkOk ? cipher : nullptr;
        },
        chunk);
}

// Both arguments are widened to uint64_t, which is why the formats use PRIu64 and PRIx64 even for
// 32-bit fields. A format with one conversion ignores `b`, and text past 159 characters is cut.
std::string Format(const char* format, uint64_t a, uint64_t b = 0) {
    char text[160];
    std::snprintf(text, sizeof(text), format, a, b);
    return text;
}

// The header as the checks see it: its fixed fields read through a bounds-checked reader, the records
// document when the bytes at hand hold it, and how many bytes are at hand.
struct HeaderView {
    size_t available = 0;
    bool fixedPartRead = false;
    uint32_t magic = 0, version = 0, modeWord = 0, headerSize = 0, documentLength = 0, checksum = 0;
    // document stays empty when the bytes at hand end before it. The checksum rule is only reached
    // once available >= headerSize, and that range covers the document.
    std::span<const uint8_t> nonce, encryptedFileKey, document;
};

HeaderView ReadView(const uint8_t* bytes, size_t available) {
    HeaderView view;
    // A null buffer counts as zero bytes, so it simply fails the first rule.
    view.available = bytes == nullptr ? 0 : available;
    ByteReader reader(bytes, view.available);
    uint32_t reserved[2];
    // Reads 72 bytes at fixed offsets: magic 0, version 4, mode word 8, header size 12, document
    // length 16, checksum 20, two reserved words, nonce 32 and encrypted key 40. This is the same
    // layout WriteHeader stores.
    view.fixedPartRead = reader.ReadLe32(view.magic) && reader.ReadLe32(view.version) &&
                         reader.ReadLe32(view.modeWord) && reader.ReadLe32(view.headerSize) &&
                         reader.ReadLe32(view.documentLength) && reader.ReadLe32(view.checksum) &&
                         reader.ReadLe32(reserved[0]) && reader.ReadLe32(reserved[1]) &&
                         reader.ReadBytes(8, view.nonce) && reader.ReadBytes(32, view.encryptedFileKey);
    if (view.fixedPartRead && !reader.ReadBytes(view.documentLength, view.document)) view.document = {};
    return view;
}

// One rule of the header check: what fails when it does not hold, and the fault in words.
struct NativeRule {
    TkStatus failure;
    bool (*holds)(const HeaderView&);
    std::string (*fault)(const HeaderView&);
};

// The rules in the order they are checked: sizes and lengths before anything they bound is read, the
// checksum last. The version field is not checked when reading, as the format leaves it.
constexpr NativeRule kNativeRules[] = {
    {kTkBadData, [](const HeaderView& h) { return h.fixedPartRead && h.available >= kFirstRead; },
     [](const HeaderView& h) {
         return Format("the file ends inside its header (%" PRIu64 " bytes expected, %" PRIu64 " present)",
                       kFirstRead, h.available);
     }},
    {kTkBadData, [](const HeaderView& h) { return h.magic == kNativeMagic; },
     [](const HeaderView&) { return std::string("the header does not start with \"FFEx\""); }},
    {kTkBadData, [](const HeaderView& h) { return h.documentLength != 0; },
     [](const HeaderView&) { return std::string("the records document's length is 0"); }},
    {kTkBadData, [](const HeaderView& h) { return h.headerSize == NativeHeaderSize(h.documentLength); },
     [](const HeaderView& h) {
         // Example: a 100-byte document needs 72 + 100 = 172 bytes, rounded up to one 4096-byte
         // block, so headerSize must be 4096.
         return Format("the header size %" PRIu64 " does not match the records document's length (%" PRIu64
                       " bytes)",
                       h.headerSize, h.documentLength);
     }},
    {kTkBadData, [](const HeaderView& h) { return h.headerSize <= kNativeMaxHeaderSize; },
     [](const HeaderView& h) {
         return Format("the header size %" PRIu64 " is beyond the largest header read (%" PRIu64 " bytes)",
                       h.headerSize, kNativeMaxHeaderSize);
     }},
    {kTkBadData, [](const HeaderView& h) { return IsValidModeWord(h.modeWord); },
     [](const HeaderView& h) {
         return Format("the mode word 0x%08" PRIx64 " is not a known encryption mode", h.modeWord);
     }},
    {kTkBufferShort, [](const HeaderView& h) { return h.available >= h.headerSize; },
     [](const HeaderView& h) {
         // The only rule that fails with kTkBufferShort: the fixed part is sound but more bytes
         // are needed. ReadNativeHeader reads the whole header and checks again on this status.
         return Format("the file ends inside its header (%" PRIu64 " bytes expected, %" PRIu64 " present)",
                       h.headerSize, h.available);
     }},
    {kTkBadData,
     [](const HeaderView& h) { return Crc32Zero(h.document.data(), h.document.size()) == h.checksum; },
     [](const HeaderView&) { return std::string("the records document's checksum does not match"); }},
};

// Stores the message only when the caller asked for one.
TkStatus Refuse(TkStatus status, std::string* fault, std::string text) {
    if (fault != nullptr) *fault = std::move(text);
    return status;
}

TkStatus WriteHeader(const FileObject& destination, const std::vector<uint8_t>& document, uint32_t modeWord,
                     const uint8_t nonce[8], const uint8_t encryptedFileKey[32]) {
    const uint64_t headerSize = NativeHeaderSize(document.size());
    // The vector starts zeroed, so the reserved words at 24 and 28 go out as zero.
    std::vector<uint8_t> header(headerSize);
    uint8_t* fields = header.data();
    tk::StoreLe32(fields, kNativeMagic);
    tk::StoreLe32(fields + 4, kVersion);
    tk::StoreLe32(fields + 8, modeWord);
    tk::StoreLe32(fields + 12, static_cast<uint32_t>(headerSize));
    tk::StoreLe32(fields + 16, static_cast<uint32_t>(document.size()));
    tk::StoreLe32(fields + 20, Crc32Zero(document.data(), document.size()));
    std::memcpy(fields + 32, nonce, 8);
    std::memcpy(fields + 40, encryptedFileKey, 32);
    std::memcpy(fields + kNativeFixedHeaderSize, document.data(), document.size());
    // Random bytes fill the header up to T; when 72 + B is a multiple of 4096 there are none, and the
    // document ends the header.
    const size_t filler = header.size() - kNativeFixedHeaderSize - document.size();
    TkStatus status = kTkOk;
    // Example: a 100-byte document leaves 4096 - 172 = 3924 random bytes.
    if (filler != 0) status = CryptoRandom(fields + kNativeFixedHeaderSize + document.size(), filler);
    // The header goes at offset 0 in one write; the payload starts at headerSize.
    return status == kTkOk ? FileWrite(destination, header.data(), header.size(), 0) : status;
}

}  // namespace

uint64_t NativeHeaderSize(uint64_t documentLength) {
    // Rounds 72 + B up to the alignment: B = 4024 gives exactly 4096 with no filler, and B = 4025
    // gives 8192. B = 0 still gives one block.
    return (kNativeFixedHeaderSize + documentLength + kNativeHeaderAlignment - 1) / kNativeHeaderAlignment *
           kNativeHeaderAlignment;
}

uint64_t NativeFileSize(uint64_t headerSize, uint64_t plainSize) {
    // An empty plaintext has no payload. Otherwise the padding (512 - r) and the trailer (r) add
    // exactly one sector, where r = plainSize mod 512. Example: 1000 bytes give header + 1512.
    return plainSize == 0 ? headerSize : headerSize + plainSize + kSector;
}

TkStatus CheckNativeHeader(const uint8_t* bytes, size_t available, NativeHeader* header,
                           std::vector<uint8_t>* document, std::string* fault) {
    const HeaderView view = ReadView(bytes, available);
    // Rules run in table order and stop at the first that fails, so later rules rely on earlier
    // ones. For instance, the document is checksummed only once the whole header is at hand.
    for (const NativeRule& rule : kNativeRules) {
        if (!rule.holds(view)) return Refuse(rule.failure, fault, rule.fault(view));
    }
    // Output fields are filled only after every rule holds.
    if (header != nullptr) {
        header->modeWord = view.modeWord;
        header->headerSize = view.headerSize;
        header->documentLength = view.documentLength;
        std::copy(view.nonce.begin(), view.nonce.end(), header->nonce);
        std::copy(view.encryptedFileKey.begin(), view.encryptedFileKey.end(), header->encryptedFileKey);
    }
    if (document != nullptr) {
        // A failed allocation for the document copy is returned as kTkNoMemory instead of
        // propagating.
        try {
            document->assign(view.document.begin(), view.document.end());
        } catch (const std::bad_alloc&) {
            return kTkNoMemory;
        }
    }
    return kTkOk;
}

TkStatus CheckNativePayloadLength(uint64_t fileSize, uint64_t headerSize, std::string* fault) {
    // payload is 0 instead of wrapping when the file is shorter than its header.
    const uint64_t payload = fileSize - std::min(fileSize, headerSize);
    // A nonempty plaintext of n bytes makes n + 512 payload bytes, so at least 513 follow the
    // header. Example: 300 bytes after the header are refused.
    if (payload == 0 || payload > kSector) return kTkOk;
    return Refuse(kTkBadData, fault,
                  Format("the file is cut short: %" PRIu64
                         " bytes follow its header, where a payload takes %" PRIu64 " or more",
                         payload, kSector + 1));
}

TkStatus ReadNativeHeader(const FileObject& file, NativeHeader* header, std::vector<uint8_t>* document,
                          std::string* fault) {
    uint64_t size = 0;
    TkStatus status = SizeOfOpenFile(file, size);
    if (status != kTkOk) return status;
    const auto cutShort = [&](uint64_t expected) {
        return Refuse(
            kTkBadData, fault,
            Format("the file ends inside its header (%" PRIu64 " bytes expected, %" PRIu64 " present)",
                   expected, size));
    };
    // NativeHeaderSize never returns less than one alignment block, so a shorter file cannot hold
    // a header.
    if (size < kNativeHeaderAlignment) return cutShort(kNativeHeaderAlignment);
    // A header's first block at once: most headers are no longer.
    std::vector<uint8_t> bytes(kNativeHeaderAlignment, 0);
    status = FileRead(file, bytes.data(), bytes.size(), 0);
    if (status != kTkOk) return status;
    NativeHeader fields;
    status = CheckNativeHeader(bytes.data(), bytes.size(), &fields, document, fault);
    if (status == kTkBufferShort) {
        // The fixed part looked right: T is consistent with B and bounded, so now it may be read.
        ByteReader reader(bytes.data(), bytes.size());
        uint32_t documentLength = 0;
        // Offset 16 holds the document length. The header size is recomputed from it, which the
        // first pass already required to match the stored field.
        if (!reader.Skip(16) || !reader.ReadLe32(documentLength)) return kTkBadData;
        const uint64_t headerSize = NativeHeaderSize(documentLength);
        if (size < headerSize) return cutShort(headerSize);
        // The first block stays in place; only the rest is read, starting where that block ends.
        bytes.resize(headerSize);
        status = FileRead(file, bytes.data() + kNativeHeaderAlignment, headerSize - kNativeHeaderAlignment,
                          kNativeHeaderAlignment);
        if (status != kTkOk) return status;
        status = CheckNativeHeader(bytes.data(), bytes.size(), &fields, document, fault);
    }
    // Uses fields, which CheckNativeHeader filled on its successful pass.
    if (status == kTkOk) status = CheckNativePayloadLength(size, fields.headerSize, fault);
    // The caller's header is written only when every check, including the payload length, has
    // passed.
    if (status == kTkOk && header != nullptr) *header = fields;
    // Every refusal by the checks becomes kTkBadData. Size and read failures returned earlier keep
    // their own status.
    return status == kTkOk || status == kTkNoMemory ? status : kTkBadData;
}

TkStatus ReadNativeHeaderOf(const std::string& path, NativeHeader* header, std::vector<uint8_t>* document) {
    FileObject file;
    const TkStatus status = FileOpenForReading(file, path);
    return status == kTkOk ? ReadNativeHeader(file, header, document) : status;
}

bool IsNativeFile(const std::string& path) {
    // True only when the header rules and the payload length both pass; open or read failures
    // count as not native.
    return ReadNativeHeaderOf(path, nullptr, nullptr) == kTkOk;
}

TkStatus EncryptNativeStream(const FileObject& source, const uint8_t keySetKey[32],
                             const std::vector<uint8_t>& document, const FileObject& destination,
                             const PayloadProgress& progress) {
    if (keySetKey == nullptr || document.empty()) return kTkBadArgument;
    if (document.size() > kNativeMaxDocumentLength) return kTkRequestTooLarge;
    uint64_t plainSize = 0;
    TkStatus status = SizeOfOpenFile(source, plainSize);
    if (status != kTkOk) return status;

    uint8_t nonce[8];
    SecretBytes fileKey, encryptedFileKey;
    // Both keys live in SecretBytes; the encrypted copy starts as the plain key and is transformed
    // in place.
    if (!ResizeSecret(fileKey, 32) || !ResizeSecret(encryptedFileKey, 32)) return kTkNoMemory;
    status = CryptoRandom(nonce, sizeof(nonce));
    if (status == kTkOk) status = RandomKey32(fileKey.data());
    std::copy(fileKey.begin(), fileKey.end(), encryptedFileKey.begin());
    // Only the file key transformed by Aes256Cbc32 under the key-set key is stored.
    // DecryptNativeStream reverses it by passing true as the last argument.
    if (status == kTkOk) status = Aes256Cbc32(keySetKey, encryptedFileKey.data(), false);
    // Encryption always writes the CBC-IV key type with low bits 3.
    const uint32_t modeWord = (kNativeKeyTypeCbcIv << 16) + 3;
    if (status == kTkOk)
        status = WriteHeader(destination, document, modeWord, nonce, encryptedFileKey.data());
    // An empty plaintext ends after the header, which matches NativeFileSize for zero.
    if (status != kTkOk || plainSize == 0) return status;

    const uint64_t headerSize = NativeHeaderSize(document.size());
    // The extra sector lets the last chunk take its padding. When plainSize is a multiple of
    // kChunk, the last chunk is kChunk bytes plus 512 of padding.
    const size_t bufferSize = static_cast<size_t>(std::min<uint64_t>(kChunk, plainSize)) + kSector;
    status = RunChunkPasses(
        ChunkCount(plainSize, kChunk),
        SectorPasses(kNativeKeyTypeCbcIv, nonce, fileKey.data(), bufferSize,
                     [&](const SectorCipher& cipher, uint8_t* chunk, uint64_t index) {
                         // Chunks start at multiples of kChunk, a whole number of sectors, so each
                         // chunk encrypts from a sector boundary and writes to its own range.
                         const uint64_t offset = index * kChunk;
                         const size_t length =
                             static_cast<size_t>(std::min<uint64_t>(kChunk, plainSize - offset));
                         TkStatus status = FileRead(source, chunk, length, offset);
                         const bool last = offset + length == plainSize;
                         const size_t padded =
                             last ? length + AppendPadding(plainSize, chunk + length) : length;
                         if (status == kTkOk) status = cipher.Encrypt(chunk, padded, offset);
                         if (status == kTkOk)
                             status = FileWriteOut(destination, chunk, padded, headerSize + offset);
                         return status;
                     }),
        [&](uint64_t done) { ReportProgress(progress, std::min(done * kChunk, plainSize), plainSize); });
    // The trailer: plainSize mod 512 random bytes, not encrypted.
    const size_t trailer = static_cast<size_t>(plainSize % kSector);
    // Example: plainSize 1000 puts 488 trailer bytes at header + 1024, after the two encrypted
    // sectors, bringing the file to header + 1512.
    if (status == kTkOk && trailer != 0) {
        uint8_t random[kSector];
        status = CryptoRandom(random, trailer);
        if (status == kTkOk) {
            status = FileWrite(destination, random, trailer, NativeFileSize(headerSize, plainSize) - trailer);
        }
    }
    return status;
}

TkStatus DecryptNativeStream(const FileObject& source, const uint8_t keySetKey[32],
                             const FileObject& destination, const PayloadProgress& progress) {
    if (keySetKey == nullptr) return kTkBadArgument;
    NativeHeader header;
    // ReadNativeHeader has already refused a payload of 1 to 512 bytes.
    TkStatus status = ReadNativeHeader(source, &header, nullptr);
    if (status != kTkOk) return status;
    uint64_t fileSize = 0;
    status = SizeOfOpenFile(source, fileSize);
    if (status != kTkOk) return status;

    SecretBytes fileKey;
    if (!ResizeSecret(fileKey, 32)) return kTkNoMemory;
    std::copy(header.encryptedFileKey, header.encryptedFileKey + 32, fileKey.begin());
    // Reverses the transform EncryptNativeStream applied to the stored key.
    status = Aes256Cbc32(keySetKey, fileKey.data(), true);
    SectorCipher cipher;
    if (status == kTkOk) status = cipher.Init(KeyTypeOf(header.modeWord), header.nonce, fileKey.data());
    if (status != kTkOk) return status;
    // A header-only file holds an empty plaintext: the destination is cut to zero and nothing else
    // is read.
    if (fileSize == header.headerSize) return FileSetLength(destination, 0);

    // The data area ends at the last whole sector; its last sector carries the padding length. Both are
    // checked before anything is written, so a wrong key leaves the destination untouched.
    const uint64_t dataLength = (fileSize - header.headerSize) / kSector * kSector;
    // Example: 1512 bytes after the header give dataLength 1024; the remaining 488 bytes are the
    // unencrypted trailer.
    if (dataLength == 0) return kTkBadData;
    uint8_t lastSector[kSector];
    // The last whole sector is decrypted alone, at its payload offset, to find the padding before
    // the destination is touched.
    status = FileRead(source, lastSector, kSector, header.headerSize + dataLength - kSector);
    if (status == kTkOk) status = cipher.Decrypt(lastSector, kSector, dataLength - kSector);
    const size_t padding = status == kTkOk ? PaddingLength(lastSector) : 0;
    // The decrypted sector holds plaintext, so it is wiped whether or not the checks pass.
    SecureWipe(lastSector, sizeof(lastSector));
    if (status != kTkOk) return status;
    const uint64_t plainSize = dataLength - padding;
    // The padding must be valid and must agree with the trailer length. For 1512 bytes after the
    // header, a padding of 24 gives plainSize 1000, and NativeFileSize returns header + 1512; any
    // other padding fails here.
    if (padding == 0 || NativeFileSize(header.headerSize, plainSize) != fileSize) return kTkBadData;

    // The destination gets its final length first, so each chunk pass writes at its own offset
    // into a file that is already that long.
    status = FileSetLength(destination, plainSize);
    if (status != kTkOk) return status;
    const uint64_t headerSize = header.headerSize;
    // No extra sector is needed in this buffer, since a chunk never extends past dataLength.
    return RunChunkPasses(
        ChunkCount(dataLength, kChunk),
        SectorPasses(KeyTypeOf(header.modeWord), header.nonce, fileKey.data(),
                     static_cast<size_t>(std::min<uint64_t>(kChunk, dataLength)),
                     [&](const SectorCipher& own, uint8_t* chunk, uint64_t index) {
                         const uint64_t offset = index * kChunk;
                         const size_t length =
                             static_cast<size_t>(std::min<uint64_t>(kChunk, dataLength - offset));
                         // Reads at headerSize + offset but decrypts with the payload offset, as
                         // EncryptNativeStream encrypted it.
                         TkStatus status = FileRead(source, chunk, length, headerSize + offset);
                         if (status == kTkOk) status = own.Decrypt(chunk, length, offset);
                         // Padding is never written, because plain drops the bytes past plainSize.
                         // Example: when plainSize is exactly kChunk, dataLength is kChunk + 512
                         // in two chunks. The second chunk is all padding, so plain is 0 and it
                         // writes nothing.
                         const size_t plain = static_cast<size_t>(
                             std::min<uint64_t>(length, plainSize - std::min(plainSize, offset)));
                         if (status == kTkOk && plain != 0)
                             status = FileWriteOut(destination, chunk, plain, offset);
                         return status;
                     }),
        [&](uint64_t done) { ReportProgress(progress, std::min(done * kChunk, dataLength), dataLength); });
}
