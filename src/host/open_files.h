#pragma once

#include <sys/types.h>

#include <vector>

#include "host/host_paths.h"

// Which files other programs of the user still hold open: a plain copy an editor keeps open must not be
// wiped from under it without the user's word.

// A file by its identity, as fstat gives it.
struct OpenFileId {
    dev_t device = 0;
    ino_t inode = 0;

    friend bool operator==(const OpenFileId&, const OpenFileId&) = default;
};

// For each of `files`, whether a process of this user other than this one has a descriptor open on it, as
// the process table under `paths.proc` shows (PROC/PID/fd/*). Processes of other users, and descriptors that
// cannot be read, are passed over.
[[nodiscard]] std::vector<bool> HeldOpenElsewhere(const HostPaths& paths,
                                                  const std::vector<OpenFileId>& files);
