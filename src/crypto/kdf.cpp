#include "kdf.h"

#include <algorithm>
#include <cstring>

#include "hash.h"
#include "inner.h"
#include "wipe.h"

namespace {

// HMAC (RFC 2104) keyed once: the hash states after absorbing the inner and the outer padded key. Each PRF
// call then costs two state copies and the hashing of its message, however many iterations follow.
class KeyedPrf {
  public:
    // Bytes of scratch a PRF over `hash` needs: three states, each starting 16-byte aligned.
    static size_t ScratchSize(const TkHashDescriptor* hash) { return 3 * Stride(hash); }

    KeyedPrf(const TkHashDescriptor* hash, uint8_t* scratch) : hash_(hash), scratch_(scratch) {}
    ~KeyedPrf() { SecureWipe(scratch_, ScratchSize(hash_)); }

    void SetKey(const uint8_t* secret, size_t length) {
        uint8_t key[kTkMaxHashBlockSize] = {};
        if (length > hash_->blockSize) {
            hash_->init(Work());
            hash_->update(Work(), secret, length);
            std::memcpy(key, hash_->final(Work()), hash_->digestSize);
        } else if (length != 0) {
            std::memcpy(key, secret, length);
        }
        uint8_t pad[kTkMaxHashBlockSize];
        for (size_t i = 0; i < hash_->blockSize; ++i) pad[i] = key[i] ^ 0x36;
        hash_->init(Inner());
        hash_->update(Inner(), pad, hash_->blockSize);
        for (size_t i = 0; i < hash_->blockSize; ++i) pad[i] = key[i] ^ 0x5C;
        hash_->init(Outer());
        hash_->update(Outer(), pad, hash_->blockSize);
        SecureWipe(key, sizeof(key));
        SecureWipe(pad, sizeof(pad));
    }

    // Starts a message: the working state becomes the keyed inner state.
    void Begin() { std::memcpy(Work(), Inner(), hash_->stateSize); }
    void Absorb(const uint8_t* data, size_t length) {
        if (length != 0) hash_->update(Work(), data, length);
    }
    // Finishes the message and writes the MAC (digest-size bytes) to `out`.
    void End(uint8_t* out) {
        uint8_t innerDigest[kTkMaxDigestSize];
        std::memcpy(innerDigest, hash_->final(Work()), hash_->digestSize);
        std::memcpy(Work(), Outer(), hash_->stateSize);
        hash_->update(Work(), innerDigest, hash_->digestSize);
        std::memcpy(out, hash_->final(Work()), hash_->digestSize);
        SecureWipe(innerDigest, sizeof(innerDigest));
    }

  private:
    static size_t Stride(const TkHashDescriptor* hash) { return (hash->stateSize + 15) & ~size_t{15}; }
    void* Inner() { return scratch_; }
    void* Outer() { return scratch_ + Stride(hash_); }
    void* Work() { return scratch_ + 2 * Stride(hash_); }

    const TkHashDescriptor* hash_;
    uint8_t* scratch_;  // inner | outer | working state
};

// Resolves the PBKDF2 iteration argument: bit 31 asks for 2^(low bits), at most 2^31; a count of 0 runs once.
bool IterationCount(uint32_t argument, uint64_t* count) {
    if ((argument & kTkPbkdf2PowerOfTwo) != 0) {
        const uint32_t exponent = argument & ~kTkPbkdf2PowerOfTwo;
        if (exponent > 31) return false;
        *count = uint64_t{1} << exponent;
    } else {
        *count = std::max<uint64_t>(argument, 1);
    }
    return true;
}

// Concatenates blocks 1, 2, ... of a derivation into `out`, the last one cut to fit.
template <typename ComputeBlock>
void ConcatenateBlocks(size_t digestSize, uint8_t* out, size_t outLength, ComputeBlock computeBlock) {
    uint8_t block[kTkMaxDigestSize];
    for (uint32_t index = 1; outLength != 0; ++index) {
        computeBlock(index, block);
        const size_t take = std::min(outLength, digestSize);
        std::memcpy(out, block, take);
        out += take;
        outLength -= take;
    }
    SecureWipe(block, sizeof(block));
}

// PBKDF2 (RFC 8018 section 5.2): T_i = U_1 xor ... xor U_c with U_1 = PRF(salt || INT(i)), U_k =
// PRF(U_(k-1)).
void Pbkdf2(KeyedPrf& prf, size_t digestSize, uint64_t iterations, const uint8_t* salt, size_t saltLength,
            uint8_t* out, size_t outLength) {
    uint8_t u[kTkMaxDigestSize];
    ConcatenateBlocks(digestSize, out, outLength, [&](uint32_t index, uint8_t* t) {
        uint8_t encodedIndex[4];
        tk::StoreBe32(encodedIndex, index);
        prf.Begin();
        prf.Absorb(salt, saltLength);
        prf.Absorb(encodedIndex, sizeof(encodedIndex));
        prf.End(u);
        std::memcpy(t, u, digestSize);
        for (uint64_t k = 2; k <= iterations; ++k) {
            prf.Begin();
            prf.Absorb(u, digestSize);
            prf.End(u);
            tk::XorBytes(t, t, u, digestSize);
        }
    });
    SecureWipe(u, sizeof(u));
}

// The counter-mode KDF of SP 800-108 section 5.1: K(i) = PRF(fixed[0:p] || [i]_r || fixed[p:]), concatenated
// and cut to the requested length. The fixed input is used as given; no separator or length field is added.
void CounterKdf(KeyedPrf& prf, size_t digestSize, size_t counterWidth, size_t position, const uint8_t* fixed,
                size_t fixedLength, uint8_t* out, size_t outLength) {
    ConcatenateBlocks(digestSize, out, outLength, [&](uint32_t index, uint8_t* block) {
        uint8_t counter[4];
        tk::StoreBe32(counter, index);
        prf.Begin();
        prf.Absorb(fixed, position);
        prf.Absorb(counter + 4 - counterWidth, counterWidth);
        prf.Absorb(fixed + position, fixedLength - position);
        prf.End(block);
    });
}

}  // namespace

TkStatus TkDeriveKey(TkContext* context, uint32_t function, uint32_t hashId, uint32_t parameter,
                     const uint8_t* salt, size_t saltLength, const uint8_t* secret, size_t secretLength,
                     uint8_t* out, size_t outLength) {
    if (!TkIsOperational()) return kTkNotOperational;
    if ((function != kTkKdfPbkdf2 && function != kTkKdfCounter) ||
        (hashId != kTkHashSha256 && hashId != kTkHashSha384) || !TkContextIsValid(context)) {
        return kTkBadArgument;
    }
    const TkHashDescriptor* hash = TkFindKdfHash(hashId);
    if (hash == nullptr) return kTkUnknownHash;
    if (secret == nullptr && secretLength != 0) return kTkBadArgument;

    uint64_t iterations = 0;
    const size_t counterWidth = (parameter & 3) + 1;
    const size_t position = parameter >> 2;
    if (function == kTkKdfPbkdf2) {
        if (!IterationCount(parameter, &iterations)) return kTkBadArgument;
        if (salt == nullptr || out == nullptr) return kTkNoOutputBuffer;
        if (saltLength == 0 || outLength == 0) return kTkBadArgument;
    } else {
        if (out == nullptr || (salt == nullptr && saltLength != 0)) return kTkNoOutputBuffer;
        if (outLength == 0 || position > saltLength) return kTkBadArgument;
        // At most 2^(8r) - 1 blocks can be numbered by an r-byte counter.
        const uint64_t lastBlock = (outLength - 1) / hash->digestSize;
        if (lastBlock >= (uint64_t{1} << (8 * counterWidth)) - 1) return kTkRequestTooLarge;
    }

    auto* scratch = static_cast<uint8_t*>(TkAlloc(context->scratchMgr, KeyedPrf::ScratchSize(hash)));
    if (scratch == nullptr) return kTkNoMemory;
    {
        KeyedPrf prf(hash, scratch);
        prf.SetKey(secret, secretLength);
        if (function == kTkKdfPbkdf2) {
            Pbkdf2(prf, hash->digestSize, iterations, salt, saltLength, out, outLength);
        } else {
            CounterKdf(prf, hash->digestSize, counterWidth, position, salt, saltLength, out, outLength);
        }
    }
    TkFree(scratch);
    return kTkOk;
}
