#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/temp_dir.h"
#include "host/host_paths.h"
#include "host/own_program.h"

// A temporary folder standing in for the host: /etc, /proc, /sys, unit folders and the run-time folder all
// live below it, and it is removed when the test ends.
class TempTree {
  public:
    std::string Path(const std::string& relative) const { return root_ + "/" + relative; }
    const std::string& Root() const { return root_; }

    // Writes `text` to `relative`, creating its folders.
    std::string Write(const std::string& relative, const std::string& text) const {
        std::filesystem::path path = Path(relative);
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }
    std::string MakeFolder(const std::string& relative) const {
        std::filesystem::create_directories(Path(relative));
        return Path(relative);
    }
    // A symbolic link at `relative` whose text is `target` (which need not exist).
    void Link(const std::string& target, const std::string& relative) const {
        std::filesystem::path path = Path(relative);
        std::filesystem::create_directories(path.parent_path());
        std::filesystem::create_symlink(target, path);
    }

    // proc/self/maps showing this process's code (OwnProgramFile's page) mapped from `file`, with the loader
    // and an anonymous mapping around it; `file` may carry the kernel's " (deleted)" mark.
    void MapOwnCode(const std::string& file) const {
        const uintptr_t start = reinterpret_cast<uintptr_t>(&OwnProgramFile) & ~uintptr_t{0xfff};
        char range[64];
        std::snprintf(range, sizeof range, "%lx-%lx", static_cast<unsigned long>(start),
                      static_cast<unsigned long>(start + 0x1000));
        Write("proc/self/maps", "10000-20000 rw-p 00000000 00:00 0 \n" + std::string(range) +
                                    " r-xp 00001000 08:11 1234                       " + file +
                                    "\n7f0000000000-7f0000020000 r-xp 00000000 103:02 99 "
                                    "/usr/lib/x86_64-linux-gnu/ld-linux-x86-64.so.2\n");
    }

    // HostPaths whose every root lies in this tree.
    HostPaths Paths() const {
        HostPaths paths;
        paths.settings_file = Path("etc/carryvault/settings.ini");
        paths.proc = Path("proc");
        paths.sys = Path("sys");
        paths.udev_data = Path("run/udev/data");
        paths.unit_dirs = {Path("etc/systemd/system"), Path("lib/systemd/system")};
        paths.runtime_dir = Path("run-user");  // created by its first user, as /tmp/carryvault-UID is
        paths.cert_stores = Path("certstores");
        return paths;
    }

  private:
    TempDir dir_;
    std::string root_ = dir_.path().string();
};
