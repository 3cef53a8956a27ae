#pragma once

// Shared by the cipher tests: a context per AES implementation, owners for toolkit objects, and OpenSSL as
// the independent oracle.

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "crypto/cipher.h"
#include "crypto/inner.h"
#include "crypto/shared_context.h"

// The two AES implementations. Objects reach the table one through a context whose flags force portable code,
// and the AES-NI one through an ordinary context on a processor that has the instructions.
enum class AesPath { kTable, kAesNi };

inline std::vector<AesPath> AvailableAesPaths() {
    std::vector<AesPath> paths{AesPath::kTable};
    if (tk::CpuHasAesNi()) paths.push_back(AesPath::kAesNi);
    return paths;
}

inline std::string AesPathName(const testing::TestParamInfo<AesPath>& info) {
    return info.param == AesPath::kTable ? "Table" : "AesNi";
}

// The descriptor name objects of `id` carry on `path`.
inline std::string AesName(AesPath path, uint32_t id) {
    const std::string bits = id == kTkCipherAes128 ? "128" : id == kTkCipherAes192 ? "192" : "256";
    return (path == AesPath::kTable ? "AES" : "AESNI") + bits;
}

// A context of its own over the shared context's memory manager, freed at the end of the test.
class TestContext {
  public:
    explicit TestContext(uint32_t flags = 0) {
        EXPECT_EQ(TkNewContext(SharedToolkitContext()->objectMgr, &context_), kTkOk);
        context_->flags = flags;
    }
    explicit TestContext(AesPath path) : TestContext(path == AesPath::kTable ? kTkContextPortableOnly : 0) {}
    ~TestContext() { TkFreeContext(context_); }
    TestContext(const TestContext&) = delete;
    TestContext& operator=(const TestContext&) = delete;

    TkContext* get() const { return context_; }

  private:
    TkContext* context_ = nullptr;
};

// Owns a toolkit object (any record whose first member is the object header) and destroys it through its
// header.
struct TkObjectDeleter {
    void operator()(void* object) const {
        EXPECT_EQ(TkFreeObject(static_cast<TkObjectHeader*>(object)), kTkOk);
    }
};
template <typename T>
using Owned = std::unique_ptr<T, TkObjectDeleter>;

using Bytes = std::vector<uint8_t>;

inline Bytes RandomBytes(std::mt19937_64& random, size_t length) {
    Bytes bytes(length);
    for (auto& b : bytes) b = static_cast<uint8_t>(random());
    return bytes;
}

inline const EVP_CIPHER* EvpAesCbc(size_t keySize) {
    return keySize == 16 ? EVP_aes_128_cbc() : keySize == 24 ? EVP_aes_192_cbc() : EVP_aes_256_cbc();
}
inline const EVP_CIPHER* EvpAesEcb(size_t keySize) {
    return keySize == 16 ? EVP_aes_128_ecb() : keySize == 24 ? EVP_aes_192_ecb() : EVP_aes_256_ecb();
}

// One unpadded OpenSSL operation over whole blocks.
inline Bytes Openssl(const EVP_CIPHER* cipher, const Bytes& key, const uint8_t* iv, const Bytes& in,
                     bool encrypt) {
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                        EVP_CIPHER_CTX_free);
    Bytes out(in.size() + 16);
    int length = 0;
    int last = 0;
    EXPECT_EQ(EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key.data(), iv, encrypt ? 1 : 0), 1);
    EXPECT_EQ(EVP_CIPHER_CTX_set_padding(ctx.get(), 0), 1);
    EXPECT_EQ(EVP_CipherUpdate(ctx.get(), out.data(), &length, in.data(), static_cast<int>(in.size())), 1);
    EXPECT_EQ(EVP_CipherFinal_ex(ctx.get(), out.data() + length, &last), 1);
    out.resize(static_cast<size_t>(length + last));
    return out;
}
