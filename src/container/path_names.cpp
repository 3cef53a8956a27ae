/*
 * Builds and splits paths as plain text with no disk access; only IsFolder looks at the disk,
 * through lstat, so it does not follow links.
 */
#include "container/path_names.h"

#include <sys/stat.h>

std::string WithoutTrailingSeparators(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

std::string JoinPath(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    std::string joined = WithoutTrailingSeparators(folder);
    // Root stays as it is, so "/" and "x" give "/x", not "//x".
    if (joined != "/") joined += '/';
    return joined + name;
}

std::string NameOf(const std::string& path) {
    const std::string trimmed = WithoutTrailingSeparators(path);
    const size_t slash = trimmed.rfind('/');
    return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

bool IsFolder(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}
