#include "bench_files.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <memory>

#include "bench.h"

namespace bench {

void OpensslCbcPass(const std::vector<uint8_t>& key, const uint8_t* in, uint8_t* out, size_t length,
                    bool decrypt) {
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(),
                                                                            EVP_CIPHER_CTX_free);
    const uint8_t iv[16] = {};
    Check(EVP_CipherInit_ex(context.get(), EVP_aes_256_cbc(), nullptr, key.data(), iv, decrypt ? 0 : 1) == 1,
          "EVP_CipherInit_ex");
    EVP_CIPHER_CTX_set_padding(context.get(), 0);
    int written = 0;
    Check(EVP_CipherUpdate(context.get(), out, &written, in, static_cast<int>(length)) == 1,
          "EVP_CipherUpdate");
}

BenchFolder::BenchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "cv-bench-XXXXXX").string();
    Check(mkdtemp(pattern.data()) != nullptr, "mkdtemp");
    path_ = pattern;
}

BenchFolder::~BenchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::vector<uint8_t> RecordsDocument() {
    const std::string text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<records><ver>1.0</ver><record><type>key</type>"
        "<provider>NUVCE</provider><identifier>BENCH</identifier><name>bench</name><blob>AQID</blob></record>"
        "</records>\n";
    return {text.begin(), text.end()};
}

void WriteRandomFile(const std::string& path, size_t bytes) {
    const auto block = RandomBytes(kFileBlock);
    const int out = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    Check(out >= 0, "create test file");
    for (size_t done = 0; done < bytes; done += kFileBlock) {
        const size_t n = std::min(kFileBlock, bytes - done);
        Check(write(out, block.data(), n) == static_cast<ssize_t>(n), "write test file");
    }
    close(out);
}

void CopyFileFlushed(const std::string& from, const std::string& to) {
    const int in = open(from.c_str(), O_RDONLY);
    const int out = open(to.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
    Check(in >= 0 && out >= 0, "open for copy");
    std::vector<uint8_t> buffer(kFileBlock);
    for (ssize_t n; (n = read(in, buffer.data(), buffer.size())) > 0;) {
        Check(write(out, buffer.data(), static_cast<size_t>(n)) == n, "copy write");
    }
    Check(fsync(out) == 0, "fsync");
    close(in);
    close(out);
}

}  // namespace bench
