// The block-cipher registry and the block cipher object.

#include "cipher.h"

#include <cstring>
#include <iterator>

#include "aes_inner.h"
#include "inner.h"
#include "wipe.h"

namespace {

// Adapters from the descriptor's untyped key-state pointer to the AES table and AES-NI routines.
// The key size is fixed per descriptor by the template argument, so setKey takes no length.
template <size_t KeySize>
void TableSetKey(void* state, const uint8_t* key) {
    tk::AesTableSetKey(static_cast<tk::AesTableKey*>(state), key, KeySize);
}
void TableEncrypt(const void* state, const uint8_t* in, uint8_t* out) {
    tk::AesTableEncrypt(static_cast<const tk::AesTableKey*>(state), in, out);
}
void TableDecrypt(const void* state, const uint8_t* in, uint8_t* out) {
    tk::AesTableDecrypt(static_cast<const tk::AesTableKey*>(state), in, out);
}

template <size_t KeySize>
void NiSetKey(void* state, const uint8_t* key) {
    tk::AesNiSetKey(static_cast<tk::AesNiKey*>(state), key, KeySize);
}
void NiEncrypt(const void* state, const uint8_t* in, uint8_t* out) {
    tk::AesNiEncrypt(static_cast<const tk::AesNiKey*>(state), in, out);
}
void NiDecrypt(const void* state, const uint8_t* in, uint8_t* out) {
    tk::AesNiDecrypt(static_cast<const tk::AesNiKey*>(state), in, out);
}

// The searchable registry. AES is the only cipher the program reaches, so it is the only one built; any other
// id is refused as unknown.
constexpr TkCipherDescriptor kRegistry[] = {
    {"AES128", kTkCipherAes128, 16, 16, sizeof(tk::AesTableKey), alignof(tk::AesTableKey), TableSetKey<16>,
     TableEncrypt, TableDecrypt},
    {"AES192", kTkCipherAes192, 16, 24, sizeof(tk::AesTableKey), alignof(tk::AesTableKey), TableSetKey<24>,
     TableEncrypt, TableDecrypt},
    {"AES256", kTkCipherAes256, 16, 32, sizeof(tk::AesTableKey), alignof(tk::AesTableKey), TableSetKey<32>,
     TableEncrypt, TableDecrypt},
};

// Not searchable: they replace the table descriptors of the same id when an object is created with AES-NI.
constexpr TkCipherDescriptor kAesNiDescriptors[] = {
    {"AESNI128", kTkCipherAes128, 16, 16, sizeof(tk::AesNiKey), alignof(tk::AesNiKey), NiSetKey<16>,
     NiEncrypt, NiDecrypt},
    {"AESNI192", kTkCipherAes192, 16, 24, sizeof(tk::AesNiKey), alignof(tk::AesNiKey), NiSetKey<24>,
     NiEncrypt, NiDecrypt},
    {"AESNI256", kTkCipherAes256, 16, 32, sizeof(tk::AesNiKey), alignof(tk::AesNiKey), NiSetKey<32>,
     NiEncrypt, NiDecrypt},
};

// The object, its padding and its key state share one block.
size_t CipherBlockSize(const TkCipherDescriptor* descriptor) {
    // Reserving keyStateAlign - 1 extra bytes guarantees the key state still fits after AlignUp
    // moves it past the object; with an alignment of 16, at most 15 padding bytes are used.
    return sizeof(TkCipher) + descriptor->keyStateAlign - 1 + descriptor->keyStateSize;
}

TkCipher* AsCipher(TkObjectHeader* object) {
    return reinterpret_cast<TkCipher*>(object);
}
const TkCipher* AsCipher(const TkObjectHeader* object) {
    return reinterpret_cast<const TkCipher*>(object);
}

TkStatus NewCipherObject(TkMemoryMgr* manager, const TkCipherDescriptor* descriptor, TkCipher** out);

// Builds a new block for the same descriptor and copies the key state bytes into the clone's own
// aligned slot, so the clone's keyState pointer is its own.
TkStatus CloneCipher(const TkObjectHeader* object, TkObjectHeader** out) {
    if (out == nullptr) return kTkBadArgument;
    *out = nullptr;
    if (!TkObjectHasType(object, kTkTypeCipher)) return kTkBadArgument;
    if (!TkIsOperational()) return kTkNotOperational;
    const TkCipher* source = AsCipher(object);
    TkCipher* clone = nullptr;
    const TkStatus status = NewCipherObject(source->header.manager, source->descriptor, &clone);
    if (status != kTkOk) return status;
    std::memcpy(clone->keyState, source->keyState, source->descriptor->keyStateSize);
    clone->keyed = source->keyed;
    *out = &clone->header;
    return kTkOk;
}

TkStatus DestroyCipher(TkObjectHeader* object) {
    if (!TkObjectHasType(object, kTkTypeCipher)) return kTkBadArgument;
    TkCipher* cipher = AsCipher(object);
    // The whole block, padding and key schedule included, is wiped before release.
    SecureWipe(cipher, CipherBlockSize(cipher->descriptor));
    TkFree(cipher);
    return kTkOk;
}

bool CipherIsValid(const TkObjectHeader* object) {
    if (!TkObjectHasType(object, kTkTypeCipher)) return false;
    const TkCipher* cipher = AsCipher(object);
    // Valid only when keyState sits exactly where NewCipherObject placed it, at the aligned
    // address just past the TkCipher.
    return cipher->descriptor != nullptr &&
           cipher->keyState ==
               tk::AlignUp(const_cast<TkCipher*>(cipher) + 1, cipher->descriptor->keyStateAlign);
}

TkStatus NewCipherObject(TkMemoryMgr* manager, const TkCipherDescriptor* descriptor, TkCipher** out) {
    auto* cipher = static_cast<TkCipher*>(TkAllocZero(manager, CipherBlockSize(descriptor)));
    if (cipher == nullptr) return kTkNoMemory;
    cipher->header = {kTkObjectMagic, kTkTypeCipher, manager, CloneCipher, DestroyCipher, CipherIsValid};
    cipher->descriptor = descriptor;
    // The key state starts at the first address past the TkCipher that meets the descriptor's
    // alignment; `keyed` stays false until TkCipherSetKey.
    cipher->keyState = tk::AlignUp(cipher + 1, descriptor->keyStateAlign);
    cipher->keyed = false;
    *out = cipher;
    return kTkOk;
}

// Shared argument check for the one-block calls; `in` and `out` may still be the same buffer.
bool UsableCipher(const TkCipher* cipher, const uint8_t* in, const uint8_t* out) {
    return cipher != nullptr && TkObjectHasType(&cipher->header, kTkTypeCipher) && in != nullptr &&
           out != nullptr;
}

}  // namespace

namespace tk {

// Looks the id up in the searchable registry first, so an unknown id yields null even with AES-NI.
// A known id is then swapped for the AES-NI descriptor with the same id when `aesNi` is set: id 9
// gives AESNI256 with AES-NI and AES256 without it.
const TkCipherDescriptor* SelectCipher(uint32_t id, bool aesNi) {
    const TkCipherDescriptor* descriptor = TkFindCipher(id);
    if (descriptor != nullptr && aesNi) {
        for (const auto& replacement : kAesNiDescriptors) {
            if (replacement.id == id) return &replacement;
        }
    }
    return descriptor;
}

// Recognises an AES-NI descriptor by its address inside kAesNiDescriptors, not by id, because both
// tables use ids 7 to 9.
bool IsAesNiDescriptor(const TkCipherDescriptor* descriptor) {
    return descriptor >= std::begin(kAesNiDescriptors) && descriptor < std::end(kAesNiDescriptors);
}

}  // namespace tk

// Searches only kRegistry, so the AES-NI descriptors are never returned from here.
const TkCipherDescriptor* TkFindCipher(uint32_t id) {
    for (const auto& descriptor : kRegistry) {
        if (descriptor.id == id) return &descriptor;
    }
    return nullptr;
}

TkStatus TkNewCipher(TkContext* context, uint32_t id, TkCipher** out) {
    if (out == nullptr) return kTkBadArgument;
    *out = nullptr;
    if (!TkIsOperational()) return kTkNotOperational;
    // The descriptor is chosen before the context is checked; an unknown id and an invalid context
    // both give kTkBadArgument.
    const TkCipherDescriptor* descriptor = tk::SelectCipher(id, TkContextUsesAesNi(context));
    if (descriptor == nullptr || !TkContextIsValid(context)) return kTkBadArgument;
    return NewCipherObject(context->objectMgr, descriptor, out);
}

void TkCipherSetKey(TkCipher* cipher, const uint8_t* key) {
    if (cipher == nullptr || !TkObjectHasType(&cipher->header, kTkTypeCipher) || key == nullptr) return;
    // A second call overwrites the key state in place, so the object can be rekeyed without
    // reallocation.
    cipher->descriptor->setKey(cipher->keyState, key);
    cipher->keyed = true;
}

TkStatus TkCipherEncryptBlock(const TkCipher* cipher, const uint8_t* in, uint8_t* out) {
    // Checks run in order: operational state, arguments, then key. An unkeyed object in a
    // non-operational toolkit therefore reports kTkNotOperational.
    if (!TkIsOperational()) return kTkNotOperational;
    if (!UsableCipher(cipher, in, out)) return kTkBadArgument;
    if (!cipher->keyed) return kTkNotReady;
    cipher->descriptor->encryptBlock(cipher->keyState, in, out);
    return kTkOk;
}

TkStatus TkCipherDecryptBlock(const TkCipher* cipher, const uint8_t* in, uint8_t* out) {
    if (!TkIsOperational()) return kTkNotOperational;
    if (!UsableCipher(cipher, in, out)) return kTkBadArgument;
    if (!cipher->keyed) return kTkNotReady;
    cipher->descriptor->decryptBlock(cipher->keyState, in, out);
    return kTkOk;
}
