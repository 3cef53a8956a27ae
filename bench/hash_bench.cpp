// Digest throughput over 1 MiB: a hash object (create, update, final, destroy) against OpenSSL's EVP_Digest
// on the same buffer.

#include <openssl/evp.h>

#include <algorithm>

#include "bench.h"
#include "crypto/hash.h"
#include "crypto/shared_context.h"

namespace {

// 1 << 20 = 1,048,576 bytes, so the reported throughput is in MiB/s.
constexpr size_t kMessageSize = 1 << 20;

// Each timed call covers the hash object's whole life (create, one update, final, free), not only
// the hashing.
void CompareDigest(const char* name, uint32_t id, const EVP_MD* md) {
    const std::vector<uint8_t> message = bench::RandomBytes(kMessageSize);
    uint8_t ours[kTkMaxDigestSize];
    uint8_t theirs[EVP_MAX_MD_SIZE];
    const double oursSeconds = bench::SecondsPerCall([&] {
        TkHash* hash = nullptr;
        bench::Check(TkNewHash(SharedToolkitContext(), id, &hash) == kTkOk, "TkNewHash");
        bench::Check(TkHashUpdate(hash, message.data(), message.size()) == kTkOk, "TkHashUpdate");
        bench::Check(TkHashFinal(hash, ours) == kTkOk, "TkHashFinal");
        TkFreeObject(&hash->header);
    });
    const double opensslSeconds = bench::SecondsPerCall([&] {
        bench::Check(EVP_Digest(message.data(), message.size(), theirs, nullptr, md, nullptr) == 1,
                     "EVP_Digest");
    });
    // The output is checked after timing, on the last digests. Only the digest's own length is
    // compared: 32 bytes for SHA-256, 20 for SHA-1.
    bench::Check(std::equal(ours, ours + EVP_MD_get_size(md), theirs), "digests agree");
    // A goal of 0.8 lets ours take up to 1.25 times OpenSSL's time.
    bench::Report(name, kMessageSize, oursSeconds, opensslSeconds, 0.8);
}

}  // namespace

CV_BENCH("SHA-256 1 MiB") {
    CompareDigest("SHA-256 1 MiB", kTkHashSha256, EVP_sha256());
}

CV_BENCH("SHA-1 1 MiB") {
    CompareDigest("SHA-1 1 MiB", kTkHashSha1, EVP_sha1());
}
