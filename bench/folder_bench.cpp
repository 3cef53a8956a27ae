// A folder of many small files, as users keep documents: encrypted and decrypted, into another folder and in
// place, as the front ends walk a folder (every output in the walk's batch), beside a plain copy of the
// folder made durable once at its end (cp -r, then sync).

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench.h"
#include "bench_files.h"
#include "container/output_batch.h"

namespace {

constexpr int kFileCount = 3000;
constexpr int kRounds = 3;
constexpr double kFolderGoal = 0.5;

// 100 B to 16 KiB, spread evenly and the same in every run.
size_t SizeOf(int index) {
    return 100 + (static_cast<size_t>(index) * 2654435761u) % (16384 - 100);
}

std::string Name(int index) {
    return "document-" + std::to_string(index) + ".txt";
}

void WriteSmallFile(const std::string& path, size_t bytes) {
    const auto content = bench::RandomBytes(bytes);
    const int out = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    bench::Check(out >= 0 && write(out, content.data(), bytes) == static_cast<ssize_t>(bytes),
                 "write a small file");
    close(out);
}

// Makes the file system of `folder` durable.
void SyncFolder(const std::string& folder) {
    const int descriptor = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    bench::Check(descriptor >= 0 && syncfs(descriptor) == 0, "sync");
    close(descriptor);
}

// cp -r of the folder, then sync: the files copied without a flush each, the file system flushed once.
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
    SyncFolder(to);
}

// One walk over the folder's files, as a front end runs it: `convert(index, batch)` for each file, the ends
// told as the walk goes, everything placed at the end.
using Convert = std::function<void(int index, OutputBatch& batch)>;

void Walk(const Convert& convert) {
    OutputBatch batch;
    for (int index = 0; index < kFileCount; ++index) {
        convert(index, batch);
        batch.Deliver();
    }
    batch.Flush();
}

// The walks of one format: into another folder and back, then in place and back.
struct FormatWalks {
    const char* name;
    Convert encryptInto, decryptInto, encryptInPlace, decryptInPlace;
};

struct Times {
    double encryptInto = 1e30, decryptInto = 1e30, encryptInPlace = 1e30, decryptInPlace = 1e30;
};

void BenchFolderIn(const bench::FileFolder& where) {
    bench::BenchFolder root(where.path);
    const std::string plain = root / "plain", copy = root / "copy", encrypted = root / "encrypted",
                      decrypted = root / "decrypted", inPlace = root / "in-place";
    std::filesystem::create_directory(plain);
    size_t total = 0;
    for (int index = 0; index < kFileCount; ++index) {
        WriteSmallFile(plain + "/" + Name(index), SizeOf(index));
        total += SizeOf(index);
    }
    const auto at = [](const std::string& folder, int index, const char* suffix = "") {
        return folder + "/" + Name(index) + suffix;
    };
    const FormatWalks formats[] = {
        {"native",
         [&](int i, OutputBatch& batch) { bench::NativeEncrypt(at(plain, i), at(encrypted, i), &batch); },
         [&](int i, OutputBatch& batch) { bench::NativeDecrypt(at(encrypted, i), at(decrypted, i), &batch); },
         [&](int i, OutputBatch& batch) { bench::NativeEncrypt(at(inPlace, i), "", &batch); },
         [&](int i, OutputBatch& batch) { bench::NativeDecrypt(at(inPlace, i), "", &batch); }},
        {"container",
         [&](int i, OutputBatch& batch) {
             bench::ContainerEncrypt(at(plain, i), at(encrypted, i, ".xml"), false, &batch);
         },
         [&](int i, OutputBatch& batch) {
             bench::ContainerDecrypt(at(encrypted, i, ".xml"), at(decrypted, i), false, &batch);
         },
         [&](int i, OutputBatch& batch) {
             bench::ContainerEncrypt(at(inPlace, i), at(inPlace, i, ".xml"), true, &batch);
         },
         [&](int i, OutputBatch& batch) {
             bench::ContainerDecrypt(at(inPlace, i, ".xml"), at(inPlace, i), true, &batch);
         }},
    };
    double copySeconds = 1e30;
    Times times[2];
    // Each walk starts from a synced file system, as the copy does.
    const auto timed = [&](double& best, const std::function<void()>& work) {
        SyncFolder(root / "");
        best = std::min(best, bench::Seconds(work));
    };
    for (int round = 0; round < kRounds; ++round) {
        timed(copySeconds, [&] { CopyFolderThenSync(plain, copy); });
        std::filesystem::remove_all(copy);
        for (size_t f = 0; f < std::size(formats); ++f) {
            const FormatWalks& walks = formats[f];
            for (const auto& folder : {encrypted, decrypted}) std::filesystem::create_directory(folder);
            timed(times[f].encryptInto, [&] { Walk(walks.encryptInto); });
            timed(times[f].decryptInto, [&] { Walk(walks.decryptInto); });
            std::filesystem::copy(plain, inPlace);
            timed(times[f].encryptInPlace, [&] { Walk(walks.encryptInPlace); });
            timed(times[f].decryptInPlace, [&] { Walk(walks.decryptInPlace); });
            for (const auto& folder : {encrypted, decrypted, inPlace}) std::filesystem::remove_all(folder);
        }
    }
    for (size_t f = 0; f < std::size(formats); ++f) {
        const std::string format = formats[f].name;
        const std::string tail = " 3000 small files (vs cp -r + sync) [" + where.label + "]";
        bench::Report(format + " encrypt into a folder" + tail, total, times[f].encryptInto, copySeconds,
                      kFolderGoal);
        bench::Report(format + " decrypt into a folder" + tail, total, times[f].decryptInto, copySeconds,
                      kFolderGoal);
        bench::Report(format + " encrypt in place" + tail, total, times[f].encryptInPlace, copySeconds,
                      kFolderGoal);
        bench::Report(format + " decrypt in place" + tail, total, times[f].decryptInPlace, copySeconds,
                      kFolderGoal);
    }
}

}  // namespace

// Reference: the plain copy of the same folder in the same run, timed in turn with the walks in each round;
// outputs are removed (untimed) between rounds. In the memory-backed folder and in the temporary folder.
CV_BENCH("folder of 3000 small files") {
    for (const bench::FileFolder& where : bench::FileFolders(uint64_t{kFileCount} * 16384 * 4))
        BenchFolderIn(where);
}
