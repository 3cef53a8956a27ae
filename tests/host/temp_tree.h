#pragma once

#include <gtest/gtest.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/temp_dir.h"
#include "host/host_paths.h"
#include "host/own_program.h"
#include "host/text_file.h"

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

    // proc/self/maps showing this process's code (OwnProgramFile's page) mapped from `file`, which the line
    // names as the kernel does (a line break as "\012"), with `file`'s device and inode when it exists; the
    // dynamic loader's mapping at its base address and an anonymous mapping go around it.
    void MapOwnCode(const std::string& file) const {
        const uintptr_t code = reinterpret_cast<uintptr_t>(&OwnProgramFile);
        MappedFile loader;
        std::string maps;
        int ignored = 0;
        EXPECT_TRUE(ReadSmallFile("/proc/self/maps", 16 << 20, maps, ignored) &&
                    MappingAt(maps, getauxval(AT_BASE), loader));
        struct stat info {};
        if (stat(file.c_str(), &info) != 0) info.st_dev = makedev(8, 0x11), info.st_ino = 1234;
        std::string name;
        for (const char c : file) name += c == '\n' ? std::string("\\012") : std::string(1, c);
        Write("proc/self/maps", "10000-20000 rw-p 00000000 00:00 0 \n" +
                                    MapsLine(code, info.st_dev, info.st_ino, name) +
                                    MapsLine(getauxval(AT_BASE), loader.device, loader.inode, loader.name));
    }
    // One line of self/maps: the page holding `address` mapped from `name`.
    static std::string MapsLine(uintptr_t address, dev_t device, ino_t inode, const std::string& name) {
        char line[128];
        std::snprintf(line, sizeof line, "%lx-%lx r-xp 00001000 %02x:%02x %lu                       ",
                      static_cast<unsigned long>(address & ~uintptr_t{0xfff}),
                      static_cast<unsigned long>((address & ~uintptr_t{0xfff}) + 0x1000), major(device),
                      minor(device), static_cast<unsigned long>(inode));
        return line + name + "\n";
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
