/*
 * Finds which of the given files other processes of the effective user hold open.
 * HeldOpenElsewhere walks the numeric entries under paths.proc, skipping this process and any
 * process whose entry is owned by another user. For each remaining process, MarkDescriptors stats
 * every descriptor link in its fd folder and sets the `held` slot at the same index as the
 * matching device and inode in `files`. Folders or descriptors that cannot be read are passed
 * over, so false means no holder was seen.
 */
#include "host/open_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <string>

namespace {

// An empty name is refused, and every other character must be a decimal digit: "123" passes, while
// "self" and "12a" do not.
bool IsProcessId(const char* name) {
    if (*name == '\0') return false;
    for (const char* c = name; *c != '\0'; ++c)
        if (std::isdigit(static_cast<unsigned char>(*c)) == 0) return false;
    return true;
}

// Marks in `held` the files of `files` that the descriptors in `fdFolder` point at.
void MarkDescriptors(const std::string& fdFolder, const std::vector<OpenFileId>& files,
                     std::vector<bool>& held) {
    DIR* descriptors = opendir(fdFolder.c_str());
    if (descriptors == nullptr) return;
    while (const dirent* entry = readdir(descriptors)) {
        if (!IsProcessId(entry->d_name)) continue;
        // The descriptor's link leads to the open file itself, even when its name has gone.
        struct stat info {};
        if (fstatat(dirfd(descriptors), entry->d_name, &info, 0) != 0) continue;
        // This is a linear search that marks only the first equal entry, so a file listed twice in
        // `files` leaves its later slot false.
        const auto found = std::ranges::find(files, OpenFileId{info.st_dev, info.st_ino});
        if (found != files.end()) held[static_cast<size_t>(found - files.begin())] = true;
    }
    closedir(descriptors);
}

}  // namespace

std::vector<bool> HeldOpenElsewhere(const HostPaths& paths, const std::vector<OpenFileId>& files) {
    std::vector<bool> held(files.size(), false);
    if (files.empty()) return held;
    DIR* processes = opendir(paths.proc.c_str());
    if (processes == nullptr) return held;
    const std::string self = std::to_string(getpid());
    while (const dirent* entry = readdir(processes)) {
        // This process is skipped, so its own descriptors on the files never count as held
        // elsewhere.
        if (!IsProcessId(entry->d_name) || entry->d_name == self) continue;
        struct stat owner {};
        // The owner of the proc entry itself, not of any link target, decides whose process this
        // is.
        if (fstatat(dirfd(processes), entry->d_name, &owner, AT_SYMLINK_NOFOLLOW) != 0 ||
            owner.st_uid != geteuid())
            continue;
        MarkDescriptors(paths.proc + "/" + entry->d_name + "/fd", files, held);
    }
    closedir(processes);
    return held;
}
