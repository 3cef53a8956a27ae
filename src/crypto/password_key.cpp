/*
 * Derives a 32-byte key from a password with PBKDF2-HMAC-SHA256 on the shared toolkit context, and
 * wraps or unwraps a 32-byte key under a 32-byte key-encryption key with AES key wrap.
 * DerivePasswordKeyNew draws a salt and an iteration count, derives the key and writes the record
 * as the method (LE32 at offset 0), the iterations (LE32 at offset 4) and the salt (from offset
 * 8). DerivePasswordKeyFromRecord parses those same offsets and derives again. Both paths end in
 * DerivePasswordKey, which holds all the checks on the record's values.
 */
#include "password_key.h"

#include <cstring>

#include "hash.h"
#include "inner.h"
#include "kdf.h"
#include "random.h"
#include "shared_context.h"
#include "wipe.h"

namespace {

// The count becomes this plus a jitter byte, so it lies in 65536..65791; with the default jitter
// it is 65559.
constexpr uint32_t kBaseIterations = 65536;
// Used when the iteration jitter cannot be drawn; the count only varies the work, so the draw may fail.
constexpr uint8_t kDefaultJitter = 23;

}  // namespace

TkStatus DerivePasswordKeyNew(const char* password, uint8_t key[32], uint8_t* record, size_t* recordSize) {
    if (password == nullptr || key == nullptr || record == nullptr || recordSize == nullptr)
        return kTkBadArgument;
    if (*recordSize < kPasswordKeyRecordSize) return kTkBufferShort;
    if (SharedToolkitContext() == nullptr) return kTkNotReady;
    PasswordKeyRecord fields{kPasswordKeyMethodPbkdf2Sha256, 0, {}};
    uint8_t jitter = kDefaultJitter;
    (void)CryptoRandom(&jitter, 1);
    fields.iterations = kBaseIterations + jitter;
    // A failed salt draw aborts, unlike the jitter draw, and then neither the record nor
    // recordSize is written.
    TkStatus status = CryptoRandom(fields.salt, sizeof(fields.salt));
    if (status == kTkOk) status = DerivePasswordKey(password, fields, key);
    if (status != kTkOk) return status;
    tk::StoreLe32(record, fields.method);
    tk::StoreLe32(record + 4, fields.iterations);
    std::memcpy(record + 8, fields.salt, sizeof(fields.salt));
    *recordSize = kPasswordKeyRecordSize;
    return kTkOk;
}

TkStatus DerivePasswordKeyFromRecord(const char* password, const uint8_t* record, size_t recordSize,
                                     uint8_t key[32]) {
    if (password == nullptr || record == nullptr || key == nullptr || recordSize < kPasswordKeyRecordSize) {
        return kTkBadArgument;
    }
    if (SharedToolkitContext() == nullptr) return kTkNotReady;
    // The method and the count are taken from the record unchecked here; DerivePasswordKey rejects
    // a wrong method, a zero count or one above kMaxPasswordIterations. Bytes past
    // kPasswordKeyRecordSize are ignored.
    PasswordKeyRecord fields{tk::LoadLe32(record), tk::LoadLe32(record + 4), {}};
    std::memcpy(fields.salt, record + 8, sizeof(fields.salt));
    return DerivePasswordKey(password, fields, key);
}

// The password is measured with strlen, so only the bytes before its first NUL count, and an empty
// password is rejected.
TkStatus DerivePasswordKey(const char* password, const PasswordKeyRecord& record, uint8_t key[32]) {
    if (password == nullptr || key == nullptr || password[0] == '\0' || record.iterations == 0 ||
        record.method != kPasswordKeyMethodPbkdf2Sha256) {
        return kTkBadArgument;
    }
    if (record.iterations > kMaxPasswordIterations) return kTkRequestTooLarge;
    TkContext* context = SharedToolkitContext();
    if (context == nullptr) return kTkNotReady;
    return TkDeriveKey(context, kTkKdfPbkdf2, kTkHashSha256, record.iterations, record.salt,
                       sizeof(record.salt), reinterpret_cast<const uint8_t*>(password), std::strlen(password),
                       key, 32);
}

TkStatus WrapKey32(const uint8_t kek[32], const uint8_t key[32], uint8_t* out, size_t* outSize) {
    if (kek == nullptr || key == nullptr || out == nullptr || outSize == nullptr) return kTkBadArgument;
    // A key-encryption key length of 32 selects AES-256, and 32 bytes of data need no padding, so
    // the output is 40 bytes. On success or kTkBufferShort, *outSize receives 40.
    return TkAesKeyWrap(SharedToolkitContext(), kek, 32, key, 32, out, outSize);
}

TkStatus UnwrapKey32(const uint8_t kek[32], const uint8_t* wrapped, size_t wrappedLength, uint8_t* out) {
    if (kek == nullptr || wrapped == nullptr || wrappedLength == 0 || wrappedLength % 8 != 0)
        return kTkBadArgument;
    // Any other multiple of 8 is reported as bad data, not as a bad argument.
    if (wrappedLength != kWrappedKey32Size) return kTkBadData;
    uint8_t key[32];
    size_t keyLength = sizeof(key);
    // The unwrap goes into a local buffer, so `out` is written only after a full 32-byte success.
    // A null `out` still verifies the wrapped key, and every failure status comes back as
    // kTkBadData.
    const TkStatus status =
        TkAesKeyUnwrap(SharedToolkitContext(), kek, wrapped, wrappedLength, key, &keyLength);
    const bool unwrapped = status == kTkOk && keyLength == sizeof(key);
    if (unwrapped && out != nullptr) std::memcpy(out, key, sizeof(key));
    SecureWipe(key, sizeof(key));
    return unwrapped ? kTkOk : kTkBadData;
}
