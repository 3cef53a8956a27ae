// The 512-byte sector cipher over AES-256. Mode 1 is a tweaked wide-block mode (EME with 32 blocks per
// sector); mode 3 is CBC per sector from an encrypted per-sector IV. Sectors are numbered by their byte
// offset / 512.

#include <cstring>

#include "aes_inner.h"
#include "cipher.h"
#include "inner.h"
#include "wipe.h"

// Common head of the mode states; the tag tells which one a block holds.
struct TkSectorState {
    uint32_t tag;
};

namespace {

constexpr uint32_t kEmeStateTag = 0xBAAB0916;
constexpr uint32_t kCbcIvStateTag = 0x41455343;  // "AESC"
constexpr size_t kBlock = tk::kAesBlockSize;
constexpr size_t kBlocksPerSector = kTkSectorSize / kBlock;

// Mode 1: the owned AES-256 cipher and the key-dependent multiples of the mode.
struct EmeState : TkSectorState {
    bool keyed;
    TkCipher* cipher;
    uint8_t multiples[kBlocksPerSector][kBlock];  // L_1 .. L_32
    uint8_t mask[kBlock];                         // X
};

using SectorRunFn = void (*)(const TkSectorCipher* sector, const uint8_t* in, size_t sectors, uint8_t* out,
                             uint64_t firstSector);

// Mode 3: the AES-256 key state (table or AES-NI, aligned inside this block) and the routines for it.
struct CbcIvState : TkSectorState {
    const TkCipherDescriptor* descriptor;
    void* keyState;
    SectorRunFn encrypt;
    SectorRunFn decrypt;
};

size_t CbcIvStateSize(const TkCipherDescriptor* descriptor) {
    return sizeof(CbcIvState) + descriptor->keyStateAlign - 1 + descriptor->keyStateSize;
}

// ---- Mode 1 -----------------------------------------------------------------------------------------------

// dbl(Y): Y as a 128-bit little-endian integer shifted left by one bit, reduced by x^128 + x^7 + x^2 + x + 1
// (0x87 into byte 0) when a bit leaves byte 15.
void Double(uint8_t* y) {
    const auto carry = static_cast<uint8_t>(y[kBlock - 1] >> 7);
    for (size_t i = kBlock - 1; i > 0; --i) y[i] = static_cast<uint8_t>((y[i] << 1) | (y[i - 1] >> 7));
    y[0] = static_cast<uint8_t>((y[0] << 1) ^ (carry * 0x87));
}

void EmeSetKey(EmeState* state, const uint8_t* key) {
    TkCipherSetKey(state->cipher, key);
    const TkCipherDescriptor* aes = state->cipher->descriptor;
    // s = E(0^128); L_1 = dbl(s); L_(j+1) = dbl(L_j); X = dbl(L_1 xor s).
    uint8_t s[kBlock] = {};
    aes->encryptBlock(state->cipher->keyState, s, s);
    std::memcpy(state->multiples[0], s, kBlock);
    Double(state->multiples[0]);
    for (size_t j = 1; j < kBlocksPerSector; ++j) {
        std::memcpy(state->multiples[j], state->multiples[j - 1], kBlock);
        Double(state->multiples[j]);
    }
    tk::XorBytes(state->mask, state->multiples[0], s, kBlock);
    Double(state->mask);
    SecureWipe(s, sizeof(s));
    state->keyed = true;
}

// One sector of mode 1 under tweak base `v` (8 bytes) and sector number n. Decryption runs the same steps
// with D in place of E, except for the tweak, which is always encrypted. Block indices below are 0-based (j =
// 0 is the first block, L_1).
void EmeSector(const EmeState* state, const uint8_t* v, uint64_t n, const uint8_t* in, uint8_t* out,
               bool decrypt) {
    const TkCipherDescriptor* aes = state->cipher->descriptor;
    const void* key = state->cipher->keyState;
    const auto crypt = decrypt ? aes->decryptBlock : aes->encryptBlock;
    const auto& l = state->multiples;
    // T = V || LE64(n); T' = E(T xor X) xor X.
    uint8_t tweak[kBlock];
    std::memcpy(tweak, v, 8);
    tk::StoreLe64(tweak + 8, n);
    tk::XorBytes(tweak, tweak, state->mask, kBlock);
    aes->encryptBlock(key, tweak, tweak);
    tk::XorBytes(tweak, tweak, state->mask, kBlock);
    // PP_j = E(P_j xor L_j); every input block is read here, before any output is written.
    uint8_t pp[kBlocksPerSector][kBlock];
    for (size_t j = 0; j < kBlocksPerSector; ++j) {
        tk::XorBytes(pp[j], in + j * kBlock, l[j], kBlock);
        crypt(key, pp[j], pp[j]);
    }
    // MP = T' xor PP_1 xor ... xor PP_32; MC = E(MP); M = MC xor MP; U = MC xor T'.
    uint8_t mp[kBlock];
    std::memcpy(mp, tweak, kBlock);
    for (const auto& block : pp) tk::XorBytes(mp, mp, block, kBlock);
    uint8_t mc[kBlock];
    crypt(key, mp, mc);
    uint8_t m[kBlock];
    uint8_t u[kBlock];
    tk::XorBytes(m, mc, mp, kBlock);
    tk::XorBytes(u, mc, tweak, kBlock);
    // For j = 2..32: M = dbl(M); CCC_j = PP_j xor M; U = U xor CCC_j; C_j = E(CCC_j) xor L_j.
    for (size_t j = 1; j < kBlocksPerSector; ++j) {
        Double(m);
        uint8_t* c = out + j * kBlock;
        tk::XorBytes(pp[j], pp[j], m, kBlock);
        tk::XorBytes(u, u, pp[j], kBlock);
        crypt(key, pp[j], c);
        tk::XorBytes(c, c, l[j], kBlock);
    }
    // C_1 = E(U) xor L_1.
    crypt(key, u, out);
    tk::XorBytes(out, out, l[0], kBlock);
    SecureWipe(tweak, sizeof(tweak));
    SecureWipe(pp, sizeof(pp));
    SecureWipe(mp, sizeof(mp));
    SecureWipe(mc, sizeof(mc));
    SecureWipe(m, sizeof(m));
    SecureWipe(u, sizeof(u));
}

// ---- Mode 3 -----------------------------------------------------------------------------------------------

const CbcIvState* CbcIv(const TkSectorCipher* sector) {
    return static_cast<const CbcIvState*>(sector->state);
}

// IV_n = E(IV base with its last 8 bytes XORed with BE64(n)).
void SectorIv(const TkSectorCipher* sector, uint64_t n, uint8_t* iv) {
    const CbcIvState* state = CbcIv(sector);
    std::memcpy(iv, sector->ivBase, kBlock);
    tk::StoreBe64(iv + 8, tk::LoadBe64(iv + 8) ^ n);
    state->descriptor->encryptBlock(state->keyState, iv, iv);
}

void PortableEncryptSectors(const TkSectorCipher* sector, const uint8_t* in, size_t sectors, uint8_t* out,
                            uint64_t firstSector) {
    const CbcIvState* state = CbcIv(sector);
    uint8_t chain[kBlock];
    for (size_t i = 0; i < sectors; ++i) {
        SectorIv(sector, firstSector + i, chain);
        tk::CbcEncryptBlocks(state->descriptor, state->keyState, chain, in + i * kTkSectorSize, kTkSectorSize,
                             out + i * kTkSectorSize);
    }
    SecureWipe(chain, sizeof(chain));
}

void PortableDecryptSectors(const TkSectorCipher* sector, const uint8_t* in, size_t sectors, uint8_t* out,
                            uint64_t firstSector) {
    const CbcIvState* state = CbcIv(sector);
    uint8_t buffers[2][kBlock];
    for (size_t i = 0; i < sectors; ++i) {
        uint8_t* chain = buffers[0];
        SectorIv(sector, firstSector + i, chain);
        tk::CbcDecryptBlocks(state->descriptor, state->keyState, buffers, &chain, in + i * kTkSectorSize,
                             kTkSectorSize, out + i * kTkSectorSize);
    }
    SecureWipe(buffers, sizeof(buffers));
}

void AesNiEncryptSectors(const TkSectorCipher* sector, const uint8_t* in, size_t sectors, uint8_t* out,
                         uint64_t firstSector) {
    tk::AesNiRunsForCpu().sectorEncrypt(static_cast<const tk::AesNiKey*>(CbcIv(sector)->keyState),
                                        sector->ivBase, firstSector, in, sectors, out);
}

void AesNiDecryptSectors(const TkSectorCipher* sector, const uint8_t* in, size_t sectors, uint8_t* out,
                         uint64_t firstSector) {
    tk::AesNiRunsForCpu().sectorDecrypt(static_cast<const tk::AesNiKey*>(CbcIv(sector)->keyState),
                                        sector->ivBase, firstSector, in, sectors, out);
}

// Builds the mode-3 state, reusing the block of an earlier one: the key state kind is fixed per object.
TkStatus CbcIvSetKey(TkSectorCipher* sector, const uint8_t* key) {
    const TkCipherDescriptor* descriptor = tk::SelectCipher(sector->cipherId, sector->aesNi);
    auto* state = static_cast<CbcIvState*>(sector->state);
    if (state == nullptr) {
        state = static_cast<CbcIvState*>(TkAllocZero(sector->header.manager, CbcIvStateSize(descriptor)));
        if (state == nullptr) return kTkNoMemory;
        sector->state = state;
    }
    state->tag = kCbcIvStateTag;
    state->descriptor = descriptor;
    state->keyState = tk::AlignUp(state + 1, descriptor->keyStateAlign);
    descriptor->setKey(state->keyState, key);
    state->encrypt = sector->aesNi ? AesNiEncryptSectors : PortableEncryptSectors;
    state->decrypt = sector->aesNi ? AesNiDecryptSectors : PortableDecryptSectors;
    return kTkOk;
}

// ---- The object -------------------------------------------------------------------------------------------

TkSectorCipher* AsSector(TkObjectHeader* object) {
    return reinterpret_cast<TkSectorCipher*>(object);
}

bool IsSector(const TkSectorCipher* sector) {
    return sector != nullptr && TkObjectHasType(&sector->header, kTkTypeSector);
}

void FreeState(TkSectorCipher* sector) {
    if (sector->state == nullptr) return;
    size_t size = 0;
    if (sector->mode == kTkSectorModeEme) {
        auto* state = static_cast<EmeState*>(sector->state);
        TkFreeObject(&state->cipher->header);
        size = sizeof(EmeState);
    } else {
        size = CbcIvStateSize(CbcIv(sector)->descriptor);
    }
    SecureWipe(sector->state, size);
    TkFree(sector->state);
    sector->state = nullptr;
}

// Nothing in the program duplicates a sector cipher.
TkStatus CloneSector(const TkObjectHeader* object, TkObjectHeader** out) {
    if (out == nullptr) return kTkBadArgument;
    *out = nullptr;
    return TkObjectHasType(object, kTkTypeSector) ? kTkUnavailable : kTkBadArgument;
}

TkStatus DestroySector(TkObjectHeader* object) {
    if (!TkObjectHasType(object, kTkTypeSector)) return kTkBadArgument;
    TkSectorCipher* sector = AsSector(object);
    FreeState(sector);
    SecureWipe(sector, sizeof(*sector));
    TkFree(sector);
    return kTkOk;
}

bool SectorIsValid(const TkObjectHeader* object) {
    if (!TkObjectHasType(object, kTkTypeSector)) return false;
    const TkSectorCipher* sector = reinterpret_cast<const TkSectorCipher*>(object);
    if (sector->state == nullptr) return true;
    return sector->state->tag == (sector->mode == kTkSectorModeEme ? kEmeStateTag : kCbcIvStateTag);
}

bool IsKeyed(const TkSectorCipher* sector) {
    if (sector->state == nullptr) return false;  // mode 3 before its init, and every mode that is not built
    return sector->mode != kTkSectorModeEme || static_cast<const EmeState*>(sector->state)->keyed;
}

TkStatus Run(TkContext* context, TkSectorCipher* sector, const uint8_t* in, size_t length, uint8_t* out,
             uint64_t offset, bool decrypt) {
    if (!TkIsOperational()) return kTkNotOperational;
    if (!IsSector(sector) || in == nullptr || out == nullptr || length == 0 || length % kTkSectorSize != 0 ||
        offset % kTkSectorSize != 0) {
        return kTkBadArgument;
    }
    if (!IsKeyed(sector)) return kTkNotReady;
    const uint64_t firstSector = offset / kTkSectorSize;
    const size_t sectors = length / kTkSectorSize;
    // AES-NI runs are bracketed by the context's vector-unit hooks, when it has them.
    const bool hooks = sector->aesNi && TkContextIsValid(context);
    if (hooks && context->beginVectorUse != nullptr) context->beginVectorUse(context->vectorSaveArea);
    if (sector->mode == kTkSectorModeEme) {
        const auto* state = static_cast<const EmeState*>(sector->state);
        for (size_t i = 0; i < sectors; ++i) {
            EmeSector(state, sector->ivBase, firstSector + i, in + i * kTkSectorSize, out + i * kTkSectorSize,
                      decrypt);
        }
    } else {
        const CbcIvState* state = CbcIv(sector);
        (decrypt ? state->decrypt : state->encrypt)(sector, in, sectors, out, firstSector);
    }
    if (hooks && context->endVectorUse != nullptr) context->endVectorUse(context->vectorSaveArea);
    return kTkOk;
}

}  // namespace

TkStatus TkNewSectorCipher(TkContext* context, uint32_t mode, TkSectorCipher** out) {
    if (out == nullptr) return kTkBadArgument;
    *out = nullptr;
    if (!TkIsOperational()) return kTkNotOperational;
    if (!TkContextIsValid(context)) return kTkBadArgument;
    const TkCipherDescriptor* aes = TkFindCipher(kTkCipherAes256);
    if (aes == nullptr) return kTkUnknownCipher;
    if (aes->blockSize != kBlock) return kTkBadArgument;
    auto* sector = static_cast<TkSectorCipher*>(TkAllocZero(context->objectMgr, sizeof(TkSectorCipher)));
    if (sector == nullptr) return kTkNoMemory;
    sector->header = {kTkObjectMagic, kTkTypeSector, context->objectMgr,
                      CloneSector,    DestroySector, SectorIsValid};
    sector->cipherId = kTkCipherAes256;
    sector->sectorSize = kTkSectorSize;
    sector->mode = mode;
    sector->aesNi = TkContextUsesAesNi(context);
    sector->keySize = static_cast<uint32_t>(aes->keySize);
    if (mode == kTkSectorModeEme) {
        auto* state = static_cast<EmeState*>(TkAllocZero(context->objectMgr, sizeof(EmeState)));
        const TkStatus status =
            state == nullptr ? kTkNoMemory : TkNewCipher(context, kTkCipherAes256, &state->cipher);
        if (status != kTkOk) {
            TkFree(state);
            TkFree(sector);
            return status;
        }
        state->tag = kEmeStateTag;
        sector->state = state;
    }
    *out = sector;
    return kTkOk;
}

TkStatus TkSectorCipherInit(TkSectorCipher* sector, const uint8_t ivBase[16], const uint8_t key[32]) {
    if (!TkIsOperational()) return kTkNotOperational;
    if (!IsSector(sector) || ivBase == nullptr || key == nullptr) return kTkBadArgument;
    switch (sector->mode) {
        case kTkSectorModeEme:
            // The tweak base is the first 8 bytes.
            std::memset(sector->ivBase, 0, sizeof(sector->ivBase));
            std::memcpy(sector->ivBase, ivBase, 8);
            EmeSetKey(static_cast<EmeState*>(sector->state), key);
            return kTkOk;
        case kTkSectorModeCbcIv:
            std::memcpy(sector->ivBase, ivBase, sizeof(sector->ivBase));
            return CbcIvSetKey(sector, key);
        default:
            return kTkNotReady;
    }
}

TkStatus TkSectorEncrypt(TkContext* context, TkSectorCipher* sector, const uint8_t* in, size_t length,
                         uint8_t* out, uint64_t offset) {
    return Run(context, sector, in, length, out, offset, false);
}

TkStatus TkSectorDecrypt(TkContext* context, TkSectorCipher* sector, const uint8_t* in, size_t length,
                         uint8_t* out, uint64_t offset) {
    return Run(context, sector, in, length, out, offset, true);
}
