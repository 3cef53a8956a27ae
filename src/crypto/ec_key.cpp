/*
 * Builds public-key objects for elliptic-curve Diffie-Hellman from tagged parameter lists, exports
 * them again, and runs one-sided ephemeral agreement against them. TkNewPublicKey brings the point
 * bytes to 2f + 1, decodes them through the curve code, and stores the curve and affine point in
 * one allocation with the key object. TkKeyExportParams and TkKeyAgree read that state through the
 * key's state pointer and its method counts. Key objects cannot be cloned, and DestroyKey wipes
 * the whole block before freeing it.
 */
#include "ec_key.h"

#include <cstring>

#include "drbg.h"
#include "ec_curve.h"
#include "wipe.h"

using tk::AffinePoint;
using tk::Curve;
using tk::U256;

// A decoded public key: its curve and its point in ordinary coordinates, already accepted by
// DecodePublicPoint.
struct TkKeyState {
    const Curve* curve;
    AffinePoint point;
};

// Per-algorithm counts: export sizes its list by publicParamCount, and agreement requires
// agreementOutputCount to be 2.
struct TkKeyMethods {
    uint32_t algorithm;
    uint32_t publicParamCount;
    uint32_t agreementOutputCount;
};

namespace {

constexpr TkKeyMethods kEcdhMethods = {kTkKeyEcdh, 2, 2};
constexpr size_t kMaxPointBytes = 65;  // 2f + 1 for P-256

// Key objects hold one block: the object, then its state.
struct KeyBlock {
    TkKey key;
    // key.state points at this member, so the single wipe and free in DestroyKey covers both. The
    // casts from a header pointer rely on key being the first member.
    TkKeyState state;
};

// A key object is never copied: agreement runs on the object the caller made.
TkStatus CloneKey(const TkObjectHeader*, TkObjectHeader** out) {
    if (out != nullptr) *out = nullptr;
    return kTkUnavailable;
}

// A null object succeeds as a no-op; an object of another type is refused and not freed.
TkStatus DestroyKey(TkObjectHeader* object) {
    if (object == nullptr) return kTkOk;
    if (!TkObjectHasType(object, kTkTypeKey)) return kTkBadArgument;
    auto* block = reinterpret_cast<KeyBlock*>(object);
    SecureWipe(block, sizeof(*block));
    TkFree(block);
    return kTkOk;
}

bool KeyIsValid(const TkObjectHeader* object) {
    return TkObjectHasType(object, kTkTypeKey) && reinterpret_cast<const TkKey*>(object)->state != nullptr;
}

// A linear search that returns the first entry with the tag, so a duplicated tag yields its first
// value.
const TkKeyParam* FindParam(const TkKeyParam* params, size_t count, uint32_t tag) {
    for (size_t i = 0; i < count; ++i) {
        if (params[i].tag == tag) return &params[i];
    }
    return nullptr;
}

// The point value as exactly 2f + 1 bytes: a shorter value is a big-endian number padded with zeros on the
// left; a longer one may only carry leading zeros.
bool PointBytes(const Curve& curve, const TkKeyParam& param, uint8_t* out) {
    const size_t size = 2 * curve.fieldBytes + 1;
    // A null pointer is accepted only with length 0, which yields all zeros.
    if (param.length != 0 && param.data == nullptr) return false;
    size_t skip = 0;
    // Leading zero bytes are dropped while the value is longer than 2f + 1. For example, 67 bytes
    // starting 00 00 keep their last 65 bytes, and 33 bytes get 32 zeros in front.
    while (param.length - skip > size) {
        if (param.data[skip++] != 0) return false;
    }
    const size_t used = param.length - skip;
    std::memset(out, 0, size - used);
    if (used != 0) std::memcpy(out + size - used, param.data + skip, used);
    return true;
}

}  // namespace

TkStatus TkNewPublicKey(TkContext* context, const TkKeyParam* params, size_t count, TkKey** out) {
    if (out == nullptr) return kTkBadArgument;
    *out = nullptr;
    if (!TkIsOperational()) return kTkNotOperational;
    if (!TkContextIsValid(context) || (params == nullptr && count != 0)) return kTkBadArgument;
    // Every tag must be at least kTkParamCurve; tags of 40 and above other than 40 and 41 pass and
    // are ignored.
    for (size_t i = 0; i < count; ++i) {
        if (params[i].tag < kTkParamCurve) return kTkBadArgument;
    }
    const TkKeyParam* curveParam = FindParam(params, count, kTkParamCurve);
    const TkKeyParam* pointParam = FindParam(params, count, kTkParamPublicPoint);
    if (curveParam == nullptr || pointParam == nullptr) return kTkBadArgument;

    const Curve* curve = tk::FindCurve(curveParam->data, curveParam->length);
    if (curve == nullptr) return kTkKeyUnsupported;
    uint8_t encoded[kMaxPointBytes];
    // A value that cannot be brought to 2f + 1 bytes is reported as kTkNoMemory, the toolkit's
    // encoding failure.
    if (!PointBytes(*curve, *pointParam, encoded)) return kTkNoMemory;
    AffinePoint point;
    const TkStatus status = tk::DecodePublicPoint(*curve, encoded, &point);
    if (status != kTkOk) return status;

    // The allocation is zeroed, so hasPrivate stays false.
    auto* block = static_cast<KeyBlock*>(TkAllocZero(context->objectMgr, sizeof(KeyBlock)));
    if (block == nullptr) return kTkNoMemory;
    block->key.header = {kTkObjectMagic, kTkTypeKey, context->objectMgr, CloneKey, DestroyKey, KeyIsValid};
    block->key.algorithm = kTkKeyEcdh;
    block->key.state = &block->state;
    block->key.methods = &kEcdhMethods;
    block->state = TkKeyState{curve, point};
    *out = &block->key;
    return kTkOk;
}

TkStatus TkKeyExportParams(TkContext* context, const TkKey* key, TkKeyParam** out, size_t* count) {
    if (out == nullptr || count == nullptr) return kTkBadArgument;
    *out = nullptr;
    *count = 0;
    if (!TkIsOperational()) return kTkNotOperational;
    if (!TkContextIsValid(context) || key == nullptr || !KeyIsValid(&key->header)) return kTkBadArgument;
    const Curve& curve = *key->state->curve;
    const size_t pointSize = 2 * curve.fieldBytes + 1;
    const size_t paramCount = key->methods->publicParamCount;
    // One block holds the parameter array, then the OID bytes, then the point. Each data pointer
    // aims inside the block, so the caller's single TkFree releases everything. For P-256 the tail
    // is oidLength + 65 bytes.
    auto* list = static_cast<TkKeyParam*>(
        TkAlloc(context->objectMgr, paramCount * sizeof(TkKeyParam) + curve.oidLength + pointSize));
    if (list == nullptr) return kTkNoMemory;
    auto* values = reinterpret_cast<uint8_t*>(list + paramCount);
    list[0] = TkKeyParam{kTkParamCurve, static_cast<uint32_t>(curve.oidLength), values};
    std::memcpy(values, curve.oid, curve.oidLength);
    list[1] = TkKeyParam{kTkParamPublicPoint, static_cast<uint32_t>(pointSize), values + curve.oidLength};
    tk::EncodeUncompressed(curve, key->state->point, list[1].data);
    *out = list;
    *count = paramCount;
    return kTkOk;
}

TkStatus TkKeyAgree(TkContext* context, const TkKey* key, TkKeyParam outputs[2]) {
    if (!TkIsOperational()) return kTkNotOperational;
    if (!TkContextIsValid(context) || key == nullptr || !KeyIsValid(&key->header) || outputs == nullptr ||
        key->algorithm != kTkKeyEcdh || key->methods->agreementOutputCount != 2) {
        return kTkBadArgument;
    }
    // Takes whichever slot carries tag 113. The check below then rejects lists with two 113s, two
    // 114s, or neither.
    TkKeyParam* ephemeral = outputs[0].tag == kTkParamEphemeralPoint ? &outputs[0] : &outputs[1];
    TkKeyParam* shared = ephemeral == &outputs[0] ? &outputs[1] : &outputs[0];
    if (ephemeral->tag != kTkParamEphemeralPoint || shared->tag != kTkParamSharedPoint) return kTkBadArgument;
    if (ephemeral->data == nullptr || shared->data == nullptr) return kTkBadArgument;
    const Curve& curve = *key->state->curve;
    const size_t pointSize = 2 * curve.fieldBytes + 1;
    // The lengths are capacities here; on success both are overwritten with 2f + 1.
    if (ephemeral->length < pointSize || shared->length < pointSize) return kTkBufferShort;

    // e = (f + 8 random bytes) mod n: the 64 extra bits make the bias of the reduction negligible.
    uint8_t random[32 + 8];
    // fieldBytes + 8 is 40 for P-256, which fills the buffer exactly. A failure of the random
    // source is reported as kTkNoMemory.
    if (TkContextRandom(context, random, curve.fieldBytes + 8) != kTkOk) {
        SecureWipe(random, sizeof(random));
        return kTkNoMemory;
    }
    U256 e = tk::ReduceBytes(random, curve.fieldBytes + 8, curve.n);
    SecureWipe(random, sizeof(random));

    // The same e gives both E and S. e is wiped as soon as both products exist.
    tk::ProjectivePoint eG = tk::BaseMultiply(curve, e);
    tk::ProjectivePoint eP = tk::ScalarMultiply(curve, e, tk::ToProjective(curve, key->state->point));
    SecureWipe(&e, sizeof(e));
    AffinePoint ephemeralPoint, sharedPoint;
    // If E is infinite, the second conversion is skipped.
    const bool finite = tk::ToAffine(curve, eG, &ephemeralPoint) && tk::ToAffine(curve, eP, &sharedPoint);
    SecureWipe(&eG, sizeof(eG));
    SecureWipe(&eP, sizeof(eP));
    if (!finite) {
        SecureWipe(&sharedPoint, sizeof(sharedPoint));
        return kTkAddFailed;
    }
    // E must be recoverable from its X alone: when its Y is not the smaller root, use n - e instead of e,
    // which negates both E and S.
    if (!tk::IsSmallerRoot(curve, ephemeralPoint.y)) {
        // Because (n - e)G = -E and (n - e)P = -S, negating both points gives the result for n - e
        // without a second multiplication.
        ephemeralPoint = tk::Negate(curve, ephemeralPoint);
        sharedPoint = tk::Negate(curve, sharedPoint);
    }
    tk::EncodeUncompressed(curve, ephemeralPoint, ephemeral->data);
    tk::EncodeUncompressed(curve, sharedPoint, shared->data);
    ephemeral->length = static_cast<uint32_t>(pointSize);
    shared->length = static_cast<uint32_t>(pointSize);
    SecureWipe(&sharedPoint, sizeof(sharedPoint));
    return kTkOk;
}
