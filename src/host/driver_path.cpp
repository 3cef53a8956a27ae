/*
 * Turns an absolute host path into the filter driver's name for it. The path is resolved through
 * links, and the mount holding it is found in a fresh read of the mount table. The mount's source,
 * its root and the path below the mount point are joined, and the flag suffixes go last.
 */
#include "driver_path.h"

#include <limits.h>
#include <stdlib.h>

#include <vector>

#include "host/mount_table.h"

TkStatus DriverSidePath(const HostPaths& paths, const std::string& path, uint32_t flags, std::string& out) {
    out.clear();
    if (path.empty() || path.front() != '/') return kTkBadArgument;
    char resolved[PATH_MAX];
    // A path that cannot be resolved, for instance one that does not exist, is looked up as given.
    std::string full = realpath(path.c_str(), resolved) != nullptr ? resolved : path;

    std::vector<MountEntry> mounts;
    if (!ReadMountTable(paths, mounts)) return kTkNoSuchItem;
    const MountEntry* mount = MountHolding(mounts, full);
    if (mount == nullptr) return kTkNoSuchItem;

    std::string result = mount->source;
    if (mount->root != "/") result += mount->root;
    result += PathInsideMount(*mount, full);
    if ((flags & (kDriverPathTrailingSlash | kDriverPathFolderSettings)) != 0 && !result.ends_with('/')) {
        result.push_back('/');
    }
    if ((flags & kDriverPathFolderSettings) != 0) result += kFolderSettingsFile;
    out = std::move(result);
    return kTkOk;
}
