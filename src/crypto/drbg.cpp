// Section references in this file refer to NIST SP 800-90Ar1 (CTR_DRBG with AES-256, derivation function
// used, no prediction resistance).

#include "drbg.h"

#include <cstring>
#include <initializer_list>
#include <span>

#include "inner.h"
#include "wipe.h"

namespace {

using Bytes = std::span<const uint8_t>;

// Lengths for AES-256: the derivation function and Update both produce 48-byte seeds, which split
// into a 32-byte key followed by a 16-byte V.
constexpr size_t kKeyLength = 32;    // keylen
constexpr size_t kBlockLength = 16;  // outlen
constexpr size_t kSeedLength = 48;   // seedlen = keylen + outlen
// With 256 bits requested, Reseed draws 256 / 8 = 32 bytes of entropy input from the pool.
constexpr uint32_t kStrengthBits = 256;
// Callers cap personalisation and additional input at 2^30 bytes, so the 32-bit length field the
// derivation function writes always holds the real length.
constexpr uint32_t kMaxInputLength = 1u << 30;
// Generate reseeds first once reseedCounter exceeds this. The counter is 1 after instantiate or
// reseed and rises by one per generate, so 2^31 generates run between reseeds.
constexpr uint32_t kReseedInterval = 1u << 31;
// Installed only after the self-test. From then on, instantiate needs 16 + 48 pool bytes and each
// reseed needs 16 + 32.
constexpr uint32_t kContinuousTestBlock = 16;
// State flags of a new or reset generator; instantiate ORs kTkDrbgInstantiated on top of this.
constexpr uint32_t kCreated = 1;

// Known answers of the creation self-test: fixed inputs run through instantiate, generate, reseed and
// generate with additional input each time; the two 16-byte outputs were computed by an independent CTR_DRBG.
struct SelfTestVector {
    uint8_t entropy[32];
    uint8_t nonce[16];
    uint8_t reseedEntropy[32];
    uint8_t personalisation[32];
    uint8_t additional1[32];
    uint8_t reseedAdditional[32];
    uint8_t additional2[32];
    uint8_t first[16];
    uint8_t second[16];
};

// Each input is a run of consecutive byte values with its own start, so the whole vector is built
// at compile time.
constexpr SelfTestVector MakeSelfTestVector() {
    SelfTestVector vector{};
    for (uint8_t i = 0; i < 32; ++i) {
        vector.entropy[i] = i;
        vector.personalisation[i] = static_cast<uint8_t>(0x40 + i);
        vector.additional1[i] = static_cast<uint8_t>(0x60 + i);
        vector.reseedEntropy[i] = static_cast<uint8_t>(0x80 + i);
        vector.reseedAdditional[i] = static_cast<uint8_t>(0xA0 + i);
        vector.additional2[i] = static_cast<uint8_t>(0xC0 + i);
    }
    for (uint8_t i = 0; i < 16; ++i) vector.nonce[i] = static_cast<uint8_t>(0x20 + i);
    // Expected generate outputs, compared byte for byte in SelfTest.
    const uint8_t first[16] = {0x23, 0x9e, 0x20, 0x56, 0x6c, 0x1a, 0x27, 0xfd,
                               0xd4, 0x2e, 0x68, 0x65, 0x48, 0xf9, 0x23, 0x07};
    const uint8_t second[16] = {0x1f, 0x37, 0x00, 0xdd, 0xb0, 0x32, 0xf1, 0x44,
                                0xe3, 0x77, 0x0e, 0xaa, 0x85, 0xb9, 0xd4, 0x09};
    for (int i = 0; i < 16; ++i) {
        vector.first[i] = first[i];
        vector.second[i] = second[i];
    }
    return vector;
}

constexpr SelfTestVector kSelfTest = MakeSelfTestVector();

// The generator's ciphers are keyed before every use, so blocks go straight to the descriptor's routine.
void EncryptBlock(const TkCipher* cipher, const uint8_t* in, uint8_t* out) {
    cipher->descriptor->encryptBlock(cipher->keyState, in, out);
}

// V = (V + 1) mod 2^128, big-endian, without a branch on V.
void IncrementV(uint8_t v[kBlockLength]) {
    // Every byte is rewritten whether or not a carry is left. Example: a V ending in 0x12 0xFF
    // ends in 0x13 0x00, and an all-0xFF V wraps to zero with the last carry dropped.
    unsigned carry = 1;
    // An int index lets the loop run down to 0 and stop at -1; kBlockLength - 1 converts to 15.
    for (int i = kBlockLength - 1; i >= 0; --i) {
        const unsigned sum = v[i] + carry;
        v[i] = static_cast<uint8_t>(sum);
        carry = sum >> 8;
    }
}

// 10.2.1.2 CTR_DRBG_Update.
void Update(TkDrbg* drbg, const uint8_t provided[kSeedLength]) {
    // 48 / 16 = 3 counter blocks. V is incremented before each encryption, so they encrypt V+1,
    // V+2 and V+3.
    uint8_t temp[kSeedLength];
    for (size_t offset = 0; offset < kSeedLength; offset += kBlockLength) {
        IncrementV(drbg->v);
        EncryptBlock(drbg->counterCipher, drbg->v, temp + offset);
    }
    // With an all-zero `provided`, this leaves the plain counter output, which is what Generate's
    // final Update uses when there is no additional input.
    tk::XorBytes(temp, temp, provided, kSeedLength);
    std::memcpy(drbg->key, temp, kKeyLength);
    std::memcpy(drbg->v, temp + kKeyLength, kBlockLength);
    // EncryptBlock never sets a key, so the counter cipher has to be rekeyed here before any later
    // counter block is encrypted.
    TkCipherSetKey(drbg->counterCipher, drbg->key);
    SecureWipe(temp, sizeof(temp));
}

// 10.3.3 BCC over a string fed in pieces: chaining = E(K, chaining xor block) for each 16-byte block.
class Bcc {
  public:
    // The cipher must already be keyed: Bcc only encrypts with it.
    explicit Bcc(const TkCipher* cipher) : cipher_(cipher) {}
    ~Bcc() {
        SecureWipe(chain_, sizeof(chain_));
        SecureWipe(block_, sizeof(block_));
    }

    // A partial block is carried in block_ across calls, so how the string is split does not
    // matter: Absorb of "ab" then "c" gives the same chain as Absorb of "abc".
    void Absorb(Bytes data) {
        for (uint8_t byte : data) {
            block_[used_++] = byte;
            if (used_ == kBlockLength) Chain();
        }
    }

    // Pads the string with zeros to a whole block and writes the chaining value.
    void Finish(uint8_t out[kBlockLength]) {
        // When the string ends on a block boundary, no padding block is added.
        if (used_ != 0) {
            std::memset(block_ + used_, 0, kBlockLength - used_);
            Chain();
        }
        std::memcpy(out, chain_, kBlockLength);
    }

  private:
    // chain_ starts at zero, so the first chaining value is E(K, first block).
    void Chain() {
        tk::XorBytes(chain_, chain_, block_, kBlockLength);
        EncryptBlock(cipher_, chain_, chain_);
        used_ = 0;
    }

    const TkCipher* cipher_;
    uint8_t chain_[kBlockLength] = {};
    uint8_t block_[kBlockLength] = {};
    size_t used_ = 0;
};

// 10.3.2 Block_Cipher_df, always asked for seedlen bytes. The input string is the concatenation of `inputs`.
void DerivationFunction(TkDrbg* drbg, std::initializer_list<Bytes> inputs, uint8_t out[kSeedLength]) {
    // The key is the bytes 0, 1, ..., 31 in order, as step 8 asks.
    static constexpr uint8_t kDfKey[kKeyLength] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10,
                                                   11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
                                                   22, 23, 24, 25, 26, 27, 28, 29, 30, 31};
    static constexpr uint8_t kEndMarker[1] = {0x80};
    size_t inputLength = 0;
    // Example: instantiate with a 32-byte personalisation gives L = 32 + 16 + 32 = 80 and N = 48.
    // With the 16-byte IV, the 8 length bytes and the 0x80 marker, BCC absorbs 105 bytes and pads
    // them to 7 blocks.
    for (Bytes input : inputs) inputLength += input.size();
    // Steps 2-4: S = L || N || input_string || 0x80, zero-padded by BCC.
    uint8_t lengths[8];
    tk::StoreBe32(lengths, static_cast<uint32_t>(inputLength));
    tk::StoreBe32(lengths + 4, kSeedLength);

    // Steps 8-11: temp = BCC(K, IV_i || S) for i = 0, 1, 2, with IV_i = i as 32 bits, zero-padded to a block.
    uint8_t temp[kSeedLength];
    // The key is reset on every call because steps 12-15 leave dfCipher keyed with temp.
    TkCipherSetKey(drbg->dfCipher, kDfKey);
    // Three passes, i = 0, 1, 2, since 3 * 16 = 48. Each pass uses a new Bcc, so no chaining value
    // carries over between passes.
    for (uint32_t i = 0; i * kBlockLength < kSeedLength; ++i) {
        uint8_t iv[kBlockLength] = {};
        tk::StoreBe32(iv, i);
        Bcc bcc(drbg->dfCipher);
        bcc.Absorb(iv);
        bcc.Absorb(lengths);
        for (Bytes input : inputs) bcc.Absorb(input);
        bcc.Absorb(kEndMarker);
        bcc.Finish(temp + i * kBlockLength);
    }
    // Steps 12-15: K = leftmost keylen bits of temp, X = the next outlen bits; X = E(K, X) repeatedly.
    TkCipherSetKey(drbg->dfCipher, temp);
    // X starts at temp bytes 32..47. Each output block is then fed back as the next input: out0 =
    // E(K, X), out1 = E(K, out0), out2 = E(K, out1).
    const uint8_t* x = temp + kKeyLength;
    for (size_t offset = 0; offset < kSeedLength; offset += kBlockLength) {
        EncryptBlock(drbg->dfCipher, x, out + offset);
        x = out + offset;
    }
    SecureWipe(temp, sizeof(temp));
}

// Removes `count` bytes from the front of the pool and zeroes the freed tail.
void DiscardFromPool(TkDrbg* drbg, size_t count) {
    // Requires count <= poolFill. memmove is used because the source and destination can overlap.
    std::memmove(drbg->pool, drbg->pool + count, drbg->poolFill - count);
    // The last `count` filled bytes are stale copies after the move, so they are wiped.
    SecureWipe(drbg->pool + drbg->poolFill - count, count);
    drbg->poolFill -= count;
}

// Takes `length` bytes (a whole number of test blocks) from the pool behind a reference block. The continuous
// test refuses input in which a test block equals the one before it; the bytes are discarded either way.
TkStatus TakeFromPool(TkDrbg* drbg, size_t length, uint8_t* out) {
    // During the self-test the block size is 0, which skips both the reference block and the
    // comparison.
    const size_t block = drbg->testBlockSize;
    // A short pool returns before anything is read or discarded. Example: instantiate with 16-byte
    // test blocks needs 16 + 48 = 64 pooled bytes.
    if (drbg->poolFill < block + length) return kTkNoEntropy;
    const uint8_t* input = drbg->pool + block;
    bool repeated = false;
    // Each test block is compared with the block before it, and the first with the reference
    // block. For 48 bytes: pool[0..15] with [16..31], [16..31] with [32..47], [32..47] with
    // [48..63]. Results are ORed and the loop never exits early.
    for (size_t offset = 0; block != 0 && offset < length; offset += block) {
        repeated |= tk::ConstantTimeEqual(input + offset - block, input + offset, block);
    }
    if (!repeated) std::memcpy(out, input, length);
    // The bytes are discarded even when a repeat is found, so the same input cannot be drawn
    // again.
    DiscardFromPool(drbg, block + length);
    // On a repeat, `out` stays unwritten and the caller receives kTkNotOperational.
    return repeated ? kTkNotOperational : kTkOk;
}

// 10.2.1.4.2 Reseed, with the entropy input drawn from the pool.
TkStatus Reseed(TkDrbg* drbg, Bytes additional) {
    uint8_t entropy[kStrengthBits / 8];
    // This is normally 256 / 8 = 32 bytes. Anything larger would not fit the local buffer, so it
    // is refused.
    const size_t entropyLength = drbg->requestedStrength / 8;
    if (entropyLength > sizeof(entropy)) return kTkBadArgument;
    TkStatus status = TakeFromPool(drbg, entropyLength, entropy);
    if (status == kTkOk) {
        uint8_t seed[kSeedLength];
        // The seed material is entropy || additional input; unlike instantiate, a reseed takes no
        // nonce.
        DerivationFunction(drbg, {Bytes(entropy, entropyLength), additional}, seed);
        Update(drbg, seed);
        // Resetting the counter to 1 starts the reseed interval over.
        drbg->reseedCounter = 1;
        SecureWipe(seed, sizeof(seed));
    }
    // The entropy buffer is wiped on the failure path as well.
    SecureWipe(entropy, sizeof(entropy));
    return status;
}

// Returns the generator to its just-created state: no key, empty pool, not instantiated.
void Reset(TkDrbg* drbg) {
    // The counter cipher keeps its last key schedule, but TkDrbgInstantiate rekeys it with the
    // zero key before it is used again.
    SecureWipe(drbg->key, sizeof(drbg->key));
    SecureWipe(drbg->v, sizeof(drbg->v));
    // Discarding every filled byte wipes them all and keeps the allocation for reuse.
    DiscardFromPool(drbg, drbg->poolFill);
    drbg->reseedCounter = 0;
    // Clearing reseedCounter and the instantiated flag is what lets TkDrbgInstantiate accept this
    // generator again.
    drbg->stateFlags = kCreated;
}

bool SelfTest(TkDrbg* drbg) {
    const SelfTestVector& t = kSelfTest;
    uint8_t output[16];
    // 80 bytes go into the pool. Instantiate takes the first 48 (entropy, then nonce), with no
    // reference block because testBlockSize is still 0. The internal Reseed then takes the
    // remaining 32. The && chain stops at the first failing step.
    bool passed =
        TkDrbgAddEntropy(drbg, t.entropy, sizeof(t.entropy)) == kTkOk &&
        TkDrbgAddEntropy(drbg, t.nonce, sizeof(t.nonce)) == kTkOk &&
        TkDrbgAddEntropy(drbg, t.reseedEntropy, sizeof(t.reseedEntropy)) == kTkOk &&
        TkDrbgInstantiate(drbg, t.personalisation, sizeof(t.personalisation)) == kTkOk &&
        TkDrbgGenerate(drbg, t.additional1, sizeof(t.additional1), output, sizeof(output)) == kTkOk &&
        std::memcmp(output, t.first, sizeof(output)) == 0 && Reseed(drbg, t.reseedAdditional) == kTkOk &&
        TkDrbgGenerate(drbg, t.additional2, sizeof(t.additional2), output, sizeof(output)) == kTkOk &&
        std::memcmp(output, t.second, sizeof(output)) == 0;
    // Reset runs whether the test passed or failed, so the known-answer state never reaches a
    // caller.
    Reset(drbg);
    return passed;
}

TkStatus DestroyDrbg(TkObjectHeader* object) {
    // Destroying null succeeds and does nothing.
    if (object == nullptr) return kTkOk;
    if (!TkObjectHasType(object, kTkTypeDrbg)) return kTkBadArgument;
    auto* drbg = reinterpret_cast<TkDrbg*>(object);
    // Each cipher is freed only if it was created, because TkNewDrbg also destroys partly built
    // generators.
    if (drbg->counterCipher != nullptr) TkFreeObject(&drbg->counterCipher->header);
    if (drbg->dfCipher != nullptr) TkFreeObject(&drbg->dfCipher->header);
    if (drbg->pool != nullptr) {
        // The pool is wiped over its whole capacity, not only the filled part.
        SecureWipe(drbg->pool, drbg->poolCapacity);
        TkFree(drbg->pool);
    }
    // The struct is wiped so its key, V and counters do not remain in freed memory.
    SecureWipe(drbg, sizeof(*drbg));
    TkFree(drbg);
    return kTkOk;
}

// A generator's state must never exist twice.
TkStatus CloneDrbg(const TkObjectHeader*, TkObjectHeader** out) {
    if (out != nullptr) *out = nullptr;
    return kTkUnavailable;
}

// Only the type tag and the presence of both ciphers are checked, so a generator whose cipher
// creation failed is not valid.
bool DrbgIsValid(const TkObjectHeader* object) {
    if (!TkObjectHasType(object, kTkTypeDrbg)) return false;
    const auto* drbg = reinterpret_cast<const TkDrbg*>(object);
    return drbg->counterCipher != nullptr && drbg->dfCipher != nullptr;
}

bool IsDrbg(const TkDrbg* drbg) {
    return drbg != nullptr && DrbgIsValid(&drbg->header);
}

}  // namespace

TkStatus TkNewDrbg(TkContext* context, TkDrbg** out) {
    // *out is cleared first, so on every failure the caller is left holding null.
    if (out != nullptr) *out = nullptr;
    if (!TkIsOperational()) return kTkNotOperational;
    if (out == nullptr || !TkContextIsValid(context)) return kTkBadArgument;
    // A zeroed allocation means no pool, zero fill, reseedCounter 0 and testBlockSize 0, so the
    // self-test runs without the continuous test.
    auto* drbg = static_cast<TkDrbg*>(TkAllocZero(context->objectMgr, sizeof(TkDrbg)));
    if (drbg == nullptr) return kTkNoMemory;
    // The header is set before the ciphers are created so that DestroyDrbg's type check passes if
    // cleanup is needed.
    drbg->header = {kTkObjectMagic, kTkTypeDrbg, context->objectMgr, CloneDrbg, DestroyDrbg, DrbgIsValid};
    drbg->stateFlags = kCreated;
    drbg->maxPersonalisationLength = kMaxInputLength;
    drbg->maxAdditionalLength = kMaxInputLength;
    drbg->maxRequestLength = kTkDrbgMaxRequest;
    drbg->reseedInterval = kReseedInterval;
    drbg->requestedStrength = kStrengthBits;
    TkStatus status = TkNewCipher(context, kTkCipherAes256, &drbg->counterCipher);
    if (status == kTkOk) status = TkNewCipher(context, kTkCipherAes256, &drbg->dfCipher);
    if (status != kTkOk) {
        DestroyDrbg(&drbg->header);
        return status;
    }
    // The self-test drives this generator through the public calls, so it can only run once both
    // ciphers exist.
    if (!SelfTest(drbg)) {
        // Marks the whole toolkit non-operational, so every later call that checks TkIsOperational
        // fails.
        TkSetNotOperational();
        DestroyDrbg(&drbg->header);
        return kTkNotOperational;
    }
    // The continuous test is turned on only after the self-test, whose fixed inputs carry no
    // reference block.
    drbg->testBlockSize = kContinuousTestBlock;
    *out = drbg;
    return kTkOk;
}

TkStatus TkDrbgAddEntropy(TkDrbg* drbg, const uint8_t* data, size_t length) {
    if (!IsDrbg(drbg) || (data == nullptr && length != 0)) return kTkBadArgument;
    if (!TkMemoryMgrIsValid(drbg->header.manager)) return kTkBadArgument;
    // The pool grows when its free space is not larger than `length`, and the new capacity is the
    // old one plus `length`. Example: capacity 48 and fill 40, adding 8 bytes, grows to 56.
    if (drbg->poolCapacity - drbg->poolFill <= length) {
        // Grow by moving to a larger block, so that no copy of the pool is released unwiped.
        const size_t capacity = drbg->poolCapacity + length;
        auto* pool = static_cast<uint8_t*>(TkAllocZero(drbg->header.manager, capacity));
        if (pool == nullptr) return kTkNoMemory;
        if (drbg->pool != nullptr) {
            // Only the filled bytes are copied; the rest of the new block is already zero from
            // TkAllocZero.
            std::memcpy(pool, drbg->pool, drbg->poolFill);
            SecureWipe(drbg->pool, drbg->poolCapacity);
            TkFree(drbg->pool);
        }
        drbg->pool = pool;
        drbg->poolCapacity = capacity;
    }
    if (length != 0) std::memcpy(drbg->pool + drbg->poolFill, data, length);
    drbg->poolFill += length;
    return kTkOk;
}

// 10.2.1.3.2 Instantiate: the pool supplies 32 bytes of entropy input followed by a 16-byte nonce.
TkStatus TkDrbgInstantiate(TkDrbg* drbg, const uint8_t* personalisation, size_t length) {
    if (!TkIsOperational()) return kTkNotOperational;
    if (!IsDrbg(drbg) || (personalisation == nullptr && length != 0)) return kTkBadArgument;
    // A second instantiate is refused; Reset is the only path shown here that clears this state.
    if (drbg->reseedCounter != 0 || (drbg->stateFlags & kTkDrbgInstantiated) != 0) return kTkAlreadySet;
    if (length > drbg->maxPersonalisationLength) return kTkInputTooLong;
    // The 32 entropy bytes and 16 nonce bytes are consecutive pool bytes, in the order they were
    // added.
    uint8_t input[kKeyLength + kBlockLength];
    TkStatus status = TakeFromPool(drbg, sizeof(input), input);
    if (status == kTkOk) {
        // Key and V are set to zero and the counter cipher is keyed with that zero key, because
        // Update encrypts with it.
        SecureWipe(drbg->key, sizeof(drbg->key));
        SecureWipe(drbg->v, sizeof(drbg->v));
        TkCipherSetKey(drbg->counterCipher, drbg->key);
        uint8_t seed[kSeedLength];
        DerivationFunction(drbg,
                           {Bytes(input, kKeyLength), Bytes(input + kKeyLength, kBlockLength),
                            Bytes(personalisation, length)},
                           seed);
        Update(drbg, seed);
        SecureWipe(seed, sizeof(seed));
        // The requested strength is restored to 256 bits, so later reseeds draw 32 bytes.
        drbg->requestedStrength = kStrengthBits;
        drbg->stateFlags |= kTkDrbgInstantiated;
        drbg->reseedCounter = 1;
    }
    SecureWipe(input, sizeof(input));
    return status;
}

TkStatus TkDrbgReseed(TkDrbg* drbg, const uint8_t* additional, size_t additionalLength) {
    if (!TkIsOperational()) return kTkNotOperational;
    if (!IsDrbg(drbg) || (additional == nullptr && additionalLength != 0)) return kTkBadArgument;
    if ((drbg->stateFlags & kTkDrbgInstantiated) == 0) return kTkNotReady;
    if (additionalLength > drbg->maxAdditionalLength) return kTkInputTooLong;
    return Reseed(drbg, Bytes(additional, additionalLength));
}

// 10.2.1.5.2 Generate.
TkStatus TkDrbgGenerate(TkDrbg* drbg, const uint8_t* additional, size_t additionalLength, uint8_t* out,
                        size_t length) {
    if (!TkIsOperational()) return kTkNotOperational;
    if (!IsDrbg(drbg)) return kTkBadArgument;
    if ((drbg->stateFlags & kTkDrbgInstantiated) == 0) return kTkNotReady;
    // A single request returns at most 65536 bytes.
    if (length > drbg->maxRequestLength) return kTkRequestTooLarge;
    if (additionalLength > drbg->maxAdditionalLength) return kTkInputTooLong;
    if ((out == nullptr && length != 0) || (additional == nullptr && additionalLength != 0))
        return kTkBadArgument;

    // Zero-length additional input skips both the derivation function and the first Update.
    bool useAdditional = additionalLength != 0;
    // This triggers only after reseedInterval generates since the last instantiate or reseed.
    if (drbg->reseedCounter > drbg->reseedInterval) {
        // Step 3: the reseed consumes the additional input.
        const TkStatus status = Reseed(drbg, Bytes(additional, additionalLength));
        if (status != kTkOk) return status;
        // The additional input has been consumed by the reseed, so additionalSeed stays all zeros.
        useAdditional = false;
    }
    // The zero initialisation makes this the all-zero data for the final Update whenever no
    // additional input is used.
    uint8_t additionalSeed[kSeedLength] = {};
    if (useAdditional) {
        DerivationFunction(drbg, {Bytes(additional, additionalLength)}, additionalSeed);
        Update(drbg, additionalSeed);
    }
    size_t offset = 0;
    // Example: a 20-byte request gives one full block at offset 0. Offset 16 is then below 20, so
    // one more counter block is made and 4 of its bytes are copied; V advances twice.
    for (; offset + kBlockLength <= length; offset += kBlockLength) {
        IncrementV(drbg->v);
        EncryptBlock(drbg->counterCipher, drbg->v, out + offset);
    }
    if (offset < length) {
        uint8_t block[kBlockLength];
        IncrementV(drbg->v);
        EncryptBlock(drbg->counterCipher, drbg->v, block);
        std::memcpy(out + offset, block, length - offset);
        SecureWipe(block, sizeof(block));
    }
    // After the output, key and V are replaced with the same additionalSeed (zeros when there was
    // none), as step 6 of Generate asks.
    Update(drbg, additionalSeed);
    SecureWipe(additionalSeed, sizeof(additionalSeed));
    // The counter rises even for a zero-length request.
    ++drbg->reseedCounter;
    return kTkOk;
}

TkStatus TkContextRandom(TkContext* context, uint8_t* out, size_t length) {
    if (!TkIsOperational()) return kTkNotOperational;
    if (out == nullptr || !TkContextIsValid(context)) return kTkBadArgument;
    // The generator is used when both are set. The callback gets no additional input and takes the
    // same arguments as TkDrbgGenerate.
    if (context->randomGenerator != nullptr) {
        return TkDrbgGenerate(context->randomGenerator, nullptr, 0, out, length);
    }
    if (context->randomCallback != nullptr) {
        return context->randomCallback(context->randomUserData, nullptr, 0, out, length);
    }
    // With neither a generator nor a callback, there is no source of randomness.
    return kTkNoEntropy;
}
