/*
 * Times the toolkit's PBKDF2-HMAC-SHA-256 against OpenSSL's PKCS5_PBKDF2_HMAC. Both use the same
 * password, the same 16-byte salt and 65536 iterations. The benchmark then checks that the two
 * 32-byte outputs match.
 */
#include <openssl/evp.h>

#include <algorithm>

#include "bench.h"
#include "crypto/hash.h"
#include "crypto/kdf.h"
#include "crypto/shared_context.h"

// PBKDF2-HMAC-SHA-256 with the work factor of the program's password records.
CV_BENCH("PBKDF2-HMAC-SHA-256, 65536 iterations, 32 bytes") {
    constexpr uint32_t kIterations = 65536;
    // sizeof includes the terminating null, so both calls pass sizeof(password) - 1 to hash only
    // the characters.
    const char password[] = "correct horse battery staple";
    const auto salt = bench::RandomBytes(16);
    uint8_t ours[32], theirs[32];
    const double oursSeconds = bench::SecondsPerCall([&] {
        bench::Check(TkDeriveKey(SharedToolkitContext(), kTkKdfPbkdf2, kTkHashSha256, kIterations,
                                 salt.data(), salt.size(), reinterpret_cast<const uint8_t*>(password),
                                 sizeof(password) - 1, ours, sizeof(ours)) == kTkOk,
                     "TkDeriveKey");
    });
    const double opensslSeconds = bench::SecondsPerCall([&] {
        bench::Check(
            PKCS5_PBKDF2_HMAC(password, sizeof(password) - 1, salt.data(), static_cast<int>(salt.size()),
                              kIterations, EVP_sha256(), sizeof(theirs), theirs) == 1,
            "PKCS5_PBKDF2_HMAC");
    });
    // The check is made after timing, on the output of the last call on each side.
    bench::Check(std::equal(ours, ours + 32, theirs), "PBKDF2 agreement");
    // A goal of 0.9 lets ours take about 1.11 times OpenSSL's time.
    bench::Report("PBKDF2-HMAC-SHA-256 65536 iterations", 0, oursSeconds, opensslSeconds, 0.9);
}
