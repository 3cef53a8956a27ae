// AES-256 in CBC and in the sector modes, beside OpenSSL's AES-256-CBC on the same buffers.

#include <openssl/evp.h>

#include <memory>

#include "bench.h"
#include "crypto/cipher.h"
#include "crypto/shared_context.h"

namespace {

constexpr size_t kCbcBytes = size_t{1} << 20;   // 1 MiB
constexpr size_t kRunBytes = size_t{64} << 10;  // 128 sectors

// OpenSSL AES-256-CBC without padding, set up once; each call continues the stream, as our CBC object does.
class OpensslCbc {
  public:
    // The context is set up once, so each Run continues the chain from the previous output, just
    // as the TkCbc object below is initialized once and reused across timed calls.
    OpensslCbc(const std::vector<uint8_t>& key, const std::vector<uint8_t>& iv, bool encrypt)
        : context_(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free) {
        bench::Check(EVP_CipherInit_ex(context_.get(), EVP_aes_256_cbc(), nullptr, key.data(), iv.data(),
                                       encrypt ? 1 : 0) == 1,
                     "EVP_CipherInit_ex");
        // With padding off, no block is added or held back for padding.
        EVP_CIPHER_CTX_set_padding(context_.get(), 0);
    }

    void Run(const uint8_t* in, size_t length, uint8_t* out) {
        int written = 0;
        bench::Check(EVP_CipherUpdate(context_.get(), out, &written, in, static_cast<int>(length)) == 1,
                     "EVP_CipherUpdate");
    }

  private:
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context_;
};

// A context that forces the table path, for the figures of the portable code.
TkContext* PortableContext() {
    // Made once on the shared context's object manager and reused by every table figure.
    static TkContext* context = [] {
        TkContext* made = nullptr;
        bench::Check(TkNewContext(SharedToolkitContext()->objectMgr, &made) == kTkOk, "TkNewContext");
        // The flag is set after creation, before any cipher is made on this context.
        made->flags = kTkContextPortableOnly;
        return made;
    }();
    return context;
}

void BenchCbc(const char* name, TkContext* context, bool decrypt, double goal) {
    const auto key = bench::RandomBytes(32);
    const auto iv = bench::RandomBytes(16);
    const auto in = bench::RandomBytes(kCbcBytes);
    std::vector<uint8_t> out(kCbcBytes);
    TkCbc* cbc = nullptr;
    bench::Check(TkNewCbc(context, kTkCipherAes256, &cbc) == kTkOk, "TkNewCbc");
    TkCbcInit(cbc, key.data(), iv.data());
    // Both functions share one signature, so one timed lambda serves either direction.
    const auto run = decrypt ? TkCbcDecrypt : TkCbcEncrypt;
    const double ours = bench::SecondsPerCall(
        [&] { bench::Check(run(cbc, in.data(), kCbcBytes, out.data()) == kTkOk, "CBC run"); });
    // The direction is inverted because the OpenSSL class takes an encrypt flag where BenchCbc
    // takes a decrypt flag.
    OpensslCbc openssl(key, iv, !decrypt);
    const double theirs = bench::SecondsPerCall([&] { openssl.Run(in.data(), kCbcBytes, out.data()); });
    bench::Report(name, kCbcBytes, ours, theirs, goal);
    // Freed only after both sides are timed, through its object header.
    TkFreeObject(&cbc->header);
}

// A 64 KiB run of the sector cipher against OpenSSL's single-stream CBC over the same 64 KiB.
void BenchSector(const char* name, TkContext* context, uint32_t mode, bool decrypt, double goal) {
    const auto key = bench::RandomBytes(32);
    const auto ivBase = bench::RandomBytes(16);
    const auto in = bench::RandomBytes(kRunBytes);
    std::vector<uint8_t> out(kRunBytes);
    TkSectorCipher* sector = nullptr;
    bench::Check(TkNewSectorCipher(context, mode, &sector) == kTkOk, "TkNewSectorCipher");
    // The sector init takes the IV base before the key, unlike OpenSSL's key-then-IV order.
    bench::Check(TkSectorCipherInit(sector, ivBase.data(), key.data()) == kTkOk, "TkSectorCipherInit");
    const auto run = decrypt ? TkSectorDecrypt : TkSectorEncrypt;
    const double ours = bench::SecondsPerCall([&] {
        bench::Check(run(context, sector, in.data(), kRunBytes, out.data(), 0) == kTkOk, "sector run");
    });
    // OpenSSL runs one chain over the 64 KiB using the sector cipher's IV base as its IV.
    OpensslCbc openssl(key, ivBase, !decrypt);
    const double theirs = bench::SecondsPerCall([&] { openssl.Run(in.data(), kRunBytes, out.data()); });
    bench::Report(name, kRunBytes, ours, theirs, goal);
    TkFreeObject(&sector->header);
}

}  // namespace

CV_BENCH("cbc aes-256 encrypt 1 MiB") {
    // A goal of 0.9 lets ours take up to about 1.11 times OpenSSL's time, since the ratio is
    // OpenSSL's time over ours.
    BenchCbc("cbc aes-256 encrypt 1 MiB", SharedToolkitContext(), false, 0.9);
}
CV_BENCH("cbc aes-256 decrypt 1 MiB") {
    BenchCbc("cbc aes-256 decrypt 1 MiB", SharedToolkitContext(), true, 0.9);
}
CV_BENCH("sector mode 3 encrypt 64 KiB") {
    // A goal of 2.5 requires ours to run at least 2.5 times as fast as OpenSSL's single-stream
    // CBC.
    BenchSector("sector mode 3 encrypt 64 KiB", SharedToolkitContext(), kTkSectorModeCbcIv, false, 2.5);
}
CV_BENCH("sector mode 3 decrypt 64 KiB") {
    BenchSector("sector mode 3 decrypt 64 KiB", SharedToolkitContext(), kTkSectorModeCbcIv, true, 1.0);
}
// No goals below: the table path is the portable fallback, and mode 1 is not what the program writes.
CV_BENCH("sector mode 1 encrypt 64 KiB") {
    // A goal of 0.0 is met by any measured ratio, so these figures are reported only.
    BenchSector("sector mode 1 encrypt 64 KiB", SharedToolkitContext(), kTkSectorModeEme, false, 0.0);
}
CV_BENCH("table cbc aes-256 encrypt 1 MiB") {
    BenchCbc("table cbc aes-256 encrypt 1 MiB", PortableContext(), false, 0.0);
}
CV_BENCH("table cbc aes-256 decrypt 1 MiB") {
    BenchCbc("table cbc aes-256 decrypt 1 MiB", PortableContext(), true, 0.0);
}
CV_BENCH("table sector mode 3 encrypt 64 KiB") {
    BenchSector("table sector mode 3 encrypt 64 KiB", PortableContext(), kTkSectorModeCbcIv, false, 0.0);
}
