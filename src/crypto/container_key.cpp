/*
 * Derives digests from byte strings in two modes and uses them to wrap and unwrap file keys under
 * a password. ContainerDigest hashes with SHA-256, or for any other mode concatenates two SHA-1
 * digests of the data with a little-endian block counter inserted at its midpoint. WrapFileKey and
 * UnwrapFileKey turn the UTF-16LE password into an AES key through that digest and encrypt or
 * decrypt the 16- or 32-byte key block by block. Unwrapping accepts the result only when its
 * digest matches the stored check value.
 */
#include "container_key.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "cipher.h"
#include "hash.h"
#include "inner.h"
#include "shared_context.h"
#include "wipe.h"

namespace {

constexpr size_t kSha1Size = 20;
constexpr size_t kMaxSplitDigest = 2 * kSha1Size;
constexpr size_t kMaxSha256Digest = 32;

// Owns one toolkit hash for the life of a digest computation.
class HashObject {
  public:
    // The status of TkNewHash is kept for the caller to test before get() is used; the destructor
    // frees the hash, when one was created, on every return path.
    explicit HashObject(uint32_t id) { status_ = TkNewHash(SharedToolkitContext(), id, &hash_); }
    ~HashObject() {
        if (hash_ != nullptr) TkFreeObject(&hash_->header);
    }
    HashObject(const HashObject&) = delete;
    HashObject& operator=(const HashObject&) = delete;

    [[nodiscard]] TkStatus status() const { return status_; }
    [[nodiscard]] TkHash* get() const { return hash_; }

  private:
    TkHash* hash_ = nullptr;
    TkStatus status_;
};

// SHA-1(first half || LE32(block) || second half) for blocks 0 and 1, concatenated and cut to `outLength`.
TkStatus SplitSha1Digest(const uint8_t* data, size_t length, uint8_t* out, size_t outLength) {
    HashObject sha1(kTkHashSha1);
    if (sha1.status() != kTkOk) return sha1.status();
    // For an odd length the second half is one byte longer: with 5 bytes, the counter goes after
    // the first 2.
    const size_t half = length / 2;
    uint8_t digests[kMaxSplitDigest];
    TkStatus status = kTkOk;
    // Blocks are hashed while they start below outLength. For 32 bytes, blocks 0 (bytes 0-19) and
    // 1 (bytes 20-39) are made and the first 32 of the 40 bytes are kept. ContainerDigest caps
    // outLength at 40, so `digests` is never overrun.
    for (uint32_t block = 0; status == kTkOk && block * kSha1Size < outLength; ++block) {
        uint8_t counter[4];
        tk::StoreLe32(counter, block);
        // Resetting lets one hash object serve each block in turn.
        TkHashReset(sha1.get());
        status = TkHashUpdate(sha1.get(), data, half);
        if (status == kTkOk) status = TkHashUpdate(sha1.get(), counter, sizeof(counter));
        if (status == kTkOk) status = TkHashUpdate(sha1.get(), data + half, length - half);
        if (status == kTkOk) status = TkHashFinal(sha1.get(), digests + block * kSha1Size);
    }
    if (status == kTkOk) std::memcpy(out, digests, outLength);
    SecureWipe(digests, sizeof(digests));
    return status;
}

TkStatus Sha256Digest(const uint8_t* data, size_t length, uint8_t* out, size_t outLength) {
    HashObject sha256(kTkHashSha256);
    if (sha256.status() != kTkOk) return sha256.status();
    uint8_t digest[kMaxSha256Digest];
    TkStatus status = TkHashUpdate(sha256.get(), data, length);
    if (status == kTkOk) status = TkHashFinal(sha256.get(), digest);
    if (status == kTkOk) std::memcpy(out, digest, outLength);
    SecureWipe(digest, sizeof(digest));
    return status;
}

// The password as the bytes of its UTF-16LE code units, without terminator.
std::vector<uint8_t> PasswordBytes(std::u16string_view password) {
    std::vector<uint8_t> bytes(2 * password.size());
    for (size_t i = 0; i < password.size(); ++i) {
        // Low byte first: the code unit 0x0041 becomes the bytes 41 00.
        bytes[2 * i] = static_cast<uint8_t>(password[i]);
        bytes[2 * i + 1] = static_cast<uint8_t>(password[i] >> 8);
    }
    return bytes;
}

// The key under which a file key of `keyLength` bytes is wrapped: the password's container digest of that
// length, used as an AES-128 key for 16-byte file keys and AES-256 for 32-byte ones.
TkStatus PasswordCipher(uint32_t mode, std::u16string_view password, size_t keyLength, TkCipher** cipher) {
    std::vector<uint8_t> passwordBytes;
    try {
        passwordBytes = PasswordBytes(password);
    } catch (const std::bad_alloc&) {
        return kTkNoMemory;
    }
    uint8_t wrappingKey[32];
    // The digest is as long as the file key, so the key size picks the AES variant: 16 bytes gives
    // AES-128 and 32 gives AES-256. Both lengths are within either mode's digest maximum.
    TkStatus status =
        ContainerDigest(mode, passwordBytes.data(), passwordBytes.size(), wrappingKey, keyLength);
    if (status == kTkOk) {
        status =
            TkNewCipher(SharedToolkitContext(), keyLength == 16 ? kTkCipherAes128 : kTkCipherAes256, cipher);
    }
    if (status == kTkOk) TkCipherSetKey(*cipher, wrappingKey);
    // Both local copies of secret material are wiped whether or not the earlier steps succeeded.
    SecureWipe(wrappingKey, sizeof(wrappingKey));
    SecureWipe(passwordBytes.data(), passwordBytes.size());
    return status;
}

}  // namespace

TkStatus ContainerDigest(uint32_t mode, const uint8_t* data, size_t length, uint8_t* out, size_t outLength) {
    if (!TkIsOperational()) return kTkNotOperational;
    const size_t maximum = mode == kContainerDigestSha256 ? kMaxSha256Digest : kMaxSplitDigest;
    // outLength must be 1..32 for SHA-256 and 1..40 for the split SHA-1 mode; any mode other than
    // kContainerDigestSha256 takes the split path.
    if ((data == nullptr && length != 0) || out == nullptr || outLength == 0 || outLength > maximum) {
        return kTkBadArgument;
    }
    static constexpr uint8_t kNoData[1] = {};
    if (data == nullptr) data = kNoData;  // hash objects take no null input, even when empty
    return mode == kContainerDigestSha256 ? Sha256Digest(data, length, out, outLength)
                                          : SplitSha1Digest(data, length, out, outLength);
}

TkStatus WrapFileKey(uint32_t mode, std::u16string_view password, const uint8_t* fileKey, size_t keyLength,
                     uint8_t* wrapped) {
    if (!TkIsOperational()) return kTkNotOperational;
    if (fileKey == nullptr || wrapped == nullptr || (keyLength != 16 && keyLength != 32))
        return kTkBadArgument;
    TkCipher* cipher = nullptr;
    TkStatus status = PasswordCipher(mode, password, keyLength, &cipher);
    // Each 16-byte block is encrypted on its own with no chaining: one block for a 16-byte key,
    // two for a 32-byte key.
    for (size_t offset = 0; status == kTkOk && offset < keyLength; offset += 16) {
        status = TkCipherEncryptBlock(cipher, fileKey + offset, wrapped + offset);
    }
    if (cipher != nullptr) TkFreeObject(&cipher->header);
    return status;
}

TkStatus UnwrapFileKey(uint32_t mode, std::u16string_view password, const uint8_t* wrapped, size_t keyLength,
                       const uint8_t* check, size_t checkLength, uint8_t* fileKey) {
    if (!TkIsOperational()) return kTkNotOperational;
    if (wrapped == nullptr || check == nullptr || fileKey == nullptr ||
        (keyLength != 16 && keyLength != 32)) {
        return kTkBadArgument;
    }
    TkCipher* cipher = nullptr;
    uint8_t candidate[32];
    TkStatus status = PasswordCipher(mode, password, keyLength, &cipher);
    for (size_t offset = 0; status == kTkOk && offset < keyLength; offset += 16) {
        status = TkCipherDecryptBlock(cipher, wrapped + offset, candidate + offset);
    }
    if (cipher != nullptr) TkFreeObject(&cipher->header);

    uint8_t candidateCheck[kMaxSplitDigest];
    // checkLength is checked here by ContainerDigest, so a zero or oversized check length ends in
    // kTkBadArgument before any comparison.
    if (status == kTkOk) status = ContainerDigest(mode, candidate, keyLength, candidateCheck, checkLength);
    if (status == kTkOk) {
        // The comparison's time depends only on checkLength, and `fileKey` is written only on a
        // match; a wrong password gives kTkBadData and leaves it untouched.
        if (tk::ConstantTimeEqual(candidateCheck, check, checkLength)) {
            std::memcpy(fileKey, candidate, keyLength);
        } else {
            status = kTkBadData;
        }
    }
    // The decrypted candidate and its digest are wiped on every path, including a mismatch.
    SecureWipe(candidate, sizeof(candidate));
    SecureWipe(candidateCheck, sizeof(candidateCheck));
    return status;
}
