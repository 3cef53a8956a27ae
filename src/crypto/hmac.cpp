// HMAC (RFC 2104) over any registered digest whose output fits in its block.

#include <cstring>

#include "hash.h"
#include "wipe.h"

namespace {

constexpr uint8_t kInnerPad = 0x36;
constexpr uint8_t kOuterPad = 0x5C;

bool HmacIsValid(const TkObjectHeader* object) {
    if (!TkObjectHasType(object, kTkTypeHmac)) return false;
    const auto* hmac = reinterpret_cast<const TkHmac*>(object);
    return hmac->hash != nullptr && hmac->key != nullptr;
}

// An HMAC in progress cannot be copied: its key stays with one owner.
TkStatus CloneHmac(const TkObjectHeader*, TkObjectHeader** out) {
    if (out != nullptr) *out = nullptr;
    return kTkUnavailable;
}

TkStatus DestroyHmac(TkObjectHeader* object) {
    if (!TkObjectHasType(object, kTkTypeHmac)) return kTkBadArgument;
    auto* hmac = reinterpret_cast<TkHmac*>(object);
    if (hmac->hash != nullptr) TkFreeObject(&hmac->hash->header);
    if (hmac->key != nullptr) SecureWipe(hmac->key, hmac->keyCapacity);
    TkFree(hmac->key);
    SecureWipe(hmac, sizeof(*hmac));
    TkFree(hmac);
    return kTkOk;
}

// Restarts the owned hash with the stored key, zero-padded to the block size and XORed with `pad` (RFC 2104
// steps 1-2 and 5).
void StartWithKeyPad(TkHmac* hmac, uint8_t pad) {
    const TkHashDescriptor* descriptor = hmac->hash->descriptor;
    uint8_t block[kTkMaxHashBlockSize];
    for (size_t i = 0; i < descriptor->blockSize; ++i) {
        block[i] = static_cast<uint8_t>((i < hmac->keyLength ? hmac->key[i] : 0) ^ pad);
    }
    descriptor->init(hmac->hash->state);
    descriptor->update(hmac->hash->state, block, descriptor->blockSize);
    SecureWipe(block, descriptor->blockSize);
}

}  // namespace

TkStatus TkNewHmac(TkContext* context, uint32_t hashId, const uint8_t* key, size_t keyLength, TkHmac** out) {
    if (out == nullptr) return kTkBadArgument;
    *out = nullptr;
    if (!TkIsOperational()) return kTkNotOperational;
    if (key == nullptr && keyLength != 0) return kTkBadArgument;
    // A key longer than a block is replaced by its digest and then padded to a block, so the digest must fit
    // in one: this leaves out "Checksum16" (2 bytes, 1-byte block).
    const TkHashDescriptor* descriptor = TkFindHash(hashId);
    if (descriptor == nullptr || descriptor->digestSize > descriptor->blockSize) return kTkBadArgument;
    TkMemoryMgr* manager = TkGetContextMemoryMgr(context);
    if (manager == nullptr) return kTkBadArgument;

    TkHash* hash = nullptr;
    const TkStatus status = TkNewHash(context, hashId, &hash);
    if (status != kTkOk) return status;
    auto* hmac = static_cast<TkHmac*>(TkAllocZero(manager, sizeof(TkHmac)));
    auto* keyBlock = static_cast<uint8_t*>(TkAlloc(manager, descriptor->blockSize));
    if (hmac == nullptr || keyBlock == nullptr) {
        TkFree(keyBlock);
        TkFree(hmac);
        TkFreeObject(&hash->header);
        return kTkNoMemory;
    }
    hmac->header = TkObjectHeader{kTkObjectMagic, kTkTypeHmac, manager, CloneHmac, DestroyHmac, HmacIsValid};
    hmac->hash = hash;
    hmac->key = keyBlock;
    hmac->keyCapacity = descriptor->blockSize;
    if (keyLength > descriptor->blockSize) {
        // RFC 2104 section 2: a key longer than the block is first hashed.
        descriptor->update(hash->state, key, keyLength);
        std::memcpy(keyBlock, descriptor->final(hash->state), descriptor->digestSize);
        hmac->keyLength = descriptor->digestSize;
    } else {
        if (keyLength != 0) std::memcpy(keyBlock, key, keyLength);
        hmac->keyLength = keyLength;
    }
    TkHmacReset(hmac);
    *out = hmac;
    return kTkOk;
}

void TkHmacReset(TkHmac* hmac) {
    if (!TkIsOperational() || hmac == nullptr || !HmacIsValid(&hmac->header)) return;
    StartWithKeyPad(hmac, kInnerPad);
}

TkStatus TkHmacUpdate(TkHmac* hmac, const uint8_t* data, size_t length) {
    if (!TkIsOperational()) return kTkNotOperational;
    if (hmac == nullptr || !HmacIsValid(&hmac->header)) return kTkBadArgument;
    return TkHashUpdate(hmac->hash, data, length);
}

TkStatus TkHmacFinal(TkHmac* hmac, uint8_t* out) {
    if (!TkIsOperational()) return kTkNotOperational;
    if (hmac == nullptr || !HmacIsValid(&hmac->header) || out == nullptr) return kTkBadArgument;
    const TkHashDescriptor* descriptor = hmac->hash->descriptor;
    // RFC 2104 steps 4-7: H(K xor opad, H(K xor ipad, text)).
    uint8_t inner[kTkMaxDigestSize];
    std::memcpy(inner, descriptor->final(hmac->hash->state), descriptor->digestSize);
    StartWithKeyPad(hmac, kOuterPad);
    descriptor->update(hmac->hash->state, inner, descriptor->digestSize);
    std::memcpy(out, descriptor->final(hmac->hash->state), descriptor->digestSize);
    SecureWipe(inner, sizeof(inner));
    return kTkOk;
}
