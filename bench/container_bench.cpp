// The portable container's payload: the chunk pass in memory beside OpenSSL's single-stream AES-256-CBC, and
// whole files end to end beside a plain copy of the same file, the physical limit of that work.

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "bench.h"
#include "container/encrypted_container.h"
#include "container/payload_cipher.h"

namespace {

constexpr size_t kPassBytes = size_t{64} << 20;
constexpr size_t kFileBytes = size_t{256} << 20;
constexpr size_t kBlock = size_t{1} << 20;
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

void OpensslCbcPass(const std::vector<uint8_t>& key, const uint8_t* in, uint8_t* out, bool decrypt) {
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(),
                                                                            EVP_CIPHER_CTX_free);
    const uint8_t iv[16] = {};
    bench::Check(
        EVP_CipherInit_ex(context.get(), EVP_aes_256_cbc(), nullptr, key.data(), iv, decrypt ? 0 : 1) == 1,
        "EVP_CipherInit_ex");
    EVP_CIPHER_CTX_set_padding(context.get(), 0);
    int written = 0;
    bench::Check(EVP_CipherUpdate(context.get(), out, &written, in, static_cast<int>(kPassBytes)) == 1,
                 "EVP_CipherUpdate");
}

void BenchPass(const char* name, bool decrypt, double goal) {
    const auto key = bench::RandomBytes(32);
    auto data = bench::RandomBytes(kPassBytes);
    std::vector<uint8_t> out(kPassBytes);
    PayloadCipher cipher(key.data(), key.size());
    bench::Check(cipher.status() == kTkOk, "PayloadCipher");
    const double ours = bench::SecondsPerCall([&] { PayloadPass(cipher, data.data(), decrypt); });
    const double theirs =
        bench::SecondsPerCall([&] { OpensslCbcPass(key, data.data(), out.data(), decrypt); });
    bench::Report(name, kPassBytes, ours, theirs, goal);
}

// Wall time of one call of `work`.
template <typename Work>
double Seconds(Work&& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A plain copy in 1 MiB blocks to a new file, flushed to the device as the container writer flushes its own.
void CopyFile(const std::string& from, const std::string& to) {
    const int in = open(from.c_str(), O_RDONLY);
    const int out = open(to.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
    bench::Check(in >= 0 && out >= 0, "open for copy");
    std::vector<uint8_t> buffer(kBlock);
    for (ssize_t n; (n = read(in, buffer.data(), buffer.size())) > 0;) {
        bench::Check(write(out, buffer.data(), static_cast<size_t>(n)) == n, "copy write");
    }
    bench::Check(fsync(out) == 0, "fsync");
    close(in);
    close(out);
}

struct FileBench {
    std::filesystem::path folder;
    std::string plain, container, decrypted, copy;

    FileBench() {
        std::string pattern = (std::filesystem::temp_directory_path() / "cv-bench-XXXXXX").string();
        bench::Check(mkdtemp(pattern.data()) != nullptr, "mkdtemp");
        folder = pattern;
        plain = (folder / "plain.bin").string();
        container = plain + ".xml";
        decrypted = (folder / "decrypted.bin").string();
        copy = (folder / "copy.bin").string();
        const auto bytes = bench::RandomBytes(kBlock);
        const int out = open(plain.c_str(), O_CREAT | O_WRONLY, 0600);
        for (size_t done = 0; done < kFileBytes; done += kBlock) {
            bench::Check(write(out, bytes.data(), kBlock) == static_cast<ssize_t>(kBlock), "write test file");
        }
        close(out);
    }
    ~FileBench() { std::filesystem::remove_all(folder); }

    void Encrypt() const {
        EncryptedContainer* container = nullptr;
        bench::Check(NewEncryptedContainer(&container) == kTkOk, "NewEncryptedContainer");
        bench::Check(CreateContainer(*container, plain) == kTkOk &&
                         AddPasswordSlot(*container, u"bench") == kTkOk &&
                         EncryptPayload(*container, this->container) == kTkOk,
                     "encrypt file");
        ReleaseContainer(container);
    }
    void Decrypt() const {
        EncryptedContainer* container = nullptr;
        bench::Check(NewEncryptedContainer(&container) == kTkOk, "NewEncryptedContainer");
        bench::Check(OpenContainerHeader(*container, this->container, true) == kTkOk &&
                         TryPassword(*container, u"bench", 0) == kTkOk &&
                         DecryptPayload(*container, decrypted) == kTkOk,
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
    CopyFile(files.plain, files.copy);  // warms the cache
    std::filesystem::remove(files.copy);
    double copy = 1e30, encrypt = 1e30, decrypt = 1e30;
    for (int round = 0; round < kFileRounds; ++round) {
        copy = std::min(copy, Seconds([&] { CopyFile(files.plain, files.copy); }));
        encrypt = std::min(encrypt, Seconds([&] { files.Encrypt(); }));
        decrypt = std::min(decrypt, Seconds([&] { files.Decrypt(); }));
        for (const auto* path : {&files.copy, &files.container, &files.decrypted})
            std::filesystem::remove(*path);
    }
    bench::Report("container file encrypt 256 MiB (vs copy)", kFileBytes, encrypt, copy, 0.8);
    bench::Report("container file decrypt 256 MiB (vs copy)", kFileBytes, decrypt, copy, 0.8);
}
