/*
 * Converts a group's P-256 public key between its base32 key text and point form, wraps a 32-byte
 * key to that point, unwraps it with the group's private scalar, and creates new group key pairs.
 * Wrapping runs WrapKeyForGroup, then ImportGroupPublicKey (text to X, then X to an uncompressed
 * point through a key object), then WrapToPublicKey (ephemeral agreement, a KEK from the shared X,
 * AES key wrap). The ephemeral X and the wrapped key are then packed into an 80-byte blob.
 * UnwrapKeyForGroup rebuilds the ephemeral point from that X and must reach the same shared X and
 * KEK. Both sides use X coordinates only, so the sign of either point never changes the result.
 */
#include "group_key.h"

#include <cstring>
#include <new>

#include "ec_curve.h"
#include "ec_key.h"
#include "hash.h"
#include "inner.h"
#include "kdf.h"
#include "password_key.h"
#include "random.h"
#include "shared_context.h"
#include "wipe.h"

namespace {

using tk::AffinePoint;
using tk::Curve;
using tk::U256;

// Position = value; "8OIS" sit 32 places after the characters they stand for. Underscores never match.
constexpr std::string_view kAlphabet = "ACDEFGHJKLMNPQRTUVWXYZ234679B015____________________________8OIS";
// The bytes of one P-256 coordinate, and the AES key wrap output for a 32-byte key: 32 bytes plus
// the 8-byte integrity block.
constexpr size_t kCoordinateSize = 32;
constexpr size_t kWrappedSize = 40;
constexpr uint8_t kWrapLabel[] = {'N', 'U', 'V', 'c', 'e', 'W', 'r', 'a', 'p', 'p', 'e', 'r'};
// Counter format 1: a two-byte big-endian counter in front of the label.
constexpr uint32_t kWrapCounterFormat = 1;

// The 5-bit value of a key-text character, or -1.
int CharacterValue(char c) {
    // For example, '8' sits at position 60 and maps to 28, the value of 'B'. '_' is in the string,
    // so it is refused explicitly.
    const size_t position = kAlphabet.find(c);
    if (position == std::string_view::npos || c == '_') return -1;
    return static_cast<int>(position % 32);
}

std::vector<uint8_t> P256Oid() {
    const Curve& curve = tk::P256();
    return std::vector<uint8_t>(curve.oid, curve.oid + curve.oidLength);
}

// KEK = the first 32 bytes of HMAC-SHA-384(Z, 00 01 || "NUVceWrapper").
TkStatus DeriveWrappingKey(TkContext* context, const uint8_t z[32], uint8_t kek[32]) {
    // Z is the 32-byte shared X. Wrap and unwrap both call this, so their KEKs match.
    return TkDeriveKey(context, kTkKdfCounter, kTkHashSha384, kWrapCounterFormat, kWrapLabel,
                       sizeof(kWrapLabel), z, kCoordinateSize, kek, 32);
}

// The shared X coordinate for the point encoded in `shared` (0x04 || X || Y).
void TakeSharedX(uint8_t* shared, uint8_t z[32]) {
    // Only X feeds the KDF; the rest of the encoded shared point is wiped at once.
    std::memcpy(z, shared + 1, kCoordinateSize);
    SecureWipe(shared, 2 * kCoordinateSize + 1);
}

}  // namespace

std::vector<uint8_t> DecodeKeyText(std::string_view text) {
    const size_t n = text.size();
    // Fewer than two characters hold less than one byte and decode to empty.
    if (5 * n < 8) return {};
    // The last character's top t = 5n mod 8 bits fall beyond the output. t of 6 or 7 would reach into the
    // character before it: no such text is valid. Below 5 those bits must be zero; at 5 the character lies
    // wholly beyond the output and only has to be a valid character.
    const size_t beyond = (5 * n) % 8;
    const int last = CharacterValue(text.back());
    // A 52-character text gives 260 bits, which is 32 bytes with beyond = 4, so its last character
    // may only be value 0 or 1 ('A' or 'C'). n = 9 gives beyond = 5. n of 3 or 6 mod 8 gives 7 or
    // 6 and is refused.
    if (last < 0 || beyond > 5 || (beyond < 5 && last >= (1 << (5 - beyond)))) return {};
    std::vector<uint8_t> bytes(5 * n / 8, 0);
    for (size_t i = 0; i < n; ++i) {
        const int value = CharacterValue(text[i]);
        if (value < 0) return {};
        const size_t bit = 5 * i;
        const size_t index = bit / 8;
        // Character i fills bits 5i to 5i + 4, least significant first. With shift above 3 it
        // spans two bytes: for i = 1, byte 0 gets its low three bits in bits 5 to 7, and byte 1
        // gets its high two. The uint8_t casts and size checks drop bits past the output.
        const size_t shift = bit % 8;
        if (index < bytes.size()) bytes[index] |= static_cast<uint8_t>(value << shift);
        if (shift > 3 && index + 1 < bytes.size())
            bytes[index + 1] |= static_cast<uint8_t>(value >> (8 - shift));
    }
    return bytes;
}

std::string EncodeKeyText(const uint8_t* bytes, size_t length) {
    std::string text;
    const size_t bits = 8 * length;
    // 32 bytes give 256 bits and 52 characters. The last character starts at bit 255 with no next
    // byte, so its value is 0 or 1, which matches what DecodeKeyText accepts.
    for (size_t bit = 0; bit < bits; bit += 5) {
        unsigned value = bytes[bit / 8] >> (bit % 8);
        if (bit % 8 > 3 && bit / 8 + 1 < length) value |= unsigned{bytes[bit / 8 + 1]} << (8 - bit % 8);
        text += kAlphabet[value & 31];
    }
    return text;
}

bool ImportGroupPublicKey(TkContext* context, std::string_view text, ByteStrings& out) {
    const std::vector<uint8_t> x = DecodeKeyText(text);
    if (x.size() != kCoordinateSize) return false;
    // The X-only form: 0xFF || X || filler; Y is taken as the smaller square root.
    std::vector<uint8_t> point(2 * kCoordinateSize + 1, 0);
    point[0] = 0xFF;
    std::memcpy(point.data() + 1, x.data(), kCoordinateSize);
    std::vector<uint8_t> oid = P256Oid();
    const TkKeyParam params[] = {{kTkParamCurve, static_cast<uint32_t>(oid.size()), oid.data()},
                                 {kTkParamPublicPoint, static_cast<uint32_t>(point.size()), point.data()}};
    TkKey* key = nullptr;
    // TkNewPublicKey decodes the 0xFF form and rejects an X with no point. The export then returns
    // that same point as 0x04 || X || Y.
    if (TkNewPublicKey(context, params, 2, &key) != kTkOk) return false;
    TkKeyParam* exported = nullptr;
    size_t count = 0;
    const TkStatus status = TkKeyExportParams(context, key, &exported, &count);
    TkFreeObject(&key->header);
    if (status != kTkOk) return false;
    for (size_t i = 0; i < count; ++i) {
        if (exported[i].tag == kTkParamPublicPoint) {
            // assign replaces anything already in out, so success leaves exactly one uncompressed
            // point.
            out.assign(1, std::vector<uint8_t>(exported[i].data, exported[i].data + exported[i].length));
        }
    }
    TkFree(exported);
    return !out.empty();
}

bool WrapToPublicKey(TkContext* context, const ByteStrings& publicKey, const uint8_t key[32],
                     ByteStrings& out) {
    out.clear();
    if (publicKey.empty()) return false;
    std::vector<uint8_t> oid = P256Oid();
    // Only publicKey[0] is used; TkNewPublicKey brings its length to 65 bytes or rejects it.
    std::vector<uint8_t> point = publicKey[0];
    const TkKeyParam params[] = {{kTkParamCurve, static_cast<uint32_t>(oid.size()), oid.data()},
                                 {kTkParamPublicPoint, static_cast<uint32_t>(point.size()), point.data()}};
    TkKey* publicObject = nullptr;
    if (TkNewPublicKey(context, params, 2, &publicObject) != kTkOk) return false;

    uint8_t ephemeral[2 * kCoordinateSize + 1];
    uint8_t shared[2 * kCoordinateSize + 1];
    // Buffers of exactly 65 bytes meet TkKeyAgree's minimum of 2f + 1 for P-256.
    TkKeyParam outputs[2] = {{kTkParamEphemeralPoint, sizeof(ephemeral), ephemeral},
                             {kTkParamSharedPoint, sizeof(shared), shared}};
    TkStatus status = TkKeyAgree(context, publicObject, outputs);
    TkFreeObject(&publicObject->header);
    uint8_t z[kCoordinateSize];
    TakeSharedX(shared, z);
    uint8_t kek[32];
    // Each later step runs only while status stays kTkOk, while Z and the KEK are wiped on every
    // path.
    if (status == kTkOk) status = DeriveWrappingKey(context, z, kek);
    SecureWipe(z, sizeof(z));
    uint8_t wrapped[kWrappedSize];
    size_t wrappedSize = sizeof(wrapped);
    if (status == kTkOk) status = TkAesKeyWrap(context, kek, sizeof(kek), key, 32, wrapped, &wrappedSize);
    SecureWipe(kek, sizeof(kek));
    if (status != kTkOk) return false;
    // Only the ephemeral X is kept. TkKeyAgree made E's Y the smaller root, so the group side
    // rebuilds E exactly from X.
    out.emplace_back(ephemeral + 1, ephemeral + 1 + kCoordinateSize);
    out.emplace_back(wrapped, wrapped + wrappedSize);
    return true;
}

TkStatus WrapKeyForGroup(std::u16string_view text, const uint8_t key[32], std::vector<uint8_t>& blob) {
    blob.clear();
    if (key == nullptr || text.data() == nullptr) return kTkBadArgument;
    TkContext* context = SharedToolkitContext();
    if (context == nullptr) return kTkNotReady;
    try {
        // Key texts are ASCII; any other unit cannot be in the alphabet and fails the import below.
        std::string ascii;
        for (char16_t unit : text) ascii += unit < 0x80 ? static_cast<char>(unit) : '_';
        ByteStrings publicKey;
        if (!ImportGroupPublicKey(context, ascii, publicKey)) return kTkKeyImportFailed;
        ByteStrings wrapped;
        // A failure here is reported as kTkNoMemory, which keeps it apart from a text that does
        // not import.
        if (InstallProgramRandom() != kTkOk || !WrapToPublicKey(context, publicKey, key, wrapped)) {
            return kTkNoMemory;
        }
        blob.resize(kGroupWrapBlobSize);
        // The layout is LE32(32) at offset 0, the ephemeral X at 4 to 35, LE32(40) at 36, and the
        // wrapped key at 40 to 79: 80 bytes in total.
        tk::StoreLe32(blob.data(), kCoordinateSize);
        std::memcpy(blob.data() + 4, wrapped[0].data(), kCoordinateSize);
        tk::StoreLe32(blob.data() + 36, kWrappedSize);
        std::memcpy(blob.data() + 40, wrapped[1].data(), kWrappedSize);
        return kTkOk;
    } catch (const std::bad_alloc&) {
        blob.clear();
        return kTkNoMemory;
    }
}

TkStatus UnwrapKeyForGroup(const uint8_t privateScalar[32], const uint8_t* blob, size_t length,
                           uint8_t key[32]) {
    if (privateScalar == nullptr || blob == nullptr || key == nullptr) return kTkBadArgument;
    TkContext* context = SharedToolkitContext();
    if (context == nullptr) return kTkNotReady;
    // The blob must be exactly 80 bytes, with both length fields as WrapKeyForGroup writes them.
    if (length != kGroupWrapBlobSize || tk::LoadLe32(blob) != kCoordinateSize ||
        tk::LoadLe32(blob + 36) != kWrappedSize) {
        return kTkBadData;
    }
    const Curve& curve = tk::P256();
    U256 d = tk::LoadU256(privateScalar);
    if (tk::IsZero(d) != 0 || tk::LessThan(d, curve.n) == 0) {
        SecureWipe(&d, sizeof(d));
        return kTkBadArgument;
    }
    AffinePoint ephemeral{tk::LoadU256(blob + 4), {}};
    TkStatus status = kTkKeyCheckFailed;
    // An X at or above p is refused. The smaller-root Y is trusted only after IsOnCurve confirms
    // it, because SmallerRootY does not check that w is a square.
    if (tk::LessThan(ephemeral.x, curve.p.m) != 0) {
        ephemeral.y = tk::SmallerRootY(curve, ephemeral.x);
        if (tk::IsOnCurve(curve, ephemeral)) status = kTkOk;
    }
    tk::ProjectivePoint product{};
    AffinePoint shared{};
    if (status == kTkOk) {
        // The wrapper used (X, smaller root) as the group point, which is P or -P, and sent E in
        // the same form. So d times this E is plus or minus e times that point, and because
        // negation keeps X, Z matches the wrapper's.
        product = tk::ScalarMultiply(curve, d, tk::ToProjective(curve, ephemeral));
        if (!tk::ToAffine(curve, product, &shared)) status = kTkAddFailed;
    }
    SecureWipe(&d, sizeof(d));
    SecureWipe(&product, sizeof(product));
    uint8_t z[kCoordinateSize];
    // Z is stored on every path so that it is wiped the same way each time; status keeps a failed
    // Z out of the KDF.
    tk::StoreU256(z, shared.x);
    SecureWipe(&shared, sizeof(shared));
    uint8_t kek[32];
    if (status == kTkOk) status = DeriveWrappingKey(context, z, kek);
    SecureWipe(z, sizeof(z));
    // The status of UnwrapKey32 is returned unchanged.
    if (status == kTkOk) status = UnwrapKey32(kek, blob + 40, kWrappedSize, key);
    SecureWipe(kek, sizeof(kek));
    return status;
}

TkStatus NewGroupKey(uint8_t privateScalar[32], std::string& publicText) {
    if (privateScalar == nullptr) return kTkBadArgument;
    const Curve& curve = tk::P256();
    uint8_t random[kCoordinateSize + 8];
    U256 d{};
    // (f + 8 random bytes) mod n, drawn again in the negligible case of zero.
    while (tk::IsZero(d) != 0) {
        const TkStatus status = CryptoRandom(random, sizeof(random));
        if (status != kTkOk) return status;
        d = tk::ReduceBytes(random, sizeof(random), curve.n);
    }
    SecureWipe(random, sizeof(random));
    tk::ProjectivePoint product = tk::BaseMultiply(curve, d);
    AffinePoint publicPoint{};
    // With d in [1, n - 1], d * G is a finite point; the check still guards the conversion.
    const bool finite = tk::ToAffine(curve, product, &publicPoint);
    SecureWipe(&product, sizeof(product));
    if (!finite) return kTkAddFailed;
    uint8_t x[kCoordinateSize];
    // Only X is published, as a 52-character text. The wrapper restores Y as the smaller root, and
    // whichever sign this point has, the shared X is unchanged.
    tk::StoreU256(x, publicPoint.x);
    tk::StoreU256(privateScalar, d);
    SecureWipe(&d, sizeof(d));
    try {
        publicText = EncodeKeyText(x, sizeof(x));
    } catch (const std::bad_alloc&) {
        // The scalar was already written out, so it is wiped when the text cannot be allocated,
        // and no half-made pair is left.
        SecureWipe(privateScalar, kCoordinateSize);
        return kTkNoMemory;
    }
    return kTkOk;
}
