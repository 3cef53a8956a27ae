#pragma once

#include <cstddef>
#include <cstdint>

#include "toolkit.h"

// Elliptic-curve public keys and ephemeral Diffie-Hellman key agreement, passed in and out as parameter
// lists.

inline constexpr uint32_t kTkKeyEcdh = 18;

// Parameter tags.
inline constexpr uint32_t kTkParamCurve = 40;            // curve object identifier (DER contents)
inline constexpr uint32_t kTkParamPublicPoint = 41;      // point encoding
inline constexpr uint32_t kTkParamPrivateScalar = 42;    // private scalar
inline constexpr uint32_t kTkParamEphemeralPoint = 113;  // first key-agreement output
inline constexpr uint32_t kTkParamSharedPoint = 114;     // second key-agreement output

struct TkKeyParam {
    uint32_t tag;
    uint32_t length;  // for key-agreement outputs: the buffer's capacity in, the bytes written out
    uint8_t* data;
};

struct TkKeyState;
struct TkKeyMethods;

struct TkKey {
    TkObjectHeader header;
    uint32_t algorithm;
    bool hasPrivate;
    TkKeyState* state;
    const TkKeyMethods* methods;
};

// A public key from a list holding tags 40 and 41 (other tags of 40 and above are ignored). kTkKeyUnsupported
// for an unknown curve, kTkKeyCheckFailed for a point that is not a valid public point, kTkNoMemory for an
// invalid point encoding.
[[nodiscard]] TkStatus TkNewPublicKey(TkContext* context, const TkKeyParam* params, size_t count,
                                      TkKey** out);

// The public parameters (tag 40 and tag 41 as an uncompressed point) in one block from the toolkit's
// allocator that the caller releases with TkFree.
[[nodiscard]] TkStatus TkKeyExportParams(TkContext* context, const TkKey* key, TkKeyParam** out,
                                         size_t* count);

// Ephemeral agreement with the public key: outputs[0..1] are tags 113 and 114 in either order, each buffer at
// least 2f + 1 bytes. Writes E = e * G (Y the smaller root) and S = e * P, uncompressed, for a fresh random e
// drawn from the context's random source. kTkAddFailed when a result is the point at infinity.
[[nodiscard]] TkStatus TkKeyAgree(TkContext* context, const TkKey* key, TkKeyParam outputs[2]);
