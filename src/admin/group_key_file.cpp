/*
 * Turns a 32-byte P-256 private scalar into a PEM private-key file and back, using OpenSSL 3's
 * parameter-based key construction. Writing builds a full key pair from the scalar in
 * KeyFromScalar, encodes it into a memory BIO, creates the file exclusively and wipes the PEM
 * text. Reading goes through ReadWholeFile, parses the PEM, requires an EC key on prime256v1 and
 * pads the scalar back to 32 bytes. Every OpenSSL object is held in an Owned pointer, so each
 * early return frees what was built so far.
 */
#include "admin/group_key_file.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "admin/file_words.h"
#include "crypto/wipe.h"

namespace admin {

namespace {

// The group name pushed into every new key and compared against on reading; a key on any other
// curve is refused.
constexpr char kCurveName[] = "prime256v1";

// One deleter for each OpenSSL type used here, picked by overload. BIGNUMs go through
// BN_clear_free, so a private scalar is zeroed before its memory is released.
struct OpenSslFree {
    void operator()(BIGNUM* p) const { BN_clear_free(p); }
    void operator()(BN_CTX* p) const { BN_CTX_free(p); }
    void operator()(EC_GROUP* p) const { EC_GROUP_free(p); }
    void operator()(EC_POINT* p) const { EC_POINT_free(p); }
    void operator()(OSSL_PARAM_BLD* p) const { OSSL_PARAM_BLD_free(p); }
    void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(BIO* p) const { BIO_free(p); }
};
template <typename T>
using Owned = std::unique_ptr<T, OpenSslFree>;

// The key pair of `scalar`: the public point d * G is computed here since the key file stores it too.
Owned<EVP_PKEY> KeyFromScalar(const uint8_t scalar[32]) {
    // The 32 bytes are read as one big-endian number.
    Owned<BIGNUM> d(BN_bin2bn(scalar, 32, nullptr));
    Owned<EC_GROUP> group(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
    Owned<BN_CTX> bn(BN_CTX_new());
    if (!d || !group || !bn) return nullptr;
    Owned<EC_POINT> point(EC_POINT_new(group.get()));
    // An uncompressed P-256 point is 65 bytes: the 0x04 prefix and then the 32-byte X and Y.
    // Requiring exactly this length also turns away a scalar of zero, whose product is the point
    // at infinity and encodes to a single byte.
    uint8_t encoded[65];
    if (!point || EC_POINT_mul(group.get(), point.get(), d.get(), nullptr, nullptr, bn.get()) != 1 ||
        EC_POINT_point2oct(group.get(), point.get(), POINT_CONVERSION_UNCOMPRESSED, encoded, sizeof(encoded),
                           bn.get()) != sizeof(encoded)) {
        return nullptr;
    }
    Owned<OSSL_PARAM_BLD> builder(OSSL_PARAM_BLD_new());
    if (!builder ||
        OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, kCurveName, 0) != 1 ||
        OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_PRIV_KEY, d.get()) != 1 ||
        OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, encoded, sizeof(encoded)) !=
            1) {
        return nullptr;
    }
    Owned<OSSL_PARAM> params(OSSL_PARAM_BLD_to_param(builder.get()));
    Owned<EVP_PKEY_CTX> context(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY* key = nullptr;
    if (!params || !context || EVP_PKEY_fromdata_init(context.get()) != 1 ||
        EVP_PKEY_fromdata(context.get(), &key, EVP_PKEY_KEYPAIR, params.get()) != 1) {
        return nullptr;
    }
    // The raw key from EVP_PKEY_fromdata is wrapped only once that call has succeeded.
    return Owned<EVP_PKEY>(key);
}

}  // namespace

bool WriteGroupKeyFile(const std::string& path, const uint8_t scalar[32], std::string& error) {
    const Owned<EVP_PKEY> key = KeyFromScalar(scalar);
    Owned<BIO> pem(BIO_new(BIO_s_mem()));
    if (!key || !pem ||
        PEM_write_bio_PrivateKey(pem.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        error = "cannot encode the private key";
        return false;
    }
    char* text = nullptr;
    // `text` points into the BIO's own buffer rather than a copy, so it is valid only while `pem`
    // lives, and wiping it wipes the encoded key itself.
    const long length = BIO_get_mem_data(pem.get(), &text);
    // O_EXCL makes creation fail with EEXIST on any existing file, and O_NOFOLLOW refuses a
    // symbolic link as the last component. Mode 0600, reduced by the umask, applies only to the
    // file created here.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        const int cause = errno;
        error = cause == EEXIST   ? "already exists; a group key file is never overwritten"
                : cause == ENOENT ? "cannot create the file (the folder does not exist)"
                                  : "cannot create the file (" + ErrnoWords(cause) + ")";
        return false;
    }
    bool ok = true;
    // Loops because write may take fewer bytes than asked. An interrupted call is retried, and a
    // zero or failing write ends the loop with ok false.
    for (long done = 0; ok && done < length;) {
        const ssize_t n = write(fd, text + done, static_cast<size_t>(length - done));
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += n;
    }
    ok = ok && fsync(fd) == 0;
    const int saved = errno;
    // close runs whatever ok is, so the descriptor is always released, and a failing close also
    // counts as a failed write.
    ok = close(fd) == 0 && ok;
    SecureWipe(text, static_cast<size_t>(length));
    if (!ok) {
        // Removes the half-written file, so a later run is not turned away by O_EXCL over a broken
        // key.
        unlink(path.c_str());
        error = "cannot write the file (" + ErrnoWords(saved) + ")";
    }
    return ok;
}

bool ReadGroupKeyFile(const std::string& path, uint8_t scalar[32], std::string& error) {
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(path, kInputFileLimit, bytes, error)) return false;
    // The memory BIO reads straight from `bytes`. Those bytes are therefore wiped only after the
    // PEM is parsed, but before any check below can return.
    Owned<BIO> file(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
    const Owned<EVP_PKEY> key(file ? PEM_read_bio_PrivateKey(file.get(), nullptr, nullptr, nullptr)
                                   : nullptr);
    SecureWipe(bytes.data(), bytes.size());
    // Room for the curve name. A longer name makes the get call fail, and the key is refused as if
    // it were on a wrong curve.
    char curve[32] = {};
    BIGNUM* d = nullptr;
    if (!key || !EVP_PKEY_is_a(key.get(), "EC") ||
        EVP_PKEY_get_utf8_string_param(key.get(), OSSL_PKEY_PARAM_GROUP_NAME, curve, sizeof(curve),
                                       nullptr) != 1 ||
        std::strcmp(curve, kCurveName) != 0 ||
        EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_PRIV_KEY, &d) != 1) {
        error = "not a P-256 private key in PEM form";
        return false;
    }
    const Owned<BIGNUM> owned(d);
    // Pads on the left with zeros, so a scalar whose top byte is zero (31 significant bytes) still
    // fills all 32. A value that needs more than 32 bytes returns -1 and is refused.
    if (BN_bn2binpad(d, scalar, 32) != 32) {
        error = "not a P-256 private key in PEM form";
        return false;
    }
    return true;
}

}  // namespace admin
