#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "container/file_object.h"
#include "container/progress.h"
#include "crypto/status.h"

// The native encrypted-file format: a file keeps its name and starts with a binary header ("FFEx") that holds
// its file key encrypted under the key-set key and the records document of its key records; the plaintext
// follows, padded and encrypted in 512-byte sectors, then a few random bytes.
//
// Layout (integers little-endian): magic | version 1 | mode word (key type << 16) + 3 | T | B | CRC of the
// document | 0 | 0 | 8-byte nonce | 32-byte encrypted file key | document (B bytes) | random bytes up to T,
// where T = (72 + B) rounded up to 4096. Data from T: sectors numbered from 0, IV base = nonce || 8 zero
// bytes.

inline constexpr uint32_t kNativeMagic = 0x78454646;  // "FFEx"
inline constexpr size_t kNativeFixedHeaderSize = 72;
inline constexpr size_t kNativeHeaderAlignment = 4096;
inline constexpr uint32_t kNativeUnencryptedMode = 0x0000FFFF;
inline constexpr uint32_t kNativeKeyTypeEme = 4;    // sector mode 1, read only
inline constexpr uint32_t kNativeKeyTypeCbcIv = 5;  // sector mode 3, written
// The largest header a reader accepts: records documents hold a few records of a few kilobytes, and a header
// claiming more is not believed before anything of that size is allocated. A records document longer than
// kNativeMaxDocumentLength cannot be carried, and writing one is refused with kTkRequestTooLarge.
inline constexpr uint64_t kNativeMaxHeaderSize = uint64_t{16} << 20;
inline constexpr uint64_t kNativeMaxDocumentLength = kNativeMaxHeaderSize - kNativeFixedHeaderSize;

struct NativeHeader {
    uint32_t modeWord = 0;
    uint32_t headerSize = 0;      // T
    uint32_t documentLength = 0;  // B
    uint8_t nonce[8] = {};
    uint8_t encryptedFileKey[32] = {};
};

// T for a records document of `documentLength` bytes.
[[nodiscard]] uint64_t NativeHeaderSize(uint64_t documentLength);
// The file size of a native file holding `plainSize` bytes under a header of `headerSize` bytes.
[[nodiscard]] uint64_t NativeFileSize(uint64_t headerSize, uint64_t plainSize);

// Checks the first `available` bytes of a file, rule by rule: at least 512 bytes, the magic, B not 0, T equal
// to (72 + B) rounded up to 4096 and not beyond kNativeMaxHeaderSize, a known mode word, T bytes at hand, the
// records document's checksum. The version field is not checked. kTkBadData for the first rule that fails,
// kTkBufferShort when the header is longer than `available` (its fixed part checked); `fault`, when given,
// then names the rule in words ("the mode word 0x00060003 is not a known encryption mode"). On success fills
// `header` and, when given, `document`.
[[nodiscard]] TkStatus CheckNativeHeader(const uint8_t* bytes, size_t available, NativeHeader* header,
                                         std::vector<uint8_t>* document, std::string* fault = nullptr);
// Checks the length of the payload that follows a header of `headerSize` bytes in a file of `fileSize` bytes:
// none (an empty plaintext) or at least 513 bytes (a plaintext of one byte or more, its padding and trailer).
// kTkBadData otherwise, `fault` saying so ("the file is cut short: 300 bytes follow its header, where a
// payload takes 513 or more"). A file cut exactly at the end of its header is, byte for byte, the encrypted
// form of an empty file, and passes.
[[nodiscard]] TkStatus CheckNativePayloadLength(uint64_t fileSize, uint64_t headerSize,
                                                std::string* fault = nullptr);
// Reads and checks the header of an open file: 512 bytes first, the rest only when those look right. A file
// shorter than 4096 bytes or than its header is kTkBadData ("the file ends inside its header (4096 bytes
// expected, 1800 present)"); every failed check is kTkBadData, with `fault` as CheckNativeHeader gives it;
// then the payload's length is checked (CheckNativePayloadLength). Read errors pass through unchanged.
[[nodiscard]] TkStatus ReadNativeHeader(const FileObject& file, NativeHeader* header,
                                        std::vector<uint8_t>* document, std::string* fault = nullptr);

// Opens `path` and reads its native header, as ReadNativeHeader.
[[nodiscard]] TkStatus ReadNativeHeaderOf(const std::string& path, NativeHeader* header,
                                          std::vector<uint8_t>* document);
// True when the file at `path` starts with a native header.
[[nodiscard]] bool IsNativeFile(const std::string& path);

// Encrypts the plaintext of `source` into `destination` (both open; the destination for writing, empty) with
// a fresh file key and nonce, the file key protected by `keySetKey`, and `document` as the records document.
// A document longer than kNativeMaxDocumentLength is kTkRequestTooLarge, before anything is written.
[[nodiscard]] TkStatus EncryptNativeStream(const FileObject& source, const uint8_t keySetKey[32],
                                           const std::vector<uint8_t>& document,
                                           const FileObject& destination,
                                           const PayloadProgress& progress = nullptr);
// Decrypts the native file `source` into `destination`. The key and the padding are checked before anything
// is written: a wrong key-set key is kTkBadData with the destination untouched; key types other than 4 and 5
// (the unencrypted form included) are kTkUnavailable.
[[nodiscard]] TkStatus DecryptNativeStream(const FileObject& source, const uint8_t keySetKey[32],
                                           const FileObject& destination,
                                           const PayloadProgress& progress = nullptr);
