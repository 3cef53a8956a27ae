// The portable container's payload: the chunk pass in memory beside OpenSSL's single-stream AES-256-CBC, and
// whole files end to end beside a plain copy of the same file, the physical limit of that work.

#include <filesystem>
#include <string>

#include "bench.h"
#include "bench_files.h"
#include "container/encrypted_container.h"
#include "container/payload_cipher.h"

namespace {

constexpr size_t kPassBytes = size_t{64} << 20;
constexpr size_t kFileBytes = size_t{256} << 20;
constexpr size_t kBlock = bench::kFileBlock;
constexpr size_t kChunk = 512;
constexpr int kFileRounds = 5;

// The payload pass as the engine runs it: 1 MiB at a time, every 512-byte chunk its own chain.
void PayloadPass(PayloadCipher& cipher, uint8_t* data, bool decrypt) {
    for (size_t offset = 0; offset < kPassBytes; offset += kBlock) {
        const auto status = decrypt ? cipher.Decrypt(data + offset, kBlock, offset / kChunk, kChunk)
                                    : cipher.Encrypt(data + offset, kBlock, offset / kChunk, kChunk);
        bench::Check(status == kTkOk, "payload pass");
    }
}

void BenchPass(const char* name, bool decrypt, double goal) {
    const auto key = bench::RandomBytes(32);
    auto data = bench::RandomBytes(kPassBytes);
    std::vector<uint8_t> out(kPassBytes);
    PayloadCipher cipher(key.data(), key.size());
    bench::Check(cipher.status() == kTkOk, "PayloadCipher");
    const double ours = bench::SecondsPerCall([&] { PayloadPass(cipher, data.data(), decrypt); });
    const double theirs = bench::SecondsPerCall(
        [&] { bench::OpensslCbcPass(key, data.data(), out.data(), kPassBytes, decrypt); });
    bench::Report(name, kPassBytes, ours, theirs, goal);
}

struct FileBench {
    bench::BenchFolder folder;
    std::string plain = folder / "plain.bin";
    std::string container = plain + ".xml";
    std::string decrypted = folder / "decrypted.bin";
    std::string copy = folder / "copy.bin";

    FileBench() { bench::WriteRandomFile(plain, kFileBytes); }

    void Encrypt() const {
        EncryptedContainer* container = nullptr;
        bench::Check(NewEncryptedContainer(&container) == kTkOk, "NewEncryptedContainer");
        bench::Check(CreateContainer(*container, plain) == kTkOk &&
                         AddPasswordSlot(*container, u"bench") == kTkOk &&
                         EncryptPayload(*container, {this->container, true}) == kTkOk,
                     "encrypt file");
        ReleaseContainer(container);
    }
    void Decrypt() const {
        EncryptedContainer* container = nullptr;
        bench::Check(NewEncryptedContainer(&container) == kTkOk, "NewEncryptedContainer");
        bench::Check(OpenContainerHeader(*container, this->container, true) == kTkOk &&
                         TryPassword(*container, u"bench", 0) == kTkOk &&
                         DecryptPayload(*container, {decrypted, true}) == kTkOk,
                     "decrypt file");
        ReleaseContainer(container);
    }
};

}  // namespace

CV_BENCH("container payload pass encrypt 64 MiB") {
    BenchPass("container payload pass encrypt 64 MiB", false, 2.5);
}
CV_BENCH("container payload pass decrypt 64 MiB") {
    BenchPass("container payload pass decrypt 64 MiB", true, 1.0);
}

// Reference: a plain copy of the same 256 MiB file in the same folder, with a warm cache, in the same run.
// The three are timed in turn in each round, so that they meet the same load, and every output is removed
// (untimed) before the next round: freeing a replaced file's blocks is not part of writing one.
CV_BENCH("container file encrypt/decrypt 256 MiB") {
    FileBench files;
    bench::CopyFileFlushed(files.plain, files.copy);  // warms the cache
    std::filesystem::remove(files.copy);
    double copy = 1e30, encrypt = 1e30, decrypt = 1e30;
    for (int round = 0; round < kFileRounds; ++round) {
        copy = std::min(copy, bench::Seconds([&] { bench::CopyFileFlushed(files.plain, files.copy); }));
        encrypt = std::min(encrypt, bench::Seconds([&] { files.Encrypt(); }));
        decrypt = std::min(decrypt, bench::Seconds([&] { files.Decrypt(); }));
        for (const auto* path : {&files.copy, &files.container, &files.decrypted})
            std::filesystem::remove(*path);
    }
    bench::Report("container file encrypt 256 MiB (vs copy)", kFileBytes, encrypt, copy, 0.8);
    bench::Report("container file decrypt 256 MiB (vs copy)", kFileBytes, decrypt, copy, 0.8);
}
