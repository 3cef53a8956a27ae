#pragma once

#include <gtest/gtest.h>
#include <limits.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "common/temp_dir.h"

// Real mounts for a test, made in a child process with a mount namespace of its own so that nothing the test
// mounts is seen outside it and everything goes when the child ends. Needs the right to make namespaces
// (root, or a container that grants it); without it the test is skipped.

// The child's answer when it may not make a namespace.
inline constexpr int kMountsNotPermitted = 77;

// Runs `work` in a child with a private mount namespace. `work` returns 0 on success or a small number naming
// the check that failed.
inline int RunWithPrivateMounts(const std::function<int()>& work) {
    return RunInChild([&] {
        if (unshare(CLONE_NEWNS) != 0) return kMountsNotPermitted;
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return kMountsNotPermitted;
        return work();
    });
}

// In the child: a memory filesystem of `bytes` mounted on a new folder below `parent`; its canonical path, or
// "" when it cannot be made.
inline std::string MountMemoryFilesystem(const std::string& parent, const std::string& name, size_t bytes) {
    std::string folder = parent + "/" + name;
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    char resolved[PATH_MAX];
    if (realpath(folder.c_str(), resolved) == nullptr) return {};
    std::string options = "size=" + std::to_string(bytes);
    if (mount("tmpfs", resolved, "tmpfs", 0, options.c_str()) != 0) return {};
    return resolved;
}

// Skips the test when the child could not make its namespace, else expects it to have succeeded.
#define EXPECT_PRIVATE_MOUNTS_RESULT(result)                                                            \
    do {                                                                                                \
        int private_mounts_result = (result);                                                           \
        if (private_mounts_result == kMountsNotPermitted) GTEST_SKIP() << "no private mount namespace"; \
        EXPECT_EQ(private_mounts_result, 0) << "the failed check in the child";                         \
    } while (false)
