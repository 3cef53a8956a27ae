/*
 * Runs the whole-file conversions through the app layer under one key set and one password, and
 * builds the plain-copy references and timing helpers around them. A key set made once by
 * RunKeySet serves native encryption directly and native decryption through RunSteps, and
 * kPassword both adds the container slot and opens it again. Every helper stops the run on the
 * first failed call, so a figure is only reported when all its work succeeded. TimeInTurn syncs
 * the folder's file system before each timed call and keeps the best time of each side over the
 * rounds.
 */
#include "bench_files.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>

#include "app/conversion/container_handle.h"
#include "app/conversion/file_operations.h"
#include "bench.h"
#include "container/key_record.h"

namespace bench {
namespace {

// The same password is added as a slot by ContainerEncrypt and tried by RunSteps, so every
// container written here opens again.
constexpr char16_t kPassword[] = u"bench";

void CheckOutcome(const app::Outcome& outcome, const char* what) {
    if (outcome.ok()) return;
    std::fprintf(stderr, "cv-bench: %s failed: %s\n", what, app::DescribeFailure(outcome).c_str());
    std::exit(1);
}

// The run's key set: the bench records document under a random key-set key.
const KeySet& RunKeySet() {
    // Built once on first use and kept for the whole run, so each conversion shares one key set;
    // the document is parsed and serialized before 32 random bytes replace its key.
    static const KeySet* keySet = [] {
        auto* made = new KeySet;
        const std::vector<uint8_t> document = RecordsDocument();
        Check(
            ParseKeySet(*made, document.data(), document.size()) == kTkOk && SerializeKeySet(*made) == kTkOk,
            "key set");
        const auto key = RandomBytes(32);
        std::copy(key.begin(), key.end(), made->MutableKey());
        return made;
    }();
    return *keySet;
}

// How a decryption gets at the keys: the run's key-set key for native files, the run's password for
// containers, as the front ends' handler does once the user has given it.
app::DecryptionSteps RunSteps() {
    app::DecryptionSteps steps;
    steps.nativeKey = [](const FileObject&, const std::string&, uint8_t key[32]) {
        std::memcpy(key, RunKeySet().Key(), 32);
        return kTkOk;
    };
    steps.container = [](FileObject&& file, const std::string&, const app::Placement& placement,
                         const PayloadProgress& progress) {
        app::ContainerHandle container;
        // Each step runs only while all before it succeeded, so the status reported is that of the
        // first failure, and any of them counts as a credentials failure.
        TkStatus status = container.status();
        (*container).file = std::move(file);
        if (status == kTkOk) status = ReadOpenContainerHeader(*container);
        if (status == kTkOk) status = TryPassword(*container, kPassword, 0);
        if (status != kTkOk) return app::Failed(status, app::Step::kCredentials);
        return app::WriteContainerPlaintext(*container, placement, progress);
    };
    return steps;
}

// With a batch, the output waits there as a walk's does, and its outcome is checked when it is placed.
std::optional<app::Batching> BatchingOf(OutputBatch* batch, const char* what) {
    // Without a batch the placement gets a null batching and its output is placed directly.
    if (batch == nullptr) return std::nullopt;
    // The lambda keeps the `what` pointer past this call, so it must outlive the batch; every
    // caller here passes a string literal.
    return app::Batching{*batch, [what](const app::Outcome& outcome) { CheckOutcome(outcome, what); }};
}

const app::Batching* Pointer(const std::optional<app::Batching>& batching) {
    // The address is valid only while the caller's optional lives, which spans the whole
    // conversion call.
    return batching ? &*batching : nullptr;
}

void Decrypt(const std::string& path, const std::string& output, bool inPlace, bool removeSource,
             const char* what, OutputBatch* batch) {
    // Built once per run and reused by every decryption.
    static const app::DecryptionSteps steps = RunSteps();
    const std::optional<app::Batching> batching = BatchingOf(batch, what);
    CheckOutcome(app::DecryptFile(
                     path, inPlace ? SourceAccess::kConvert : SourceAccess::kRead,
                     [&](FileKind) {
                         // FileKind is ignored: native files and containers go to the same target
                         // with the same source removal.
                         return app::Placement{OutputTarget(output), removeSource, Pointer(batching)};
                     },
                     steps),
                 what);
}

int OpenChecked(const std::string& path, int flags, const char* what) {
    // O_CLOEXEC keeps the descriptor out of child processes; the 0600 mode only applies when
    // O_CREAT creates the file.
    const int descriptor = open(path.c_str(), flags | O_CLOEXEC, 0600);
    Check(descriptor >= 0, what);
    return descriptor;
}

void Flush(int descriptor, const char* what) {
    Check(fsync(descriptor) == 0, what);
}

void FlushFolderOf(const std::string& path) {
    // Flushing the folder makes a create, rename or unlink in it durable, not just the file's
    // data; for "dir/a.bin" the folder opened is "dir".
    const int folder = OpenChecked(std::filesystem::path(path).parent_path().string(), O_RDONLY | O_DIRECTORY,
                                   "open the folder");
    Flush(folder, "fsync the folder");
    close(folder);
}

// Overwrites the open file's data with zeros in 1 MiB blocks and flushes it.
void OverwriteWithZeros(int descriptor) {
    // pwrite leaves the offset alone, so the seek to the end only serves to measure the size.
    const off_t size = lseek(descriptor, 0, SEEK_END);
    const std::vector<uint8_t> zeros(kFileBlock, 0);
    for (off_t offset = 0; offset < size; offset += static_cast<off_t>(kFileBlock)) {
        // The last block is cut to what is left: a 2.5 MiB file gets writes of 1 MiB, 1 MiB and
        // 0.5 MiB; an empty file gets none, only the flush.
        const size_t n = static_cast<size_t>(std::min<off_t>(size - offset, static_cast<off_t>(kFileBlock)));
        Check(pwrite(descriptor, zeros.data(), n, offset) == static_cast<ssize_t>(n), "overwrite with zeros");
    }
    Flush(descriptor, "fsync the overwritten file");
}

// The resident figure named by `field` ("VmRSS:", "VmHWM:") from /proc/self/status, in bytes.
double StatusBytes(const char* field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        // A line such as "VmHWM:   2048 kB" matches at its start; strtod skips the spaces and
        // reads 2048, which times 1024 gives 2097152 bytes.
        if (line.rfind(field, 0) == 0)
            return std::strtod(line.c_str() + std::strlen(field), nullptr) * 1024.0;
    }
    // A missing field stops the run, so the return below is never reached.
    Check(false, "read /proc/self/status");
    return 0;
}

}  // namespace

void OpensslCbcPass(const std::vector<uint8_t>& key, const uint8_t* in, uint8_t* out, size_t length,
                    bool decrypt) {
    // A fresh context per call makes every pass start its chain from the zero IV.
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

BenchFolder::BenchFolder() : BenchFolder(std::filesystem::temp_directory_path().string()) {}

BenchFolder::BenchFolder(const std::string& parent) {
    std::string pattern = (std::filesystem::path(parent) / "cv-bench-XXXXXX").string();
    // mkdtemp replaces the six X's in the writable string in place, so pattern then holds the
    // folder's real name.
    Check(mkdtemp(pattern.data()) != nullptr, "mkdtemp");
    path_ = pattern;
}

BenchFolder::~BenchFolder() {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ignored);
}

std::vector<FileFolder> FileFolders(uint64_t bytes) {
    std::vector<FileFolder> folders;
    struct statvfs memory {};
    if (access("/dev/shm", W_OK) == 0 && statvfs("/dev/shm", &memory) == 0 &&
        uint64_t{memory.f_bavail} * memory.f_frsize >= bytes) {
        folders.push_back({"/dev/shm", "/dev/shm"});
    }
    const char* tmpdir = std::getenv("TMPDIR");
    const std::string temporary = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
    // Skips the temporary folder when TMPDIR already names the memory-backed folder chosen above,
    // so no folder is measured twice.
    if (folders.empty() || folders.front().path != temporary) folders.push_back({temporary, temporary});
    return folders;
}

std::vector<uint8_t> RecordsDocument() {
    const std::string text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<records><ver>1.0</ver><record><type>key</type>"
        "<provider>NUVCE</provider><identifier>BENCH</identifier><name>bench</name><blob>AQID</blob></record>"
        "</records>\n";
    return {text.begin(), text.end()};
}

void WriteRandomFile(const std::string& path, size_t bytes) {
    // One random block is written over and over, so the file's content repeats every 1 MiB;
    // O_TRUNC replaces a file already there.
    const auto block = RandomBytes(kFileBlock);
    const int out = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    Check(out >= 0, "create test file");
    for (size_t done = 0; done < bytes; done += kFileBlock) {
        const size_t n = std::min(kFileBlock, bytes - done);
        Check(write(out, block.data(), n) == static_cast<ssize_t>(n), "write test file");
    }
    close(out);
}

void NativeEncrypt(const std::string& path, const std::string& output, OutputBatch* batch) {
    // An empty output means in place, which the app call takes from the empty OutputTarget.
    const char* what = output.empty() ? "native encryption in place" : "native encryption";
    const std::optional<app::Batching> batching = BatchingOf(batch, what);
    CheckOutcome(app::EncryptToNative(
                     path, OutputTarget(output), [] { return &RunKeySet(); }, nullptr, Pointer(batching)),
                 what);
}

void NativeDecrypt(const std::string& path, const std::string& output, OutputBatch* batch) {
    // Only an empty output converts in place, and a native decryption here never removes its
    // source.
    Decrypt(path, output, output.empty(), false,
            output.empty() ? "native decryption in place" : "native decryption", batch);
}

void ContainerEncrypt(const std::string& path, const std::string& container, bool wipeSource,
                      OutputBatch* batch) {
    const std::optional<app::Batching> batching = BatchingOf(batch, "container encryption");
    CheckOutcome(app::EncryptToContainer(
                     path, OutputTarget(container),
                     [](EncryptedContainer& made) { return AddPasswordSlot(made, kPassword); }, wipeSource,
                     nullptr, Pointer(batching)),
                 "container encryption");
}

void ContainerDecrypt(const std::string& container, const std::string& output, bool removeSource,
                      OutputBatch* batch) {
    // `removeSource` also selects in-place access, so removing the container and converting in
    // place go together.
    Decrypt(container, output, removeSource, removeSource, "container decryption", batch);
}

void CopyFileFlushed(const std::string& from, const std::string& to) {
    const int in = OpenChecked(from, O_RDONLY, "open for copy");
    // O_EXCL makes an existing target stop the run, which is why the benches remove their copies
    // between rounds.
    const int out = OpenChecked(to, O_CREAT | O_EXCL | O_WRONLY, "create the copy");
    std::vector<uint8_t> buffer(kFileBlock);
    // The loop ends at end of file (0) or a read error (-1); a short write stops the run.
    for (ssize_t n; (n = read(in, buffer.data(), buffer.size())) > 0;) {
        Check(write(out, buffer.data(), static_cast<size_t>(n)) == n, "copy write");
    }
    Flush(out, "fsync the copy");
    close(in);
    close(out);
}

void ReplaceWithCopy(const std::string& path, bool wipeOriginal) {
    const std::string temporary = path + ".replacing";
    // The original is opened before the rename so this descriptor still reaches its old data once
    // the name points at the copy.
    const int original = OpenChecked(path, O_RDWR, "open the original");
    CopyFileFlushed(path, temporary);
    Check(rename(temporary.c_str(), path.c_str()) == 0, "rename over the original");
    FlushFolderOf(path);
    if (wipeOriginal) OverwriteWithZeros(original);
    close(original);
}

void MoveByCopy(const std::string& from, const std::string& to, bool wipeOriginal) {
    CopyFileFlushed(from, to);
    // The folder is flushed before the unlink, so the new name is durable before the old one goes.
    FlushFolderOf(to);
    if (wipeOriginal) {
        const int original = OpenChecked(from, O_RDWR, "open the original");
        OverwriteWithZeros(original);
        close(original);
    }
    Check(unlink(from.c_str()) == 0, "remove the original");
}

void TimeInTurn(const FileFolder& where, size_t bytes, int rounds, const std::vector<Figure>& figures,
                const std::function<void()>& betweenRounds) {
    const int folder = OpenChecked(where.path, O_RDONLY | O_DIRECTORY, "open the folder");
    // Each timed call starts with nothing of the previous ones still being written back or freed.
    const auto timed = [folder](const std::function<void()>& work) {
        // The sync happens before the clock starts, so its cost stays out of the figure.
        Check(syncfs(folder) == 0, "syncfs");
        return Seconds(work);
    };
    // 1e30 starts each best time so the first real measurement replaces it.
    std::vector<double> ours(figures.size(), 1e30), reference(figures.size(), 1e30);
    for (int round = 0; round < rounds; ++round) {
        for (size_t i = 0; i < figures.size(); ++i) {
            // Whichever goes second may find the cache as the first left it: they take turns.
            const bool oursFirst = round % 2 == 1;
            if (oursFirst) ours[i] = std::min(ours[i], timed(figures[i].ours));
            reference[i] = std::min(reference[i], timed(figures[i].reference));
            if (!oursFirst) ours[i] = std::min(ours[i], timed(figures[i].ours));
        }
        betweenRounds();
    }
    close(folder);
    for (size_t i = 0; i < figures.size(); ++i)
        Report(figures[i].name + " [" + where.label + "]", bytes, ours[i], reference[i], figures[i].goal);
}

double PeakGrowth(const std::function<void()>& work) {
    {
        // The stream is closed at the end of this block, before the resident size is read.
        std::ofstream reset("/proc/self/clear_refs");
        reset << "5";  // resets the peak (VmHWM) to the resident size now
        reset.flush();
        Check(reset.good(), "reset the peak resident size");
    }
    const double before = StatusBytes("VmRSS:");
    work();
    // Growth is the new peak minus the resident size before: 100 MiB before and a 164 MiB peak
    // give 64 MiB.
    return StatusBytes("VmHWM:") - before;
}

}  // namespace bench
