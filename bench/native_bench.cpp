// The native format: the sector pass in memory beside OpenSSL's single-stream AES-256-CBC, and whole files
// end to end (into another file and in place) beside a plain copy of the same file.

#include <filesystem>
#include <string>

#include "bench.h"
#include "bench_files.h"
#include "container/native_conversion.h"
#include "container/source_file.h"
#include "crypto/cipher.h"
#include "crypto/shared_context.h"

namespace {

constexpr size_t kPassBytes = size_t{64} << 20;
constexpr size_t kFileBytes = size_t{256} << 20;
constexpr int kFileRounds = 5;

// The sector pass as the codec runs it: 1 MiB of sectors per call.
void SectorPass(TkSectorCipher* sector, uint8_t* data, bool decrypt) {
    for (size_t offset = 0; offset < kPassBytes; offset += bench::kFileBlock) {
        const auto run = decrypt ? TkSectorDecrypt : TkSectorEncrypt;
        bench::Check(run(SharedToolkitContext(), sector, data + offset, bench::kFileBlock, data + offset,
                         offset) == kTkOk,
                     "sector pass");
    }
}

// A conversion's source, opened as the application opens it.
FileObject Source(const std::string& path, SourceAccess access = SourceAccess::kRead) {
    FileObject file;
    bench::Check(OpenSourceFile(file, path, access) == kTkOk, "open the source");
    return file;
}

void BenchPass(const char* name, bool decrypt, double goal) {
    const auto key = bench::RandomBytes(32);
    const auto ivBase = bench::RandomBytes(16);
    auto data = bench::RandomBytes(kPassBytes);
    std::vector<uint8_t> out(kPassBytes);
    TkSectorCipher* sector = nullptr;
    bench::Check(TkNewSectorCipher(SharedToolkitContext(), kTkSectorModeCbcIv, &sector) == kTkOk &&
                     TkSectorCipherInit(sector, ivBase.data(), key.data()) == kTkOk,
                 "sector cipher");
    const double ours = bench::SecondsPerCall([&] { SectorPass(sector, data.data(), decrypt); });
    const double theirs = bench::SecondsPerCall(
        [&] { bench::OpensslCbcPass(key, data.data(), out.data(), kPassBytes, decrypt); });
    TkFreeObject(&sector->header);
    bench::Report(name, kPassBytes, ours, theirs, goal);
}

}  // namespace

CV_BENCH("native sector pass encrypt 64 MiB") {
    BenchPass("native sector pass encrypt 64 MiB", false, 2.5);
}
CV_BENCH("native sector pass decrypt 64 MiB") {
    BenchPass("native sector pass decrypt 64 MiB", true, 1.0);
}

// Reference: a plain flushed copy of the same 256 MiB file in the same folder, warm cache, timed in turn with
// the conversions in every round; outputs are removed (untimed) between rounds.
CV_BENCH("native file encrypt/decrypt 256 MiB") {
    bench::BenchFolder folder;
    const std::string plain = folder / "plain.bin", native = folder / "native.bin",
                      decrypted = folder / "decrypted.bin", copy = folder / "copy.bin",
                      inPlace = folder / "in-place.bin", replacement = folder / "replacement.bin";
    bench::WriteRandomFile(plain, kFileBytes);
    bench::WriteRandomFile(inPlace, kFileBytes);
    const auto key = bench::RandomBytes(32);
    const std::vector<uint8_t> document = bench::RecordsDocument();
    bench::CopyFileFlushed(plain, copy);  // warms the cache
    std::filesystem::remove(copy);
    double copySeconds = 1e30, replaceSeconds = 1e30, encrypt = 1e30, decrypt = 1e30, encryptInPlace = 1e30,
           decryptInPlace = 1e30;
    for (int round = 0; round < kFileRounds; ++round) {
        copySeconds = std::min(copySeconds, bench::Seconds([&] { bench::CopyFileFlushed(plain, copy); }));
        // A copy that replaces its original frees the original's blocks, as every conversion in place does.
        replaceSeconds = std::min(replaceSeconds, bench::Seconds([&] {
                                      bench::CopyFileFlushed(inPlace, replacement);
                                      std::filesystem::rename(replacement, inPlace);
                                  }));
        encrypt = std::min(encrypt, bench::Seconds([&] {
                               bench::Check(EncryptNativeFile(Source(plain), key.data(), document, native) == kTkOk,
                                            "encrypt into a file");
                           }));
        decrypt = std::min(decrypt, bench::Seconds([&] {
                               bench::Check(DecryptNativeFile(Source(native), key.data(), decrypted) == kTkOk,
                                            "decrypt into a file");
                           }));
        encryptInPlace =
            std::min(encryptInPlace, bench::Seconds([&] {
                         bench::Check(EncryptNativeFile(Source(inPlace, SourceAccess::kRewrite), key.data(), document, {}) == kTkOk,
                                      "encrypt in place");
                     }));
        decryptInPlace = std::min(decryptInPlace, bench::Seconds([&] {
                                      bench::Check(DecryptNativeFile(Source(inPlace, SourceAccess::kConvert), key.data(), {}) == kTkOk,
                                                   "decrypt in place");
                                  }));
        for (const auto& path : {copy, native, decrypted}) std::filesystem::remove(path);
    }
    bench::Report("native file encrypt 256 MiB (vs copy)", kFileBytes, encrypt, copySeconds, 0.8);
    bench::Report("native file decrypt 256 MiB (vs copy)", kFileBytes, decrypt, copySeconds, 0.8);
    bench::Report("native encrypt in place 256 MiB (vs copy)", kFileBytes, encryptInPlace, copySeconds, 0.8);
    bench::Report("native decrypt in place 256 MiB (vs copy)", kFileBytes, decryptInPlace, copySeconds, 0.8);
    bench::Report("native encrypt in place (vs replacing copy)", kFileBytes, encryptInPlace, replaceSeconds,
                  0.8);
    bench::Report("native decrypt in place (vs replacing copy)", kFileBytes, decryptInPlace, replaceSeconds,
                  0.8);
}
