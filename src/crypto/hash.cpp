// The digest registry and hash objects.

#include "hash.h"

#include <algorithm>
#include <cstring>

#include "inner.h"
#include "sha_inner.h"
#include "wipe.h"

namespace {

// PKCS #1 v2.2 DigestInfo prefixes (RFC 8017 section 9.2, note 1): the DER of the algorithm identifier and
// the header of the digest's OCTET STRING.
const uint8_t kSha1DigestInfo[] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E,
                                   0x03, 0x02, 0x1A, 0x05, 0x00, 0x04, 0x14};
const uint8_t kSha256DigestInfo[] = {0x30, 0x31, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                     0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
const uint8_t kSha384DigestInfo[] = {0x30, 0x41, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                     0x65, 0x03, 0x04, 0x02, 0x02, 0x05, 0x00, 0x04, 0x30};
const uint8_t kSha512DigestInfo[] = {0x30, 0x51, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                     0x65, 0x03, 0x04, 0x02, 0x03, 0x05, 0x00, 0x04, 0x40};
const uint8_t kSha224DigestInfo[] = {0x30, 0x2D, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                     0x65, 0x03, 0x04, 0x02, 0x04, 0x05, 0x00, 0x04, 0x1C};

// TkFindHash takes the first entry with a matching id. SHA-384 shares SHA-512's state, update and
// final, and differs only in init; SHA-224 does the same with SHA-256. Checksum16 has no
// DigestInfo, and its 2-byte digest is larger than its 1-byte block, which is why HMAC rejects it.
// Its id, 257, keeps it out of TkFindKdfHash.
const TkHashDescriptor kRegistry[] = {
    {"SHA1", kTkHashSha1, kSha1DigestInfo, sizeof(kSha1DigestInfo), 20, 64, sizeof(tk::Sha1State),
     alignof(tk::Sha1State), tk::Sha1Init, tk::Sha1Update, tk::Sha1Final},
    {"SHA256", kTkHashSha256, kSha256DigestInfo, sizeof(kSha256DigestInfo), 32, 64, sizeof(tk::Sha256State),
     alignof(tk::Sha256State), tk::Sha256Init, tk::Sha256Update, tk::Sha256Final},
    {"SHA384", kTkHashSha384, kSha384DigestInfo, sizeof(kSha384DigestInfo), 48, 128, sizeof(tk::Sha512State),
     alignof(tk::Sha512State), tk::Sha384Init, tk::Sha512Update, tk::Sha512Final},
    {"SHA512", kTkHashSha512, kSha512DigestInfo, sizeof(kSha512DigestInfo), 64, 128, sizeof(tk::Sha512State),
     alignof(tk::Sha512State), tk::Sha512Init, tk::Sha512Update, tk::Sha512Final},
    {"SHA224", kTkHashSha224, kSha224DigestInfo, sizeof(kSha224DigestInfo), 28, 64, sizeof(tk::Sha256State),
     alignof(tk::Sha256State), tk::Sha224Init, tk::Sha256Update, tk::Sha256Final},
    {"Checksum16", kTkHashChecksum16, nullptr, 0, 2, 1, sizeof(tk::Checksum16State),
     alignof(tk::Checksum16State), tk::Checksum16Init, tk::Checksum16Update, tk::Checksum16Final},
};

// The state sits at this alignment at least inside its block.
constexpr size_t kMinStateAlign = 8;

// AllocateHash sets both pointers, so an object is valid as soon as it is allocated, even before
// its state is initialised.
bool HashIsValid(const TkObjectHeader* object) {
    if (!TkObjectHasType(object, kTkTypeHash)) return false;
    const auto* hash = reinterpret_cast<const TkHash*>(object);
    return hash->descriptor != nullptr && hash->state != nullptr;
}

// The state is wiped through the descriptor's stateSize before the struct itself is wiped, because
// that later wipe clears the descriptor pointer. The unaligned stateBlock is what gets freed,
// never `state`.
TkStatus DestroyHash(TkObjectHeader* object) {
    if (!TkObjectHasType(object, kTkTypeHash)) return kTkBadArgument;
    auto* hash = reinterpret_cast<TkHash*>(object);
    if (hash->state != nullptr) SecureWipe(hash->state, hash->descriptor->stateSize);
    TkFree(hash->stateBlock);
    SecureWipe(hash, sizeof(*hash));
    TkFree(hash);
    return kTkOk;
}

// This forward declaration is needed because AllocateHash stores CloneHash in the header, and
// CloneHash in turn calls AllocateHash.
TkStatus CloneHash(const TkObjectHeader* object, TkObjectHeader** out);

// A hash object for `descriptor` whose state is not yet written.
TkStatus AllocateHash(TkMemoryMgr* manager, const TkHashDescriptor* descriptor, TkHash** out) {
    // On a failed state allocation the header is freed again, and *out is left untouched.
    auto* hash = static_cast<TkHash*>(TkAllocZero(manager, sizeof(TkHash)));
    if (hash == nullptr) return kTkNoMemory;
    // Allocating align - 1 extra bytes lets AlignUp move the start forward without running past
    // the block. With an alignment of 8 and a block ending in ...3, the state starts 5 bytes in,
    // and the shift is never more than 7.
    const size_t align = std::max(descriptor->stateAlign, kMinStateAlign);
    void* stateBlock = TkAlloc(manager, descriptor->stateSize + align - 1);
    if (stateBlock == nullptr) {
        TkFree(hash);
        return kTkNoMemory;
    }
    // The state is left uninitialised here: TkNewHash runs init, and CloneHash copies the state
    // in.
    hash->header = TkObjectHeader{kTkObjectMagic, kTkTypeHash, manager, CloneHash, DestroyHash, HashIsValid};
    hash->descriptor = descriptor;
    hash->stateBlock = stateBlock;
    hash->state = tk::AlignUp(stateBlock, align);
    *out = hash;
    return kTkOk;
}

// *out is cleared before any check, so every failure returns null.
TkStatus CloneHash(const TkObjectHeader* object, TkObjectHeader** out) {
    if (out == nullptr) return kTkBadArgument;
    *out = nullptr;
    if (!TkIsOperational()) return kTkNotOperational;
    if (!HashIsValid(object)) return kTkBadArgument;
    const auto* source = reinterpret_cast<const TkHash*>(object);
    TkHash* copy = nullptr;
    const TkStatus status = AllocateHash(object->manager, source->descriptor, &copy);
    if (status != kTkOk) return status;
    // Only stateSize bytes are copied, from state to state, because the two blocks can have
    // different alignment offsets. The clone continues the same message from the same point.
    std::memcpy(copy->state, source->state, source->descriptor->stateSize);
    *out = &copy->header;
    return kTkOk;
}

}  // namespace

const TkHashDescriptor* TkFindHash(uint32_t id) {
    for (const auto& descriptor : kRegistry) {
        // This is a linear scan, and an unknown id yields null.
        if (descriptor.id == id) return &descriptor;
    }
    return nullptr;
}

const TkHashDescriptor* TkFindKdfHash(uint32_t id) {
    // Ids of 256 and above are excluded, which leaves out Checksum16 (257).
    return id < 256 ? TkFindHash(id) : nullptr;
}

TkStatus TkNewHash(TkContext* context, uint32_t id, TkHash** out) {
    if (out == nullptr) return kTkBadArgument;
    *out = nullptr;
    if (!TkIsOperational()) return kTkNotOperational;
    TkMemoryMgr* manager = TkGetContextMemoryMgr(context);
    const TkHashDescriptor* descriptor = TkFindHash(id);
    if (manager == nullptr || descriptor == nullptr) return kTkBadArgument;
    TkHash* hash = nullptr;
    const TkStatus status = AllocateHash(manager, descriptor, &hash);
    if (status != kTkOk) return status;
    // Unlike AllocateHash, this call returns an object that is ready for data.
    descriptor->init(hash->state);
    *out = hash;
    return kTkOk;
}

TkStatus TkHashUpdate(TkHash* hash, const uint8_t* data, size_t length) {
    if (!TkIsOperational()) return kTkNotOperational;
    // Null data is rejected even when length is 0, while a length of 0 with valid data skips the
    // update.
    if (hash == nullptr || !HashIsValid(&hash->header) || data == nullptr) return kTkBadArgument;
    if (length != 0) hash->descriptor->update(hash->state, data, length);
    return kTkOk;
}

TkStatus TkHashFinal(TkHash* hash, uint8_t* out) {
    if (!TkIsOperational()) return kTkNotOperational;
    if (hash == nullptr || !HashIsValid(&hash->header) || out == nullptr) return kTkBadArgument;
    // final returns a pointer into the state. `out` needs digestSize bytes, which is at most
    // kTkMaxDigestSize (64).
    std::memcpy(out, hash->descriptor->final(hash->state), hash->descriptor->digestSize);
    return kTkOk;
}

void TkHashReset(TkHash* hash) {
    // The function is void, so invalid input is ignored silently rather than reported.
    if (!TkIsOperational() || hash == nullptr || !HashIsValid(&hash->header)) return;
    hash->descriptor->init(hash->state);
}
