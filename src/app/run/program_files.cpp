/*
 * Identifies the program's own files by device and inode, taken once when the object is built. It
 * records the program file and, when that file sits in a folder with the bundle's name that has
 * the launcher beside it, the bundle folder, the launcher and an optional read-me. Contains
 * compares a path against these identities, then walks the path's folders upward so that anything
 * under the bundle folder matches. A change on disk after construction is not seen by an existing
 * object.
 */
#include "app/run/program_files.h"

#include <filesystem>

#include "container/path_names.h"
#include "container/source_file.h"
#include "host/bundle_layout.h"

namespace app {
namespace {

// followLink picks stat over lstat: the program file and the bundle folder are resolved through
// links, while the launcher, the read-me and a queried item are not.
std::optional<struct stat> StatOf(const std::string& path, bool followLink) {
    struct stat info {};
    if ((followLink ? stat(path.c_str(), &info) : lstat(path.c_str(), &info)) != 0) return std::nullopt;
    return info;
}

}  // namespace

ProgramFiles::ProgramFiles(const std::string& programFile) {
    const std::optional<struct stat> program = StatOf(programFile, true);
    if (!program || !S_ISREG(program->st_mode)) return;
    program_ = Identity{program->st_dev, program->st_ino};

    const std::filesystem::path folder = std::filesystem::path(programFile).parent_path();
    // Outside a folder with the bundle's name, only the program file itself is protected, and
    // Contains stops after that check.
    if (folder.filename() != kBundleFolder) return;
    const std::filesystem::path drive = folder.parent_path();
    const std::optional<struct stat> launcher = StatOf(drive / kLauncherName, false);
    const std::optional<struct stat> bundle = StatOf(folder, true);
    if (!launcher || !S_ISREG(launcher->st_mode) || !bundle || !S_ISDIR(bundle->st_mode)) return;
    bundle_ = Identity{bundle->st_dev, bundle->st_ino};
    beside_.push_back({launcher->st_dev, launcher->st_ino});
    if (const std::optional<struct stat> readMe = StatOf(drive / kReadMeName, false);
        readMe && S_ISREG(readMe->st_mode))
        beside_.push_back({readMe->st_dev, readMe->st_ino});
}

bool ProgramFiles::Contains(const std::string& given) const {
    // The folders above are taken by name: the workflows reach nothing through a link on the way.
    const std::string path =
        WithoutTrailingSeparators(std::filesystem::path(given).lexically_normal().string());
    const std::optional<struct stat> item = StatOf(path, false);
    if (!item) return false;
    if (program_ && S_ISREG(item->st_mode) && program_->Is(*item)) return true;
    if (!bundle_) return false;
    for (const Identity& file : beside_)
        if (file.Is(*item)) return true;
    // The bundle's folder itself, or a folder above the item.
    if (bundle_->Is(*item)) return true;
    // The walk goes upward by name: for a path such as drive/bundle/sub/file it looks at
    // drive/bundle/sub and then drive/bundle, which matches the bundle's identity. It stops at an
    // empty folder, "/" or ".".
    for (std::string folder = FolderOf(path); !folder.empty(); folder = FolderOf(folder)) {
        const std::optional<struct stat> above = StatOf(folder, true);
        if (above && bundle_->Is(*above)) return true;
        if (folder == "/" || folder == ".") break;
    }
    return false;
}

bool IsProgramFile(const std::string& programFile, const std::string& path) {
    return ProgramFiles(programFile).Contains(path);
}

}  // namespace app
