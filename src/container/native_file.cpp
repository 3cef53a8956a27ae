#include "container/native_file.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "encoding/encodings.h"
#include "container/write_behind.h"
#include "crypto/byte_order.h"
#include "crypto/cipher.h"
#include "crypto/random.h"
#include "crypto/shared_context.h"
#include "crypto/wipe.h"

namespace {

constexpr size_t kSector = kTkSectorSize;
constexpr size_t kFirstRead = 512;
// Data moves through one buffer in runs of many sectors; the bytes written do not depend on the run length.
constexpr size_t kChunk = size_t{1} << 20;
// Records documents hold a few records of a few kilobytes at most; a header claiming more is not believed
// before anything of that size is allocated.
constexpr uint64_t kMaxHeaderSize = uint64_t{16} << 20;
constexpr uint32_t kVersion = 1;

uint32_t KeyTypeOf(uint32_t modeWord) {
    return modeWord >> 16;
}

// A valid mode word: the unencrypted marker, or key type 3 to 5 with the low three bits 3.
bool IsValidModeWord(uint32_t modeWord) {
    return modeWord == kNativeUnencryptedMode ||
           (modeWord >= 0x00030000 && modeWord <= 0x0005FFFF && (modeWord & 7) == 3);
}

// The padding after a plaintext of `size` bytes: n = 512 - size mod 512 bytes (1 to 512): 0xFF alone, or n -
// 1 bytes of n & 0xFF and one byte of n >> 8.
size_t AppendPadding(uint64_t size, uint8_t* out) {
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
    const uint8_t last = sector[kSector - 1];
    if (last == 0xFF) return 1;
    const size_t p = (size_t{last} << 8) | sector[kSector - 2];
    if (p < 2 || p > kSector) return 0;
    const uint8_t fill = static_cast<uint8_t>(p & 0xFF);
    for (size_t i = kSector - p; i < kSector - 2; ++i) {
        if (sector[i] != fill) return 0;
    }
    return p;
}

// The sector cipher of one conversion: AES-256 under the file key, IV base = nonce || 8 zero bytes.
class SectorCipher {
  public:
    ~SectorCipher() {
        if (cipher_ != nullptr) TkFreeObject(&cipher_->header);
    }

    [[nodiscard]] TkStatus Init(uint32_t keyType, const uint8_t nonce[8], const uint8_t fileKey[32]) {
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

    [[nodiscard]] TkStatus Encrypt(uint8_t* data, size_t length, uint64_t offset) {
        return TkSectorEncrypt(SharedToolkitContext(), cipher_, data, length, data, offset);
    }
    [[nodiscard]] TkStatus Decrypt(uint8_t* data, size_t length, uint64_t offset) {
        return TkSectorDecrypt(SharedToolkitContext(), cipher_, data, length, data, offset);
    }

  private:
    TkSectorCipher* cipher_ = nullptr;
};

// Two chunk buffers used in turn, so that one is filled while the other is still being written; wiped when
// done.
class ChunkBuffers {
  public:
    explicit ChunkBuffers(size_t size) : size_(size), bytes_(2 * size) {}
    ~ChunkBuffers() { SecureWipe(bytes_.data(), bytes_.size()); }
    ChunkBuffers(const ChunkBuffers&) = delete;
    ChunkBuffers& operator=(const ChunkBuffers&) = delete;

    uint8_t* For(uint64_t block) { return bytes_.data() + (block % 2) * size_; }

  private:
    size_t size_;
    std::vector<uint8_t> bytes_;
};

// A zeroed 32-byte key that is wiped when it goes out of scope.
struct FileKey {
    uint8_t bytes[32] = {};
    ~FileKey() { SecureWipe(bytes, sizeof(bytes)); }
};

TkStatus WriteHeader(const FileObject& destination, const std::vector<uint8_t>& document, uint32_t modeWord,
                     const uint8_t nonce[8], const uint8_t encryptedFileKey[32]) {
    const uint64_t headerSize = NativeHeaderSize(document.size());
    std::vector<uint8_t> header(headerSize);
    tk::StoreLe32(&header[0], kNativeMagic);
    tk::StoreLe32(&header[4], kVersion);
    tk::StoreLe32(&header[8], modeWord);
    tk::StoreLe32(&header[12], static_cast<uint32_t>(headerSize));
    tk::StoreLe32(&header[16], static_cast<uint32_t>(document.size()));
    tk::StoreLe32(&header[20], Crc32Zero(document.data(), document.size()));
    std::memcpy(&header[32], nonce, 8);
    std::memcpy(&header[40], encryptedFileKey, 32);
    std::memcpy(&header[kNativeFixedHeaderSize], document.data(), document.size());
    const size_t filler = header.size() - kNativeFixedHeaderSize - document.size();
    const TkStatus status = CryptoRandom(&header[kNativeFixedHeaderSize + document.size()], filler);
    return status == kTkOk ? FileWrite(destination, header.data(), header.size(), 0) : status;
}

}  // namespace

uint64_t NativeHeaderSize(uint64_t documentLength) {
    return (kNativeFixedHeaderSize + documentLength + kNativeHeaderAlignment - 1) / kNativeHeaderAlignment *
           kNativeHeaderAlignment;
}

uint64_t NativeFileSize(uint64_t headerSize, uint64_t plainSize) {
    return plainSize == 0 ? headerSize : headerSize + plainSize + kSector;
}

TkStatus CheckNativeHeader(const uint8_t* bytes, size_t available, NativeHeader* header,
                           std::vector<uint8_t>* document) {
    if (bytes == nullptr || available < kFirstRead || tk::LoadLe32(bytes) != kNativeMagic) return kTkBadData;
    const uint32_t modeWord = tk::LoadLe32(bytes + 8);
    const uint32_t headerSize = tk::LoadLe32(bytes + 12);
    const uint32_t documentLength = tk::LoadLe32(bytes + 16);
    if (documentLength == 0 || headerSize == 0 || headerSize != NativeHeaderSize(documentLength) ||
        headerSize > kMaxHeaderSize || !IsValidModeWord(modeWord)) {
        return kTkBadData;
    }
    if (available < headerSize) return kTkBufferShort;
    const uint8_t* documentBytes = bytes + kNativeFixedHeaderSize;
    if (Crc32Zero(documentBytes, documentLength) != tk::LoadLe32(bytes + 20)) return kTkBadData;
    if (header != nullptr) {
        header->modeWord = modeWord;
        header->headerSize = headerSize;
        header->documentLength = documentLength;
        std::memcpy(header->nonce, bytes + 32, sizeof(header->nonce));
        std::memcpy(header->encryptedFileKey, bytes + 40, sizeof(header->encryptedFileKey));
    }
    if (document != nullptr) {
        try {
            document->assign(documentBytes, documentBytes + documentLength);
        } catch (const std::bad_alloc&) {
            return kTkNoMemory;
        }
    }
    return kTkOk;
}

TkStatus ReadNativeHeader(const FileObject& file, NativeHeader* header, std::vector<uint8_t>* document) {
    uint64_t size = 0;
    TkStatus status = FileGetSize(file, &size);
    if (status != kTkOk) return status;
    if (size < kNativeHeaderAlignment) return kTkBadData;
    std::vector<uint8_t> bytes(kNativeHeaderAlignment, 0);
    status = FileRead(file, bytes.data(), kFirstRead, 0);
    if (status != kTkOk) return status;
    status = CheckNativeHeader(bytes.data(), kFirstRead, header, document);
    if (status != kTkBufferShort) return status == kTkOk ? kTkOk : kTkBadData;
    // The fixed part looked right: T is consistent with B and bounded, so now it may be read.
    const uint64_t headerSize = NativeHeaderSize(tk::LoadLe32(bytes.data() + 16));
    if (size < headerSize) return kTkBadData;
    bytes.resize(headerSize);
    status = FileRead(file, bytes.data() + kFirstRead, headerSize - kFirstRead, kFirstRead);
    if (status != kTkOk) return status;
    status = CheckNativeHeader(bytes.data(), bytes.size(), header, document);
    return status == kTkBufferShort ? kTkBadData : status;
}

TkStatus ReadNativeHeaderOf(const std::string& path, NativeHeader* header, std::vector<uint8_t>* document) {
    FileObject file;
    const TkStatus status = FileOpenForReading(file, path);
    return status == kTkOk ? ReadNativeHeader(file, header, document) : status;
}

bool IsNativeFile(const std::string& path) {
    return ReadNativeHeaderOf(path, nullptr, nullptr) == kTkOk;
}

TkStatus EncryptNativeStream(const FileObject& source, const uint8_t keySetKey[32],
                             const std::vector<uint8_t>& document, const FileObject& destination,
                             const PayloadProgress& progress) {
    if (keySetKey == nullptr || document.empty()) return kTkBadArgument;
    if (NativeHeaderSize(document.size()) > kMaxHeaderSize) return kTkBadArgument;
    uint64_t plainSize = 0;
    TkStatus status = FileGetSize(source, &plainSize);
    if (status != kTkOk) return status;

    uint8_t nonce[8];
    FileKey fileKey, encryptedFileKey;
    status = CryptoRandom(nonce, sizeof(nonce));
    if (status == kTkOk) status = RandomKey32(fileKey.bytes);
    SectorCipher cipher;
    if (status == kTkOk) status = cipher.Init(kNativeKeyTypeCbcIv, nonce, fileKey.bytes);
    std::memcpy(encryptedFileKey.bytes, fileKey.bytes, 32);
    if (status == kTkOk) status = Aes256Cbc32(keySetKey, encryptedFileKey.bytes, false);
    const uint32_t modeWord = (kNativeKeyTypeCbcIv << 16) + 3;
    if (status == kTkOk) status = WriteHeader(destination, document, modeWord, nonce, encryptedFileKey.bytes);
    if (status != kTkOk || plainSize == 0) return status;

    const uint64_t headerSize = NativeHeaderSize(document.size());
    ChunkBuffers buffers(std::min<uint64_t>(kChunk, plainSize) + kSector);
    {
        WriteBehind writer(destination);
        for (uint64_t offset = 0, block = 0; status == kTkOk && offset < plainSize;
             offset += kChunk, ++block) {
            uint8_t* chunk = buffers.For(block);
            const size_t length = static_cast<size_t>(std::min<uint64_t>(kChunk, plainSize - offset));
            status = FileRead(source, chunk, length, offset);
            if (status != kTkOk) break;
            const bool last = offset + length == plainSize;
            const size_t padded = last ? length + AppendPadding(plainSize, chunk + length) : length;
            status = cipher.Encrypt(chunk, padded, offset);
            if (status == kTkOk) status = writer.Write(chunk, padded, headerSize + offset);
            ReportProgress(progress, offset + length, plainSize);
        }
        const TkStatus written = writer.Wait();
        if (status == kTkOk) status = written;
    }
    // The trailer: plainSize mod 512 random bytes, not encrypted.
    const size_t trailer = static_cast<size_t>(plainSize % kSector);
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
    TkStatus status = ReadNativeHeader(source, &header, nullptr);
    if (status != kTkOk) return status;
    uint64_t fileSize = 0;
    status = FileGetSize(source, &fileSize);
    if (status != kTkOk) return status;

    FileKey fileKey;
    std::memcpy(fileKey.bytes, header.encryptedFileKey, 32);
    status = Aes256Cbc32(keySetKey, fileKey.bytes, true);
    SectorCipher cipher;
    if (status == kTkOk) status = cipher.Init(KeyTypeOf(header.modeWord), header.nonce, fileKey.bytes);
    if (status != kTkOk) return status;
    if (fileSize == header.headerSize) return FileSetLength(destination, 0);

    // The data area ends at the last whole sector; its last sector carries the padding length. Both are
    // checked before anything is written, so a wrong key leaves the destination untouched.
    const uint64_t dataLength = (fileSize - header.headerSize) / kSector * kSector;
    if (dataLength == 0) return kTkBadData;
    uint8_t lastSector[kSector];
    status = FileRead(source, lastSector, kSector, header.headerSize + dataLength - kSector);
    if (status == kTkOk) status = cipher.Decrypt(lastSector, kSector, dataLength - kSector);
    const size_t padding = status == kTkOk ? PaddingLength(lastSector) : 0;
    SecureWipe(lastSector, sizeof(lastSector));
    if (status != kTkOk) return status;
    const uint64_t plainSize = dataLength - padding;
    if (padding == 0 || NativeFileSize(header.headerSize, plainSize) != fileSize) return kTkBadData;

    status = FileSetLength(destination, plainSize);
    ChunkBuffers buffers(std::min<uint64_t>(kChunk, dataLength));
    WriteBehind writer(destination);
    for (uint64_t offset = 0, block = 0; status == kTkOk && offset < dataLength; offset += kChunk, ++block) {
        uint8_t* chunk = buffers.For(block);
        const size_t length = static_cast<size_t>(std::min<uint64_t>(kChunk, dataLength - offset));
        status = FileRead(source, chunk, length, header.headerSize + offset);
        if (status == kTkOk) status = cipher.Decrypt(chunk, length, offset);
        const size_t plain =
            static_cast<size_t>(std::min<uint64_t>(length, plainSize - std::min(plainSize, offset)));
        if (status == kTkOk && plain != 0) status = writer.Write(chunk, plain, offset);
        ReportProgress(progress, offset + length, dataLength);
    }
    const TkStatus written = writer.Wait();
    return status == kTkOk ? written : status;
}
