// A folder of many small files, as users keep documents: each file encrypted into another folder and
// decrypted back, beside a plain copy of the folder made durable once at its end (cp -r, then sync).

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bench.h"
#include "bench_files.h"
#include "container/encrypted_container.h"
#include "container/native_conversion.h"
#include "container/source_file.h"

namespace {

constexpr int kFileCount = 3000;
constexpr int kRounds = 3;

// 100 B to 16 KiB, spread evenly and the same in every run.
size_t SizeOf(int index) { return 100 + (static_cast<size_t>(index) * 2654435761u) % (16384 - 100); }

std::string Name(int index) { return "document-" + std::to_string(index) + ".txt"; }

void WriteSmallFile(const std::string& path, size_t bytes) {
    const auto content = bench::RandomBytes(bytes);
    const int out = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    bench::Check(out >= 0 && write(out, content.data(), bytes) == static_cast<ssize_t>(bytes), "write a small file");
    close(out);
}

// cp -r of the folder, then sync: the files copied without a flush each, the filesystem flushed once.
void CopyFolderThenSync(const std::string& from, const std::string& to) {
    std::filesystem::create_directory(to);
    std::vector<uint8_t> buffer(16384);
    for (int index = 0; index < kFileCount; ++index) {
        const int in = open((from + "/" + Name(index)).c_str(), O_RDONLY);
        const int out = open((to + "/" + Name(index)).c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
        bench::Check(in >= 0 && out >= 0, "open for copy");
        for (ssize_t n; (n = read(in, buffer.data(), buffer.size())) > 0;)
            bench::Check(write(out, buffer.data(), static_cast<size_t>(n)) == n, "copy write");
        close(in);
        close(out);
    }
    const int folder = open(to.c_str(), O_RDONLY | O_DIRECTORY);
    bench::Check(folder >= 0 && syncfs(folder) == 0, "sync");
    close(folder);
}

FileObject Source(const std::string& path) {
    FileObject file;
    bench::Check(OpenSourceFile(file, path, SourceAccess::kRead) == kTkOk, "open the source");
    return file;
}

// Runs `step(index, fromFolder, toFolder)` for every file into a fresh `to`.
template <typename Step>
void EachFile(const std::string& from, const std::string& to, Step&& step) {
    std::filesystem::create_directory(to);
    for (int index = 0; index < kFileCount; ++index) step(index, from, to);
}

}  // namespace

// Reference: the plain copy of the same folder in the same run, timed in turn with the formats in each round;
// outputs are removed (untimed) between rounds.
CV_BENCH("folder of 3000 small files") {
    bench::BenchFolder root;
    const std::string plain = root / "plain", copy = root / "copy", native = root / "native",
                      nativeBack = root / "native-back", containers = root / "containers",
                      containersBack = root / "containers-back";
    std::filesystem::create_directory(plain);
    size_t total = 0;
    for (int index = 0; index < kFileCount; ++index) {
        WriteSmallFile(plain + "/" + Name(index), SizeOf(index));
        total += SizeOf(index);
    }
    const auto key = bench::RandomBytes(32);
    const std::vector<uint8_t> document = bench::RecordsDocument();

    const auto encryptNative = [&](int index, const std::string& from, const std::string& to) {
        bench::Check(EncryptNativeFile(Source(from + "/" + Name(index)), key.data(), document,
                                       to + "/" + Name(index)) == kTkOk,
                     "encrypt a small file");
    };
    const auto decryptNative = [&](int index, const std::string& from, const std::string& to) {
        bench::Check(DecryptNativeFile(Source(from + "/" + Name(index)), key.data(), to + "/" + Name(index)) == kTkOk,
                     "decrypt a small file");
    };
    const auto encryptContainer = [&](int index, const std::string& from, const std::string& to) {
        EncryptedContainer* container = nullptr;
        bench::Check(NewEncryptedContainer(&container) == kTkOk &&
                         CreateContainer(*container, from + "/" + Name(index)) == kTkOk &&
                         AddPasswordSlot(*container, u"bench") == kTkOk &&
                         EncryptPayload(*container, {to + "/" + Name(index) + ".xml", true}) == kTkOk,
                     "encrypt a small file into a container");
        ReleaseContainer(container);
    };
    const auto decryptContainer = [&](int index, const std::string& from, const std::string& to) {
        EncryptedContainer* container = nullptr;
        bench::Check(NewEncryptedContainer(&container) == kTkOk &&
                         OpenContainerHeader(*container, from + "/" + Name(index) + ".xml", true) == kTkOk &&
                         TryPassword(*container, u"bench", 0) == kTkOk &&
                         DecryptPayload(*container, {to + "/" + Name(index), true}) == kTkOk,
                     "decrypt a small container");
        ReleaseContainer(container);
    };

    double copySeconds = 1e30, nativeEncrypt = 1e30, nativeDecrypt = 1e30, containerEncrypt = 1e30,
           containerDecrypt = 1e30;
    for (int round = 0; round < kRounds; ++round) {
        copySeconds = std::min(copySeconds, bench::Seconds([&] { CopyFolderThenSync(plain, copy); }));
        nativeEncrypt = std::min(nativeEncrypt, bench::Seconds([&] { EachFile(plain, native, encryptNative); }));
        nativeDecrypt =
            std::min(nativeDecrypt, bench::Seconds([&] { EachFile(native, nativeBack, decryptNative); }));
        containerEncrypt =
            std::min(containerEncrypt, bench::Seconds([&] { EachFile(plain, containers, encryptContainer); }));
        containerDecrypt = std::min(
            containerDecrypt, bench::Seconds([&] { EachFile(containers, containersBack, decryptContainer); }));
        for (const auto& folder : {copy, native, nativeBack, containers, containersBack})
            std::filesystem::remove_all(folder);
    }
    bench::Report("native encrypt 3000 small files (vs cp -r + sync)", total, nativeEncrypt, copySeconds, 0.5);
    bench::Report("native decrypt 3000 small files (vs cp -r + sync)", total, nativeDecrypt, copySeconds, 0.5);
    bench::Report("container encrypt 3000 small files (vs cp -r + sync)", total, containerEncrypt, copySeconds,
                  0.5);
    bench::Report("container decrypt 3000 small files (vs cp -r + sync)", total, containerDecrypt, copySeconds,
                  0.5);
}
