#pragma once

#include <sys/stat.h>

#include <string>

// Paths resolved without following a symbolic link in any of their components.
//
// The trees the programs convert may be shared with other users, who can put a link where a folder was at any
// moment: a path checked once and then opened by name could lead anywhere. Every file and folder a conversion
// touches is therefore reached through these calls, which refuse a link met on the way (ELOOP) instead of
// following it; a path's roots are resolved once, when the user names them (ResolveNamedPath).

// open(2) of `path` (relative to the folder `at`, or absolute) with `flags`, refusing a symbolic link in any
// component, the last one included: -1 and ELOOP. With O_PATH | O_NOFOLLOW a link as the last component is
// opened itself, as lstat would see it. The descriptor is close-on-exec. -1 and errno on failure.
[[nodiscard]] int OpenWithoutLinks(int at, const std::string& path, int flags, mode_t mode = 0);

// lstat(2) of `path` whose folders are reached without following links: a link as the last component is
// described as a link, a link above it fails with ELOOP. 0, or -1 and errno.
[[nodiscard]] int StatWithoutLinks(const std::string& path, struct stat& info);

// The folder holding `path` (FolderOf), opened without following links: for reading when it can be read (so
// that it can be listed and flushed), else for the *at calls only. -1 and errno on failure.
[[nodiscard]] int OpenFolderWithoutLinks(const std::string& folder);

// The last component of `path` ("." for a path ending in "/").
[[nodiscard]] std::string LastComponentOf(const std::string& path);

// What a path named by the user stands for, with the links of the folders above its last component resolved
// (the user chose to go through them when naming it) and the last component kept as it is (a link there is
// still refused by whatever opens it). The path as it was written when no link lies above its last component,
// or when its folder cannot be resolved (the opening then reports why).
[[nodiscard]] std::string ResolveNamedPath(const std::string& path);

// What a folder named or chosen by the user as a destination stands for: the path as it was written when no
// link lies on it, else the folder it leads to (the user chose to go through its links). The path unchanged
// when it cannot be resolved.
[[nodiscard]] std::string ResolveNamedFolder(const std::string& path);

// Creates the folder `path` and those missing above it, beneath the existing folder `root` (a path resolved
// as the user named it), component by component without following links: a link in the way fails with ELOOP
// and nothing is created through it. New folders get `mode` (before the umask). 0, or -1 and errno.
[[nodiscard]] int MakeFoldersBeneath(const std::string& root, const std::string& relative, mode_t mode);

// mkdir(2) of `path`, its folder reached without following links (ELOOP when a link is on the way).
[[nodiscard]] int MakeFolderWithoutLinks(const std::string& path, mode_t mode);

// The same, for the component-walking fallback alone: what the calls above do on a kernel without openat2
// (exposed for tests).
[[nodiscard]] int OpenWithoutLinksByComponents(int at, const std::string& path, int flags, mode_t mode);
