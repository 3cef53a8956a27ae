// The native format: the sector pass in memory beside OpenSSL's single-stream AES-256-CBC, and whole files
// end to end (into another file and in place) beside a plain copy of the same file.

#include <filesystem>
#include <string>

#include "bench.h"
#include "bench_files.h"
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

// Whole files into another file and in place, each timed in turn with the plain copy doing the same
// file-system work, in a memory-backed folder and in the temporary folder; outputs are removed (untimed)
// between rounds. The files converted in place go back and forth between the formats, round after round.
CV_BENCH("native file encrypt/decrypt 256 MiB") {
    // Room for the most files there at once: inputs, outputs, copies and a conversion's temporary file.
    for (const auto& where : bench::FileFolders(9 * kFileBytes)) {
        bench::BenchFolder folder(where.path);
        const std::string plain = folder / "plain.bin", native = folder / "native.bin",
                          decrypted = folder / "decrypted.bin", plainCopy = folder / "plain-copy.bin",
                          nativeCopy = folder / "native-copy.bin", inPlace = folder / "in-place.bin",
                          replaced = folder / "replaced.bin";
        for (const auto& path : {plain, inPlace, replaced}) bench::WriteRandomFile(path, kFileBytes);
        bench::TimeInTurn(
            where, kFileBytes, kFileRounds,
            {{"native encrypt 256 MiB into a file (vs copy)", [&] { bench::NativeEncrypt(plain, native); },
              [&] { bench::CopyFileFlushed(plain, plainCopy); }, bench::kWholeFileGoal},
             {"native decrypt 256 MiB into a file (vs copy)",
              [&] { bench::NativeDecrypt(native, decrypted); },
              [&] { bench::CopyFileFlushed(native, nativeCopy); }, bench::kWholeFileGoal},
             {"native encrypt 256 MiB in place (vs replace+wipe)", [&] { bench::NativeEncrypt(inPlace, {}); },
              [&] { bench::ReplaceWithCopy(replaced, true); }, bench::kWholeFileGoal},
             {"native decrypt 256 MiB in place (vs replace)", [&] { bench::NativeDecrypt(inPlace, {}); },
              [&] { bench::ReplaceWithCopy(replaced, false); }, bench::kWholeFileGoal}},
            [&] {
                for (const auto& path : {native, decrypted, plainCopy, nativeCopy})
                    std::filesystem::remove(path);
            });
    }
}
