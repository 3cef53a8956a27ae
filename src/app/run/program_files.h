#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

// The program's own files, which no workflow encrypts, opens for tracking or deletes: the running program's
// file and, when it runs from an issued drive's bundle (its folder bears the bundle folder's name and the
// launcher sits beside that folder), the bundle's folder with everything in it, the launcher and the read-me.
// They are recognised by device and inode, whatever name reaches them.

namespace app {

class ProgramFiles {
  public:
    // Looks at `programFile` and the folders around it as they are now.
    explicit ProgramFiles(const std::string& programFile);

    // Whether the program's own file could be read.
    [[nodiscard]] bool Known() const { return program_.has_value(); }
    // Whether the file `device`:`inode` is the running program's file itself (not the rest of its bundle).
    [[nodiscard]] bool IsProgram(dev_t device, ino_t inode) const {
        return program_ && program_->device == device && program_->inode == inode;
    }
    // Whether `path` (a link in its place not followed) is one of the program's files, or the bundle's folder
    // or anything in it.
    [[nodiscard]] bool Contains(const std::string& path) const;

  private:
    struct Identity {
        dev_t device = 0;
        ino_t inode = 0;
        [[nodiscard]] bool Is(const struct stat& info) const {
            return info.st_dev == device && info.st_ino == inode;
        }
    };

    std::optional<Identity> program_;
    std::optional<Identity> bundle_;  // the bundle's folder
    std::vector<Identity> beside_;    // the launcher and the read-me
};

// Whether `path` is one of the files of the program at `programFile` (ProgramFiles::Contains), both looked at
// as they are now.
[[nodiscard]] bool IsProgramFile(const std::string& programFile, const std::string& path);

}  // namespace app
