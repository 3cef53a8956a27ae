// The portable container's payload: the chunk pass in memory beside OpenSSL's single-stream AES-256-CBC, and
// whole files end to end (into another file and in place) beside a plain copy doing the same file-system
// work, the physical limit of that work.

#include <filesystem>
#include <string>

#include "bench.h"
#include "bench_files.h"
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

}  // namespace

CV_BENCH("container payload pass encrypt 64 MiB") {
    BenchPass("container payload pass encrypt 64 MiB", false, 2.5);
}
CV_BENCH("container payload pass decrypt 64 MiB") {
    BenchPass("container payload pass decrypt 64 MiB", true, 1.0);
}

// Whole files into another file and in place, each timed in turn with the plain copy doing the same
// file-system work, in a memory-backed folder and in the temporary folder; outputs are removed (untimed)
// between rounds. In place, a file becomes its container beside it and back again, round after round, as does
// the reference.
CV_BENCH("container file encrypt/decrypt 256 MiB") {
    // Room for the most files there at once: inputs, outputs, copies and a conversion's temporary file.
    for (const auto& where : bench::FileFolders(9 * kFileBytes)) {
        bench::BenchFolder folder(where.path);
        const std::string plain = folder / "plain.bin", container = plain + ".xml",
                          decrypted = folder / "decrypted.bin", plainCopy = folder / "plain-copy.bin",
                          containerCopy = folder / "container-copy.bin", inPlace = folder / "in-place.bin",
                          moved = folder / "moved.bin";
        for (const auto& path : {plain, inPlace, moved}) bench::WriteRandomFile(path, kFileBytes);
        bench::TimeInTurn(where, kFileBytes, kFileRounds,
                          {{"container encrypt 256 MiB into a file (vs copy)",
                            [&] { bench::ContainerEncrypt(plain, container, false); },
                            [&] { bench::CopyFileFlushed(plain, plainCopy); }, bench::kWholeFileGoal},
                           {"container decrypt 256 MiB into a file (vs copy)",
                            [&] { bench::ContainerDecrypt(container, decrypted, false); },
                            [&] { bench::CopyFileFlushed(container, containerCopy); }, bench::kWholeFileGoal},
                           {"container encrypt 256 MiB in place (vs copy+wipe)",
                            [&] { bench::ContainerEncrypt(inPlace, inPlace + ".xml", true); },
                            [&] { bench::MoveByCopy(moved, moved + ".xml", true); }, bench::kWholeFileGoal},
                           {"container decrypt 256 MiB in place (vs copy+remove)",
                            [&] { bench::ContainerDecrypt(inPlace + ".xml", inPlace, true); },
                            [&] { bench::MoveByCopy(moved + ".xml", moved, false); }, bench::kWholeFileGoal}},
                          [&] {
                              for (const auto& path : {container, decrypted, plainCopy, containerCopy})
                                  std::filesystem::remove(path);
                          });
    }
}
