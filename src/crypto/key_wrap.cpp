// AES key wrap, RFC 3394 section 2.2, with the default initial value of section 2.2.3.1.

#include <cstring>

#include "cipher.h"
#include "inner.h"
#include "kdf.h"
#include "wipe.h"

namespace {

constexpr uint8_t kDefaultIv[8] = {0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xA6};

uint32_t CipherForKeyLength(size_t length) {
    switch (length) {
        case 16:
            return kTkCipherAes128;
        case 24:
            return kTkCipherAes192;
        case 32:
            return kTkCipherAes256;
        default:
            return 0;
    }
}

// A keyed AES object for the life of one wrap or unwrap.
class KeyedAes {
  public:
    KeyedAes(TkContext* context, uint32_t id, const uint8_t* key) {
        status_ = TkNewCipher(context, id, &cipher_);
        if (status_ == kTkOk) TkCipherSetKey(cipher_, key);
    }
    ~KeyedAes() {
        if (cipher_ != nullptr) TkFreeObject(&cipher_->header);
    }
    KeyedAes(const KeyedAes&) = delete;
    KeyedAes& operator=(const KeyedAes&) = delete;

    [[nodiscard]] TkStatus status() const { return status_; }
    void Encrypt(uint8_t block[16]) const {
        cipher_->descriptor->encryptBlock(cipher_->keyState, block, block);
    }
    void Decrypt(uint8_t block[16]) const {
        cipher_->descriptor->decryptBlock(cipher_->keyState, block, block);
    }

  private:
    TkCipher* cipher_ = nullptr;
    TkStatus status_;
};

// A = A xor t, with the step counter t as a 64-bit big-endian value.
void XorStep(uint8_t a[8], uint64_t t) {
    uint8_t counter[8];
    tk::StoreBe64(counter, t);
    tk::XorBytes(a, a, counter, 8);
}

}  // namespace

TkStatus TkAesKeyWrap(TkContext* context, const uint8_t* kek, size_t kekLength, const uint8_t* data,
                      size_t dataLength, uint8_t* out, size_t* outLength) {
    if (!TkIsOperational()) return kTkNotOperational;
    const uint32_t id = CipherForKeyLength(kekLength);
    if (id == 0 || kek == nullptr || data == nullptr || out == nullptr || outLength == nullptr ||
        !TkContextIsValid(context)) {
        return kTkBadArgument;
    }
    // Data that is not a whole number of 64-bit blocks is zero-padded; no length indicator is stored.
    const size_t padded = (dataLength + 7) / 8 * 8;
    if (padded < 16) return kTkBadArgument;
    if (*outLength < padded + 8) {
        *outLength = padded + 8;
        return kTkBufferShort;
    }
    KeyedAes aes(context, id, kek);
    if (aes.status() != kTkOk) return aes.status();

    std::memmove(out + 8, data, dataLength);
    std::memset(out + 8 + dataLength, 0, padded - dataLength);
    std::memcpy(out, kDefaultIv, 8);
    const size_t n = padded / 8;
    uint8_t b[16];
    // 2.2.1 step 2: for j = 0..5, i = 1..n: B = AES(K, A | R[i]); A = MSB(64, B) ^ t; R[i] = LSB(64, B).
    for (uint64_t j = 0; j < 6; ++j) {
        for (size_t i = 1; i <= n; ++i) {
            std::memcpy(b, out, 8);
            std::memcpy(b + 8, out + 8 * i, 8);
            aes.Encrypt(b);
            XorStep(b, n * j + i);
            std::memcpy(out, b, 8);
            std::memcpy(out + 8 * i, b + 8, 8);
        }
    }
    SecureWipe(b, sizeof(b));
    *outLength = padded + 8;
    return kTkOk;
}

TkStatus TkAesKeyUnwrap(TkContext* context, const uint8_t kek[32], const uint8_t* wrapped,
                        size_t wrappedLength, uint8_t* out, size_t* outLength) {
    if (!TkIsOperational()) return kTkNotOperational;
    if (kek == nullptr || wrapped == nullptr || out == nullptr || outLength == nullptr ||
        !TkContextIsValid(context) || wrappedLength == 0 || wrappedLength % 8 != 0 || wrappedLength < 24) {
        return kTkBadArgument;
    }
    const size_t plainLength = wrappedLength - 8;
    if (*outLength < plainLength) {
        *outLength = plainLength;
        return kTkBufferShort;
    }
    KeyedAes aes(context, kTkCipherAes256, kek);
    if (aes.status() != kTkOk) return aes.status();

    const size_t n = plainLength / 8;
    uint8_t a[8];
    std::memcpy(a, wrapped, 8);
    std::memmove(out, wrapped + 8, plainLength);
    uint8_t b[16];
    // 2.2.2 step 2: for j = 5..0, i = n..1: B = AES-1(K, (A ^ t) | R[i]); A = MSB(64, B); R[i] = LSB(64, B).
    for (uint64_t j = 6; j-- > 0;) {
        for (size_t i = n; i >= 1; --i) {
            std::memcpy(b, a, 8);
            XorStep(b, n * j + i);
            std::memcpy(b + 8, out + 8 * (i - 1), 8);
            aes.Decrypt(b);
            std::memcpy(a, b, 8);
            std::memcpy(out + 8 * (i - 1), b + 8, 8);
        }
    }
    SecureWipe(b, sizeof(b));
    // 2.2.3: the integrity check, compared in constant time. A failed unwrap leaves nothing of its output
    // behind.
    bool intact = tk::ConstantTimeEqual(a, kDefaultIv, 8);
    TK_DECLASSIFY(&intact, sizeof(intact));
    SecureWipe(a, sizeof(a));
    if (!intact) {
        SecureWipe(out, plainLength);
        *outLength = 0;
        return kTkBadData;
    }
    *outLength = plainLength;
    return kTkOk;
}
