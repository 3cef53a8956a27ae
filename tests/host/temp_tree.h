#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/temp_dir.h"
#include "host/host_paths.h"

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
