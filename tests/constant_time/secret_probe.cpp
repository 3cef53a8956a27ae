// Runs the toolkit's secret-dependent code under valgrind with the secrets marked undefined: memcheck then
// reports any branch or memory index that depends on them (the technique of Adam Langley's ctgrind). Exits 0
// and prints nothing when all is well; valgrind's --error-exitcode turns a report into a failure.

#include <valgrind/memcheck.h>

#include <cstdio>
#include <cstring>

#include "crypto/bignum.h"
#include "crypto/ec_curve.h"
#include "crypto/inner.h"
#include "crypto/kdf.h"
#include "crypto/shared_context.h"
#include "encoding/secret_base64.h"

namespace {

void MarkSecret(void* data, size_t length) {
    VALGRIND_MAKE_MEM_UNDEFINED(data, length);
}
void MarkPublic(void* data, size_t length) {
    VALGRIND_MAKE_MEM_DEFINED(data, length);
}

bool Check(bool ok, const char* what) {
    if (!ok) std::fprintf(stderr, "secret_probe: %s failed\n", what);
    return ok;
}

}  // namespace

int main() {
    if (!Check(TkInit() == kTkOk && AcquireToolkit() == kTkOk, "toolkit start-up")) return 2;
    const tk::Curve& curve = tk::P256();

    // Field products and the scalar reduction on secret inputs.
    uint8_t wide[40];
    for (size_t i = 0; i < sizeof(wide); ++i) wide[i] = static_cast<uint8_t>(37 * i + 11);
    MarkSecret(wide, sizeof(wide));
    tk::U256 scalar = tk::ReduceBytes(wide, sizeof(wide), curve.n);
    tk::U256 product;
    tk::BigNum().montMul(product, scalar, scalar, curve.p);
    tk::MontMulPortable(product, product, scalar, curve.p);

    // Variable-base and fixed-base scalar multiplication by a secret scalar. Only the finished point is
    // public.
    const tk::ProjectivePoint g = tk::ToProjective(curve, tk::AffinePoint{curve.gx, curve.gy});
    tk::ProjectivePoint points[2] = {tk::ScalarMultiply(curve, scalar, g), tk::BaseMultiply(curve, scalar)};
    MarkPublic(points, sizeof(points));
    tk::AffinePoint affine[2];
    const bool finite =
        tk::ToAffine(curve, points[0], &affine[0]) && tk::ToAffine(curve, points[1], &affine[1]);
    if (!Check(finite && std::memcmp(&affine[0], &affine[1], sizeof(affine[0])) == 0,
               "scalar multiplication")) {
        return 1;
    }

    // The key unwrap's integrity check, under a secret key-encryption key.
    uint8_t kek[32];
    uint8_t key[32];
    for (int i = 0; i < 32; ++i) kek[i] = static_cast<uint8_t>(i), key[i] = static_cast<uint8_t>(255 - i);
    uint8_t wrapped[40];
    size_t wrappedLength = sizeof(wrapped);
    if (!Check(TkAesKeyWrap(SharedToolkitContext(), kek, 32, key, 32, wrapped, &wrappedLength) == kTkOk,
               "wrap")) {
        return 1;
    }
    MarkSecret(kek, sizeof(kek));
    uint8_t unwrapped[32];
    size_t unwrappedLength = sizeof(unwrapped);
    TkStatus status =
        TkAesKeyUnwrap(SharedToolkitContext(), kek, wrapped, sizeof(wrapped), unwrapped, &unwrappedLength);
    MarkPublic(&status, sizeof(status));
    MarkPublic(unwrapped, sizeof(unwrapped));
    if (!Check(status == kTkOk && std::memcmp(unwrapped, key, sizeof(key)) == 0, "unwrap")) return 1;

    // A certificate slot's key text decoded from base64: every character is secret, only the result's length
    // (told by the padding) and the validity flag are public.
    char keyText[] = "3q2+7wABAgMEBQYHCAkKCwwNDg8QERITFBUWFxgZGho=";
    MarkSecret(keyText, sizeof(keyText) - 1);
    SecretBytes decoded;
    status = Base64DecodeSecret(keyText, sizeof(keyText) - 1, decoded);
    MarkPublic(decoded.data(), decoded.size());
    if (!Check(status == kTkOk && decoded.size() == 32 && decoded[0] == 0xDE && decoded[31] == 0x1A,
               "secret base64")) {
        return 1;
    }

    ReleaseToolkit();
    TkShutdown();
    return 0;
}
