/*
 * Times the program's key wrap for a P-256 group key against the same steps done with OpenSSL
 * calls. The OpenSSL side makes a fresh ephemeral key, runs ECDH against a group public key, turns
 * the shared secret into a key-encryption key with HMAC-SHA-384, and wraps a 32-byte key with
 * AES-256 key wrap. Both sides are timed per call, and the ratio is reported against a goal.
 */
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/obj_mac.h>

#include <string>

#include "bench.h"
#include "crypto/group_key.h"
#include "crypto/random.h"

namespace {

// Makes a new P-256 key pair. The caller owns the returned key and frees it with EVP_PKEY_free.
EVP_PKEY* NewP256Key() {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_EC, nullptr);
    EVP_PKEY* key = nullptr;
    bench::Check(EVP_PKEY_keygen_init(ctx) == 1 &&
                     EVP_PKEY_CTX_set_ec_paramgen_curve_nid(ctx, NID_X9_62_prime256v1) == 1 &&
                     EVP_PKEY_keygen(ctx, &key) == 1,
                 "OpenSSL key generation");
    EVP_PKEY_CTX_free(ctx);
    return key;
}

// OpenSSL doing the same work: an ephemeral key, ECDH with the group key, the HMAC-SHA-384 derivation and the
// RFC 3394 wrap.
void OpenSslWrap(EVP_PKEY* group, const uint8_t key[32], uint8_t wrapped[40]) {
    // The ephemeral key is made anew inside each timed call, so key generation counts in the
    // OpenSSL time.
    EVP_PKEY* ephemeral = NewP256Key();
    EVP_PKEY_CTX* derive = EVP_PKEY_CTX_new(ephemeral, nullptr);
    uint8_t z[32];
    size_t zLength = sizeof(z);
    bench::Check(EVP_PKEY_derive_init(derive) == 1 && EVP_PKEY_derive_set_peer(derive, group) == 1 &&
                     EVP_PKEY_derive(derive, z, &zLength) == 1,
                 "OpenSSL ECDH");
    EVP_PKEY_CTX_free(derive);
    EVP_PKEY_free(ephemeral);
    static const uint8_t kLabel[] = {0, 1, 'N', 'U', 'V', 'c', 'e', 'W', 'r', 'a', 'p', 'p', 'e', 'r'};
    uint8_t kek[48];
    unsigned kekLength = 0;
    // The 32-byte ECDH secret is the HMAC key and the fixed label is the message. This gives 48
    // bytes, and AES-256 wrap reads only the first 32 of them.
    HMAC(EVP_sha384(), z, 32, kLabel, sizeof(kLabel), kek, &kekLength);
    EVP_CIPHER_CTX* wrap = EVP_CIPHER_CTX_new();
    // The EVP layer refuses wrap-mode ciphers unless this flag is set on the context.
    EVP_CIPHER_CTX_set_flags(wrap, EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
    int length = 0;
    // A null IV selects the wrap's default IV. Wrapping 32 bytes adds one 8-byte block, which is
    // why `wrapped` holds 40 bytes.
    bench::Check(EVP_EncryptInit_ex(wrap, EVP_aes_256_wrap(), nullptr, kek, nullptr) == 1 &&
                     EVP_EncryptUpdate(wrap, wrapped, &length, key, 32) == 1,
                 "OpenSSL key wrap");
    EVP_CIPHER_CTX_free(wrap);
}

}  // namespace

// The group key text is widened byte by byte into UTF-16, which keeps its characters only when the
// text is ASCII.
CV_BENCH("WrapKeyForGroup (P-256)") {
    uint8_t privateScalar[32];
    std::string text;
    bench::Check(NewGroupKey(privateScalar, text) == kTkOk, "NewGroupKey");
    const std::u16string text16(text.begin(), text.end());
    const auto key = bench::RandomBytes(32);
    std::vector<uint8_t> blob;
    const double ours = bench::SecondsPerCall(
        [&] { bench::Check(WrapKeyForGroup(text16, key.data(), blob) == kTkOk, "WrapKeyForGroup"); });

    // A separate OpenSSL key stands as the group's public key; the two sides do not share a key.
    EVP_PKEY* group = NewP256Key();
    uint8_t wrapped[40];
    const double openssl = bench::SecondsPerCall([&] { OpenSslWrap(group, key.data(), wrapped); });
    EVP_PKEY_free(group);
    // Goal: at most 4 times OpenSSL's time.
    bench::Report("WrapKeyForGroup (P-256)", 0, ours, openssl, 0.25);
}
