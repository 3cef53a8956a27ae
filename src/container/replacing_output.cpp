#include "container/replacing_output.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <set>
#include <utility>

#include "container/link_free_path.h"
#include "container/source_file.h"
#include "crypto/random.h"
#include "encoding/encodings.h"

namespace {

constexpr int kNameAttempts = 8;
constexpr size_t kNameRandomBytes = 6;
constexpr char kTemporaryPrefix[] = ".cvtmp-";
constexpr size_t kTemporaryPrefixLength = sizeof(kTemporaryPrefix) - 1;

}  // namespace

bool IsTemporaryOutputName(std::string_view text) {
    if (text.size() != kTemporaryPrefixLength + 2 * kNameRandomBytes || text.rfind(kTemporaryPrefix, 0) != 0)
        return false;
    for (size_t i = kTemporaryPrefixLength; i < text.size(); ++i) {
        const char c = text[i];
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    }
    return true;
}

namespace {

// Wipes and removes one leftover when it is a regular file of this user, with no other name, that nobody
// holds locked. A file with another name is not a leftover of ours alone: it is left as it is.
void RemoveIfStale(int folder, const std::string& folderPath, const char* name) {
    struct stat named {};
    if (fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode) ||
        named.st_uid != geteuid() || named.st_nlink != 1)
        return;
    FileObject leftover;
    leftover.path = folderPath + "/" + name;
    leftover.flags = kFileKindFile | kFileWrite | kFileExclusive;
    leftover.descriptor = openat(folder, name, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat opened {};
    if (leftover.descriptor < 0 || fstat(leftover.descriptor, &opened) != 0 || !IsSameFile(opened, named) ||
        opened.st_nlink != 1 || flock(leftover.descriptor, LOCK_EX | LOCK_NB) != 0)
        return;
    // It may hold part of a plaintext: overwritten before its name goes.
    (void)WipeAndRemove(leftover);
}

// Clears the leftovers of interrupted runs from the open `folder` (`info` says which it is), once per folder
// and process.
void RemoveStaleTemporaries(int folder, const struct stat& info, const std::string& folderPath) {
    static std::mutex mutex;
    static std::set<std::pair<dev_t, ino_t>> cleared;
    std::lock_guard lock(mutex);
    if (!cleared.emplace(info.st_dev, info.st_ino).second) return;
    const int listing = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* entries = listing >= 0 ? fdopendir(listing) : nullptr;
    if (entries == nullptr && listing >= 0) close(listing);
    while (entries != nullptr) {
        const dirent* entry = readdir(entries);
        if (entry == nullptr) break;
        if (IsTemporaryOutputName(entry->d_name)) RemoveIfStale(folder, folderPath, entry->d_name);
    }
    if (entries != nullptr) closedir(entries);
}

// Creates a new, empty file with a random hidden name in the open `folder` (at `folderPath`), readable by its
// owner only, and locks it; `name` receives its name. A name that a cleaner of another run took hold of first
// is given up for another.
TkStatus CreateTemporary(int folder, const std::string& folderPath, FileObject& file, std::string& name) {
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        uint8_t random[kNameRandomBytes];
        const TkStatus status = CryptoRandom(random, sizeof(random));
        if (status != kTkOk) return status;
        name = kTemporaryPrefix + HexBytes(random, sizeof(random));
        const int descriptor =
            openat(folder, name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (descriptor < 0) {
            if (errno == EEXIST) continue;
            return errno == EACCES || errno == EPERM || errno == EROFS ? kTkModeDenied
                                                                       : TkStatusFromErrno(errno);
        }
        struct stat info {};
        if (flock(descriptor, LOCK_EX | LOCK_NB) != 0 || fstat(descriptor, &info) != 0 ||
            info.st_nlink == 0) {
            close(descriptor);
            continue;
        }
        file.path = folderPath + "/" + name;
        file.flags = kFileKindFile | kFileWrite | kFileExclusive;
        file.descriptor = descriptor;
        return kTkOk;
    }
    return kTkOpenFailed;
}

// Renames `from` to `to` in the open `folder` only when nothing is at `to` (kTkDuplicateItem otherwise).
TkStatus RenameWithoutReplacing(int folder, const std::string& from, const std::string& to) {
    if (renameat2(folder, from.c_str(), folder, to.c_str(), RENAME_NOREPLACE) == 0) return kTkOk;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return TkStatusFromErrno(errno);
    // A file system without that rename: a new link fails when the name is taken.
    if (linkat(folder, from.c_str(), folder, to.c_str(), 0) == 0) {
        unlinkat(folder, from.c_str(), 0);
        return kTkOk;
    }
    if (errno == EEXIST) return kTkDuplicateItem;
    // Nor links (FAT): look, then rename; only a program racing for this very name could come in between.
    struct stat info {};
    if (fstatat(folder, to.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) return kTkDuplicateItem;
    return renameat(folder, from.c_str(), folder, to.c_str()) == 0 ? kTkOk : TkStatusFromErrno(errno);
}

// The process's file-mode creation mask, read once: plaintext outputs are given no bit it withholds.
mode_t ProcessUmask() {
    static const mode_t mask = [] {
        if (FILE* file = std::fopen("/proc/self/status", "re")) {
            char line[256];
            while (std::fgets(line, sizeof(line), file) != nullptr) {
                unsigned value = 0;
                if (std::sscanf(line, "Umask: %o", &value) == 1) {
                    std::fclose(file);
                    return static_cast<mode_t>(value & 0777);
                }
            }
            std::fclose(file);
        }
        // Without /proc the mask can only be read by setting it; it is put back at once.
        const mode_t current = umask(077);
        umask(current);
        return current;
    }();
    return mask;
}

}  // namespace

ReplacingOutput::ReplacingOutput(ReplacingOutput&& other) noexcept
    : destination_(std::move(other.destination_)),
      name_(std::move(other.name_)),
      temporaryName_(std::move(other.temporaryName_)),
      folder_(std::exchange(other.folder_, -1)),
      device_(other.device_),
      inPlace_(other.inPlace_),
      replace_(other.replace_),
      keepTimes_(other.keepTimes_),
      bits_(other.bits_),
      source_(other.source_),
      temporary_(std::move(other.temporary_)),
      existing_(std::move(other.existing_)),
      active_(std::exchange(other.active_, false)) {}

ReplacingOutput::~ReplacingOutput() {
    Discard();
}

TkStatus ReplacingOutput::Begin(const FileObject& source, const OutputTarget& target, OutputBits bits) {
    Discard();
    if (source.descriptor < 0 || source.path.empty()) return kTkNotReady;
    const TkStatus status = StatOfOpenFile(source, source_);
    if (status != kTkOk) return status;
    keepTimes_ = true;
    return Start(source.path, target, bits);
}

TkStatus ReplacingOutput::Begin(const struct stat& source, const OutputTarget& target, OutputBits bits) {
    Discard();
    if (target.path.empty()) return kTkBadArgument;
    source_ = source;
    keepTimes_ = false;
    return Start({}, target, bits);
}

TkStatus ReplacingOutput::Start(const std::string& sourcePath, const OutputTarget& target, OutputBits bits) {
    inPlace_ = target.path.empty();
    replace_ = target.replaceExisting;
    bits_ = bits;
    destination_ = inPlace_ ? sourcePath : target.path;
    name_ = LastComponentOf(destination_);
    const std::string folderPath = FolderOf(destination_);
    // The folder is opened once, without following a link on the way; every later step acts inside it.
    folder_ = OpenFolderWithoutLinks(folderPath);
    if (folder_ < 0) {
        if (errno == ELOOP) return kTkBadFileRequest;
        return errno == ENOENT || errno == ENOTDIR ? kTkNoSuchFile : TkStatusFromErrno(errno);
    }
    if (!inPlace_) {
        struct stat existing {};
        const bool exists = fstatat(folder_, name_.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
        if (exists && IsSameFile(existing, source_)) return kTkBadArgument;
        if (exists && !S_ISREG(existing.st_mode)) return kTkBadFileRequest;
        if (exists && !replace_) return kTkDuplicateItem;
        if (exists) {
            TkStatus status = FileSetPath(existing_, destination_, kFileKindFile);
            if (status == kTkOk) status = FileOpen(existing_, kFileWrite | kFileExclusive);
            if (status != kTkOk) return status;
        }
    }
    struct stat folderInfo {};
    if (fstat(folder_, &folderInfo) != 0) return TkStatusFromErrno(errno);
    device_ = folderInfo.st_dev;
    RemoveStaleTemporaries(folder_, folderInfo, folderPath);
    const TkStatus status = CreateTemporary(folder_, folderPath, temporary_, temporaryName_);
    if (status == kTkOk) active_ = true;
    return status;
}

TkStatus ReplacingOutput::Commit(const OutputCheck& check) {
    if (!active_) return kTkNotReady;
    TkStatus status = fsync(temporary_.descriptor) == 0 ? kTkOk : kTkFileIoFailed;
    if (status == kTkOk) status = Seal(check);
    if (status == kTkOk) status = Place();
    if (status != kTkOk) return status;
    // Make the move itself durable, then let a replaced file go: while it is still open its blocks are not
    // freed, so the folder's flush does not wait for that. A folder opened for the *at calls only cannot be
    // flushed: its move is left to the system's own write-back.
    (void)fsync(folder_);
    ReleaseReplaced();  // nothing of it needs to reach the device
    return kTkOk;
}

TkStatus ReplacingOutput::Seal(const OutputCheck& check) {
    if (!active_) return kTkNotReady;
    TkStatus status = check ? check(temporary_) : kTkOk;
    // In place the result is the same file to its users: same owner and group, all permission bits. Other
    // outputs take the permission bits only (the special ones would not be the user's to give). A plaintext
    // never gets a bit the user's umask withholds: what they keep private stays private.
    if (status == kTkOk && inPlace_ && (source_.st_uid != geteuid() || source_.st_gid != getegid()) &&
        fchown(temporary_.descriptor, source_.st_uid, source_.st_gid) != 0)
        status = TkStatusFromErrno(errno);
    mode_t mode = source_.st_mode & (inPlace_ ? 07777 : 0777);
    if (bits_ == OutputBits::kSourceLessUmask) mode &= ~ProcessUmask();
    if (status == kTkOk && fchmod(temporary_.descriptor, mode) != 0) status = TkStatusFromErrno(errno);
    // A conversion changes the form, not the content: the file keeps the time it was last changed (and read).
    const struct timespec times[2] = {source_.st_atim, source_.st_mtim};
    if (status == kTkOk && keepTimes_ && futimens(temporary_.descriptor, times) != 0)
        status = TkStatusFromErrno(errno);
    return status;
}

TkStatus ReplacingOutput::Place() {
    if (!active_) return kTkNotReady;
    const TkStatus status = MoveIntoPlace();
    if (status != kTkOk) return status;
    active_ = false;
    temporary_ = FileObject();  // its data is on the device already
    return kTkOk;
}

TkStatus ReplacingOutput::MoveIntoPlace() {
    if (inPlace_) {
        // The name must still be the locked source's: a file renamed there meanwhile is not ours to replace.
        struct stat named {};
        if (fstatat(folder_, name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !IsSameFile(named, source_))
            return kTkFileBusy;
    }
    if (inPlace_ || replace_) {
        return renameat(folder_, temporaryName_.c_str(), folder_, name_.c_str()) == 0
                   ? kTkOk
                   : TkStatusFromErrno(errno);
    }
    return RenameWithoutReplacing(folder_, temporaryName_, name_);
}

void ReplacingOutput::Discard() {
    if (active_) {
        unlinkat(folder_, temporaryName_.c_str(), 0);
        active_ = false;
    }
    // Nothing of a discarded file needs to reach the device, nor of a destination it leaves as it was: both
    // closed without a flush.
    temporary_ = FileObject();
    existing_ = FileObject();
    if (folder_ >= 0) close(folder_);
    folder_ = -1;
}

TkStatus CommitOutput(ReplacingOutput& output, const OutputCheck& check, const OutputCommit& commit) {
    return commit ? commit(output, check) : output.Commit(check);
}
