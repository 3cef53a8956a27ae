#pragma once

// Shared pieces of the file-format benchmarks: OpenSSL's single-stream AES-256-CBC over a buffer, a folder of
// test files in the temporary folder, and the plain flushed copy that is the physical limit of whole-file
// work.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace bench {

inline constexpr size_t kFileBlock = size_t{1} << 20;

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

// A fresh folder under the temporary folder, removed with its files.
class BenchFolder {
  public:
    BenchFolder();
    ~BenchFolder();
    BenchFolder(const BenchFolder&) = delete;
    BenchFolder& operator=(const BenchFolder&) = delete;

    [[nodiscard]] std::string operator/(const std::string& name) const { return (path_ / name).string(); }

  private:
    std::filesystem::path path_;
};

// A native file's records document with one key record, as the native writers take it.
[[nodiscard]] std::vector<uint8_t> RecordsDocument();

// Writes `bytes` of random data to a new file.
void WriteRandomFile(const std::string& path, size_t bytes);

// A plain copy in 1 MiB blocks to a new file, flushed to the device as the format writers flush their own.
void CopyFileFlushed(const std::string& from, const std::string& to);

}  // namespace bench
