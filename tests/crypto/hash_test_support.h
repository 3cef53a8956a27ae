#pragma once

// Helpers for the digest and HMAC tests: owners for toolkit objects, the matching OpenSSL digests, and the
// shared toolkit context.

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "crypto/hash.h"
#include "crypto/shared_context.h"

// Releases a toolkit object through its header when the owner goes out of scope.
struct TkObjectDeleter {
    template <typename Object>
    void operator()(Object* object) const {
        EXPECT_EQ(TkFreeObject(&object->header), kTkOk);
    }
};
template <typename Object>
using TkOwned = std::unique_ptr<Object, TkObjectDeleter>;

// The SHA digests every test runs over.
inline constexpr uint32_t kShaIds[] = {kTkHashSha1, kTkHashSha224, kTkHashSha256, kTkHashSha384,
                                       kTkHashSha512};

inline const EVP_MD* OpenSslDigest(uint32_t id) {
    switch (id) {
        case kTkHashSha1:
            return EVP_sha1();
        case kTkHashSha224:
            return EVP_sha224();
        case kTkHashSha256:
            return EVP_sha256();
        case kTkHashSha384:
            return EVP_sha384();
        case kTkHashSha512:
            return EVP_sha512();
        default:
            return nullptr;
    }
}

// The registry id of a name as the vector files write it ("SHA256").
inline uint32_t HashIdByName(const std::string& name) {
    for (uint32_t id : kShaIds) {
        if (name == TkFindHash(id)->name) return id;
    }
    ADD_FAILURE() << "no digest named " << name;
    return 0;
}

inline std::vector<uint8_t> OpenSslDigestOf(uint32_t id, const std::vector<uint8_t>& message) {
    std::vector<uint8_t> digest(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    EXPECT_EQ(EVP_Digest(message.data(), message.size(), digest.data(), &length, OpenSslDigest(id), nullptr),
              1);
    digest.resize(length);
    return digest;
}

inline std::vector<uint8_t> RandomBytes(std::mt19937& random, size_t length) {
    std::vector<uint8_t> bytes(length);
    for (auto& b : bytes) b = static_cast<uint8_t>(random());
    return bytes;
}

// Cuts [0, length) at up to three random points, in order, so updates cross block boundaries anywhere.
inline std::vector<size_t> RandomCuts(std::mt19937& random, size_t length) {
    std::vector<size_t> cuts{0};
    for (int i = 0; i < 3; ++i) cuts.push_back(std::uniform_int_distribution<size_t>(0, length)(random));
    cuts.push_back(length);
    std::sort(cuts.begin(), cuts.end());
    return cuts;
}
