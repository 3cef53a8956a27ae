#pragma once

// Shared pieces of the file-format benchmarks: OpenSSL's single-stream AES-256-CBC over a buffer, folders of
// test files, the whole-file conversions as the front ends run them, the plain copies that are the physical
// limit of each, and the loop that times a conversion in turn with its reference.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "container/output_batch.h"

namespace bench {

inline constexpr size_t kFileBlock = size_t{1} << 20;
// Whole files are converted at least at this share of the speed of a plain copy doing the same file-system
// work.
inline constexpr double kWholeFileGoal = 0.9;

// One AES-256-CBC pass (zero IV) over `length` bytes, OpenSSL's EVP.
void OpensslCbcPass(const std::vector<uint8_t>& key, const uint8_t* in, uint8_t* out, size_t length,
                    bool decrypt);

// Wall time of one call of `work`.
template <typename Work>
double Seconds(Work&& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A fresh folder under `parent` (the temporary folder by default), removed with its files.
class BenchFolder {
  public:
    BenchFolder();
    explicit BenchFolder(const std::string& parent);
    ~BenchFolder();
    BenchFolder(const BenchFolder&) = delete;
    BenchFolder& operator=(const BenchFolder&) = delete;

    [[nodiscard]] std::string operator/(const std::string& name) const { return (path_ / name).string(); }

  private:
    std::filesystem::path path_;
};

// A folder whole files are measured in, and the name its figures carry.
struct FileFolder {
    std::string label;
    std::string path;
};

// Where whole files are measured: the memory-backed /dev/shm when it is there, writable and has room for
// `bytes`, so the figures show the CPU's share, then the temporary folder ($TMPDIR, else /tmp), where the
// device's is in them too.
[[nodiscard]] std::vector<FileFolder> FileFolders(uint64_t bytes);

// A native file's records document with one key record, as the native writers take it.
[[nodiscard]] std::vector<uint8_t> RecordsDocument();

// Writes `bytes` of random data to a new file.
void WriteRandomFile(const std::string& path, size_t bytes);

// The whole-file conversions through the calls the front ends make, under one key set and one password for
// the run; each stops the run when it fails. An empty output converts in place: the native file keeps the
// name, the plaintext's blocks overwritten with zeros when encrypting.
// With a batch, the output waits there as in a folder walk (the caller flushes it).
void NativeEncrypt(const std::string& path, const std::string& output, OutputBatch* batch = nullptr);
void NativeDecrypt(const std::string& path, const std::string& output, OutputBatch* batch = nullptr);
// A container is written beside or elsewhere; `wipeSource` then overwrites the plain file with zeros and
// removes it, `removeSource` removes the container once its plaintext is written.
void ContainerEncrypt(const std::string& path, const std::string& container, bool wipeSource,
                      OutputBatch* batch = nullptr);
void ContainerDecrypt(const std::string& container, const std::string& output, bool removeSource,
                      OutputBatch* batch = nullptr);

// The references: plain copies doing the file-system work of each conversion, with no cipher.
// A copy in 1 MiB blocks to a new file, flushed to the device as the format writers flush their own.
void CopyFileFlushed(const std::string& from, const std::string& to);
// A copy that replaces `path` crash-safely: a temporary file beside it, flushed, renamed over it, the folder
// flushed; with `wipeOriginal` the replaced original's data is then overwritten with zeros through a
// descriptor still open on it, and flushed (what a secure encryption in place must do).
void ReplaceWithCopy(const std::string& path, bool wipeOriginal);
// A flushed copy to a new name beside it, the folder flushed, then the original removed; with
// `wipeOriginal` it is overwritten with zeros and flushed before it goes.
void MoveByCopy(const std::string& from, const std::string& to, bool wipeOriginal);

// One figure: our work and its reference, each run once per round.
struct Figure {
    std::string name;
    std::function<void()> ours;
    std::function<void()> reference;
    double goal;
};

// Times the figures in their order, each one's reference and ours in turn (which goes first alternates), for
// `rounds` rounds with `betweenRounds` (untimed) after each, the folder's file system synced (untimed) before
// every call; reports the best time of each, as throughput over `bytes`, with the folder's label in the name.
void TimeInTurn(const FileFolder& where, size_t bytes, int rounds, const std::vector<Figure>& figures,
                const std::function<void()>& betweenRounds);

// How far the resident memory peaked above its level before `work`, in bytes (the peak is reset first).
[[nodiscard]] double PeakGrowth(const std::function<void()>& work);

}  // namespace bench
