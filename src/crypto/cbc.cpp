// CBC over a registered block cipher (SP 800-38A section 6.2). The chaining value carries over between calls
// so that a long message may be processed in pieces of whole blocks; the toolkit never pads.

#include <cstring>

#include "aes_inner.h"
#include "cipher.h"
#include "inner.h"
#include "wipe.h"

namespace tk {

// Encrypts in place in `chain`: each plaintext block is XORed into the chaining buffer, encrypted
// there, then copied out. On return `chain` holds the last ciphertext block, so the next call
// continues the same message. Each block of `in` is read before the same block of `out` is
// written, so `in` may equal `out`.
void CbcEncryptBlocks(const TkCipherDescriptor* descriptor, const void* keyState, uint8_t* chain,
                      const uint8_t* in, size_t length, uint8_t* out) {
    const size_t blockSize = descriptor->blockSize;
    for (size_t done = 0; done < length; done += blockSize) {
        // C_j = E(P_j xor C_(j-1)), the chaining buffer holding C_(j-1).
        XorBytes(chain, chain, in + done, blockSize);
        descriptor->encryptBlock(keyState, chain, chain);
        std::memcpy(out + done, chain, blockSize);
    }
}

// `*chain` points at one of the two 16-byte `buffers` and switches to the other after each block.
// The previous ciphertext therefore survives while the current one is saved, and on return
// `*chain` points at the last ciphertext block.
void CbcDecryptBlocks(const TkCipherDescriptor* descriptor, const void* keyState, uint8_t (*buffers)[16],
                      uint8_t** chain, const uint8_t* in, size_t length, uint8_t* out) {
    const size_t blockSize = descriptor->blockSize;
    for (size_t done = 0; done < length; done += blockSize) {
        // P_j = D(C_j) xor C_(j-1). C_j is copied aside before `out` (possibly the same memory) is written,
        // and becomes the chaining value.
        uint8_t* next = *chain == buffers[0] ? buffers[1] : buffers[0];
        // Trace: with `*chain` at buffers[0], block j is saved in buffers[1], decrypted to `out`,
        // XORed with buffers[0], and buffers[1] becomes the chain; block j+1 then saves into
        // buffers[0].
        std::memcpy(next, in + done, blockSize);
        descriptor->decryptBlock(keyState, next, out + done);
        XorBytes(out + done, out + done, *chain, blockSize);
        *chain = next;
    }
}

}  // namespace tk

namespace {

// Portable runs hand the object's own chaining state to the block loops; decryption passes the
// address of `chain` because the pointer moves between the buffers.
void PortableEncryptRun(TkCbc* cbc, const uint8_t* in, size_t length, uint8_t* out) {
    tk::CbcEncryptBlocks(cbc->cipher->descriptor, cbc->cipher->keyState, cbc->chain, in, length, out);
}

void PortableDecryptRun(TkCbc* cbc, const uint8_t* in, size_t length, uint8_t* out) {
    tk::CbcDecryptBlocks(cbc->cipher->descriptor, cbc->cipher->keyState, cbc->chainBuffers, &cbc->chain, in,
                         length, out);
}

// The AES-NI runs take a count of 16-byte blocks rather than bytes; CheckRun has already required
// whole blocks, so the division drops nothing.
void AesNiEncryptRun(TkCbc* cbc, const uint8_t* in, size_t length, uint8_t* out) {
    tk::AesNiRunsForCpu().cbcEncrypt(static_cast<const tk::AesNiKey*>(cbc->cipher->keyState), cbc->chain, in,
                                     length / tk::kAesBlockSize, out);
}

void AesNiDecryptRun(TkCbc* cbc, const uint8_t* in, size_t length, uint8_t* out) {
    tk::AesNiRunsForCpu().cbcDecrypt(static_cast<const tk::AesNiKey*>(cbc->cipher->keyState), cbc->chain, in,
                                     length / tk::kAesBlockSize, out);
}

TkCbc* AsCbc(TkObjectHeader* object) {
    return reinterpret_cast<TkCbc*>(object);
}
const TkCbc* AsCbc(const TkObjectHeader* object) {
    return reinterpret_cast<const TkCbc*>(object);
}

TkStatus NewCbcObject(TkMemoryMgr* manager, TkCipher* cipher, TkCbc** out);

// Clones the owned cipher first, key state included, then wraps it in a fresh CBC object. If that
// allocation fails the cipher clone is freed and `*out` stays null.
TkStatus CloneCbc(const TkObjectHeader* object, TkObjectHeader** out) {
    if (out == nullptr) return kTkBadArgument;
    *out = nullptr;
    if (!TkObjectHasType(object, kTkTypeCbc)) return kTkBadArgument;
    const TkCbc* source = AsCbc(object);
    TkObjectHeader* cipher = nullptr;
    TkStatus status = source->cipher->header.clone(&source->cipher->header, &cipher);
    if (status != kTkOk) return status;
    TkCbc* clone = nullptr;
    status = NewCbcObject(source->header.manager, reinterpret_cast<TkCipher*>(cipher), &clone);
    if (status != kTkOk) {
        TkFreeObject(cipher);
        return status;
    }
    clone->initialised = source->initialised;
    std::memcpy(clone->chainBuffers, source->chainBuffers, sizeof(clone->chainBuffers));
    // The clone's `chain` must point into its own buffers, not the source's, so the buffer index
    // is carried over rather than the pointer; CbcIsValid rejects any other value.
    clone->chain = clone->chainBuffers[source->chain == source->chainBuffers[0] ? 0 : 1];
    *out = &clone->header;
    return kTkOk;
}

TkStatus DestroyCbc(TkObjectHeader* object) {
    if (!TkObjectHasType(object, kTkTypeCbc)) return kTkBadArgument;
    TkCbc* cbc = AsCbc(object);
    TkFreeObject(&cbc->cipher->header);
    // The cipher is freed before the wipe, because the wipe clears the `cipher` pointer; the wipe
    // also erases the chaining values before the memory is released.
    SecureWipe(cbc, sizeof(*cbc));
    TkFree(cbc);
    return kTkOk;
}

// Besides the type, requires an owned cipher and a `chain` pointing at one of this object's two
// buffers.
bool CbcIsValid(const TkObjectHeader* object) {
    if (!TkObjectHasType(object, kTkTypeCbc)) return false;
    const TkCbc* cbc = AsCbc(object);
    return cbc->cipher != nullptr &&
           (cbc->chain == cbc->chainBuffers[0] || cbc->chain == cbc->chainBuffers[1]);
}

TkStatus NewCbcObject(TkMemoryMgr* manager, TkCipher* cipher, TkCbc** out) {
    // The zeroed allocation leaves `initialised` false and both chaining buffers zero until
    // TkCbcInit.
    auto* cbc = static_cast<TkCbc*>(TkAllocZero(manager, sizeof(TkCbc)));
    if (cbc == nullptr) return kTkNoMemory;
    cbc->header = {kTkObjectMagic, kTkTypeCbc, manager, CloneCbc, DestroyCbc, CbcIsValid};
    cbc->cipher = cipher;
    cbc->chain = cbc->chainBuffers[0];
    // The runs are fixed once from the cipher's descriptor, so an AES-NI key state is only read by
    // the AES-NI runs.
    const bool aesNi = tk::IsAesNiDescriptor(cipher->descriptor);
    cbc->encryptRun = aesNi ? AesNiEncryptRun : PortableEncryptRun;
    cbc->decryptRun = aesNi ? AesNiDecryptRun : PortableDecryptRun;
    *out = cbc;
    return kTkOk;
}

// The checks every run makes; kTkOk with `*skip` set when there is nothing to do.
TkStatus CheckRun(TkCbc* cbc, const uint8_t* in, size_t length, uint8_t* out, bool* skip) {
    *skip = false;
    // Checks run in order: type, then initialisation and key (kTkNotReady), then the toolkit's
    // operational state, then block alignment. A zero length passes with `*skip` set and without
    // its pointers being checked.
    if (cbc == nullptr || !TkObjectHasType(&cbc->header, kTkTypeCbc)) return kTkBadArgument;
    if (!cbc->initialised || !cbc->cipher->keyed) return kTkNotReady;
    if (!TkIsOperational()) return kTkNotOperational;
    // With AES, for example, 48 bytes pass and 40 bytes fail with kTkBadArgument.
    if (length % cbc->cipher->descriptor->blockSize != 0) return kTkBadArgument;
    *skip = length == 0;
    if (length != 0 && (in == nullptr || out == nullptr)) return kTkBadArgument;
    return kTkOk;
}

TkStatus Run(TkCbc* cbc, const uint8_t* in, size_t length, uint8_t* out, bool decrypt) {
    bool skip = false;
    const TkStatus status = CheckRun(cbc, in, length, out, &skip);
    if (status != kTkOk || skip) return status;
    (decrypt ? cbc->decryptRun : cbc->encryptRun)(cbc, in, length, out);
    return kTkOk;
}

// Each chain from its own IV: the AES-NI encryption takes all whole chains side by side, everything else
// runs chain by chain through the object's run.
TkStatus RunChains(TkCbc* cbc, const uint8_t (*ivs)[16], size_t chainLength, const uint8_t* in, size_t length,
                   uint8_t* out, bool decrypt) {
    bool skip = false;
    const TkStatus status = CheckRun(cbc, in, length, out, &skip);
    if (status != kTkOk || skip) return status;
    const size_t blockSize = cbc->cipher->descriptor->blockSize;
    // These checks come after CheckRun, so a zero `length` succeeds even with null `ivs` or a zero
    // `chainLength`.
    if (ivs == nullptr || chainLength == 0 || chainLength % blockSize != 0) return kTkBadArgument;
    size_t done = 0;
    // Only AES-NI encryption takes the side-by-side path, and only for whole chains; a shorter
    // trailing chain and every decryption go through the per-chain loop.
    if (!decrypt && cbc->encryptRun == AesNiEncryptRun) {
        const size_t chains = length / chainLength;
        tk::AesNiRunsForCpu().cbcEncryptChains(static_cast<const tk::AesNiKey*>(cbc->cipher->keyState), ivs,
                                               chainLength, in, chains, out);
        // Example: length 1056 with chainLength 512 gives 2 whole chains here and done = 1024; the
        // loop then encrypts the last 32 bytes from ivs[2].
        done = chains * chainLength;
    }
    for (; done < length; done += chainLength) {
        const size_t piece = length - done < chainLength ? length - done : chainLength;
        // Re-initialising without a key resets `chain` to buffers[0] holding the chain's IV. Chain
        // i starts at byte i * chainLength, so done / chainLength is its IV index.
        TkCbcInit(cbc, nullptr, ivs[done / chainLength]);
        (decrypt ? cbc->decryptRun : cbc->encryptRun)(cbc, in + done, piece, out + done);
    }
    return kTkOk;
}

}  // namespace

// Creates the underlying cipher for `id` first and frees it again if the CBC allocation fails. The
// new object still needs TkCbcInit with a key before any run.
TkStatus TkNewCbc(TkContext* context, uint32_t id, TkCbc** out) {
    if (out == nullptr) return kTkBadArgument;
    *out = nullptr;
    TkCipher* cipher = nullptr;
    TkStatus status = TkNewCipher(context, id, &cipher);
    if (status != kTkOk) return status;
    status = NewCbcObject(context->objectMgr, cipher, out);
    if (status != kTkOk) TkFreeObject(&cipher->header);
    return status;
}

void TkCbcInit(TkCbc* cbc, const uint8_t* key, const uint8_t* iv) {
    if (cbc == nullptr || !TkObjectHasType(&cbc->header, kTkTypeCbc)) return;
    if (key != nullptr) TkCipherSetKey(cbc->cipher, key);
    // Both buffers are wiped so no earlier chaining value remains; with a null `iv` the chain
    // starts from zeros.
    SecureWipe(cbc->chainBuffers, sizeof(cbc->chainBuffers));
    cbc->chain = cbc->chainBuffers[0];
    // Copies the descriptor's block size, which is 16 for every registered cipher and so fills
    // exactly one buffer.
    if (iv != nullptr) std::memcpy(cbc->chain, iv, cbc->cipher->descriptor->blockSize);
    cbc->initialised = true;
}

TkStatus TkCbcEncrypt(TkCbc* cbc, const uint8_t* in, size_t length, uint8_t* out) {
    return Run(cbc, in, length, out, false);
}

TkStatus TkCbcDecrypt(TkCbc* cbc, const uint8_t* in, size_t length, uint8_t* out) {
    return Run(cbc, in, length, out, true);
}

TkStatus TkCbcEncryptChains(TkCbc* cbc, const uint8_t (*ivs)[16], size_t chainLength, const uint8_t* in,
                            size_t length, uint8_t* out) {
    return RunChains(cbc, ivs, chainLength, in, length, out, false);
}

TkStatus TkCbcDecryptChains(TkCbc* cbc, const uint8_t (*ivs)[16], size_t chainLength, const uint8_t* in,
                            size_t length, uint8_t* out) {
    return RunChains(cbc, ivs, chainLength, in, length, out, true);
}
