#include "admin/drive_bundle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>

#include "admin/elf_file.h"
#include "admin/file_words.h"
#include "admin/library_walk.h"
#include "host/help.h"
#include "policy/program_issue.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kPrograms[] = {"carryvault", "cvault"};
constexpr char kLoggerName[] = "ZOLALoggerDll.so";
// Where the logger lies relative to the programs' folder: installed, and in a build tree.
constexpr const char* kLoggerFolders[] = {"../lib/carryvault", "../logger"};

// Libraries Qt opens by name while it runs instead of linking them: the X cursor library of the xcb platform.
// Carried when the build machine has them; without them Qt falls back to plain cursors.
constexpr const char* kOpenedByName[] = {"libXcursor.so.1"};

struct PluginChoice {
    const char* folder;
    const char* file;  // null: every plugin of the folder
    bool required;
};
// The platforms for X11, Wayland and runs without a display; what a Wayland window needs (its shell,
// decorations and graphics buffers); the xcb GL integrations; SVG for the icons.
constexpr PluginChoice kPlugins[] = {
    {"platforms", "libqxcb.so", true},
    {"platforms", "libqwayland-generic.so", true},
    {"platforms", "libqwayland-egl.so", false},
    {"platforms", "libqoffscreen.so", false},
    {"wayland-shell-integration", nullptr, false},
    {"wayland-decoration-client", nullptr, false},
    {"wayland-graphics-integration-client", nullptr, false},
    {"xcbglintegrations", nullptr, false},
    {"imageformats", "libqsvg.so", false},
    {"iconengines", "libqsvgicon.so", false},
};

// Writes `text` as `path` through a temporary file renamed over it.
bool WriteTextFile(const fs::path& path, const std::string& text, mode_t mode,
                   const admin::DriveFileSystem& drive, std::string& error) {
    const fs::path temporary =
        path.parent_path() / ("." + path.filename().string() + ".cvtmp-" + std::to_string(getpid()));
    std::error_code code;
    fs::remove(temporary, code);
    if (!admin::WriteOntoDrive(text, temporary, mode, drive, error)) return false;
    fs::rename(temporary, path, code);
    if (code) {
        fs::remove(temporary, code);
        error = path.string() + ": cannot be written (" + code.message() + ")";
        return false;
    }
    return true;
}

std::string Launcher(const std::string& loader) {
    return "#!/bin/sh\n"
           "# Starts Carryvault from this drive: the window, or with \"cvault\" first the command line\n"
           "# (sh carryvault.sh cvault --help). The programs run through the system's dynamic loader, so "
           "that\n"
           "# files without an execute bit (FAT, exFAT) start, and with the libraries of the drive only: "
           "nothing\n"
           "# of an installed Qt is mixed in, and the programs they open see no trace of them.\n"
           "case $0 in\n"
           "*/*) here=${0%/*}/ ;;\n"
           "*) here=./ ;;\n"
           "esac\n"
           "# The drive's folder as the kernel names it; the x keeps a line break at its end.\n"
           "drive=$(CDPATH= cd -P -- \"$here\" && pwd -P && echo x) || exit 1\n"
           "drive=${drive%?x}\n"
           "# The loader splits its library path at ':' and ';', and a part would be a folder relative to "
           "the\n"
           "# current one, from which any library could be loaded into the program.\n"
           "case $drive in\n"
           "*[:\\;]* | *'\n'*)\n"
           "    printf 'carryvault.sh: %s: Carryvault cannot start safely from a folder whose path holds "
           "\":\", \";\" or a line break; mount the drive or copy it to a folder named without them\\n' "
           "\"$drive\" >&2\n"
           "    exit 1\n"
           "    ;;\n"
           "esac\n"
           "program=carryvault\n"
           "if [ \"${1-}\" = cvault ]; then\n"
           "    program=cvault\n"
           "    shift\n"
           "fi\n"
           "exec " +
           loader + " --library-path \"$drive/" + kBundleFolder + "/lib\" \"$drive/" + kBundleFolder +
           "/$program\" \"$@\"\n";
}

std::string ReadMe(const std::string& loader) {
    return std::string("Carryvault\n==========\n\n") +
           "Encrypt, decrypt and open your files on this drive.\n\n"
           "To start it, open a terminal and run\n\n    sh \"<this drive>/" +
           kLauncherName + "\"\n\n(or double-click " + kLauncherName +
           " where the file manager offers to run it).\n"
           "The command line: sh \"<this drive>/" +
           kLauncherName +
           "\" cvault --help\n\n"
           "The computer needs a Linux desktop (X11 or Wayland) on 64-bit x86 with the usual C library (" +
           loader + "); nothing has to be installed. Everything else is in the folder " + kBundleFolder +
           ", whose programs carry your administrator's policy.\n";
}

// The plugin files the bundle carries, as (folder, path) pairs; false when a required one is missing.
bool ChoosePlugins(const fs::path& pluginRoot, std::vector<std::pair<std::string, fs::path>>& plugins,
                   std::string& error) {
    for (const PluginChoice& choice : kPlugins) {
        const fs::path folder = pluginRoot / choice.folder;
        std::error_code code;
        if (choice.file != nullptr) {
            if (fs::is_regular_file(folder / choice.file, code)) {
                plugins.emplace_back(choice.folder, folder / choice.file);
            } else if (choice.required) {
                error = (folder / choice.file).string() + ": missing on the build machine (install Qt's " +
                        "platform plugins: qt6-qpa-plugins, qt6-wayland)";
                return false;
            }
            continue;
        }
        for (fs::directory_iterator entry(folder, code), end; !code && entry != end; entry.increment(code)) {
            if (entry->path().extension() == ".so") plugins.emplace_back(choice.folder, entry->path());
        }
    }
    return true;
}

// A private folder of the temporary folder, removed with what it holds when the issue ends.
class ScratchFolder {
  public:
    ScratchFolder() {
        std::error_code code;
        std::string pattern = (fs::temp_directory_path(code) / "cvault-admin-XXXXXX").string();
        if (!code && mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~ScratchFolder() {
        std::error_code ignored;
        if (!path_.empty()) fs::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    // Empty when it could not be made.
    [[nodiscard]] const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// What the bundle holds, found before the drive is changed: every file as its source and its place in the
// bundle (the programs issued with the policy into the scratch folder first), and the two texts beside it.
struct BundleContents {
    std::string loader;  // the dynamic loader the programs name
    std::vector<std::pair<fs::path, fs::path>> copies;
    std::string launcher;
    std::string readMe;
};

// Refuses files whose run path lets the loader take libraries from the current folder: on the drive, that is
// wherever the user starts from.
bool CheckRunPaths(const std::vector<std::string>& files, std::string& error) {
    for (const std::string& file : files) {
        if (!CheckElfRunPaths(file, error)) {
            error = file + ": " + error;
            return false;
        }
    }
    return true;
}

// Writes each program with the policy appended into `scratch`, and lists it for the bundle.
bool IssuePrograms(const DriveIssue& issue, const std::vector<std::string>& programs, const fs::path& scratch,
                   BundleContents& contents, std::string& error) {
    for (const std::string& source : programs) {
        const fs::path issued = scratch / fs::path(source).filename();
        PolicyOutcome found = PolicyOutcome::kNoRecord;
        const TkStatus status =
            IssueProgram(source, issue.record, OutputTarget(issued.string()), false, found);
        if (status != kTkOk) {
            error = source + (status == kTkNoSuchFile ? ": not found beside cvault-admin"
                              : found == PolicyOutcome::kApplied || found == PolicyOutcome::kMalformed
                                  ? ": already carries a policy record; issue from an unissued copy"
                                  : ": cannot be copied with the policy into " + scratch.string() + " (" +
                                        TkStatusName(status) + ")");
            return false;
        }
        contents.copies.emplace_back(issued, issued.filename());
    }
    return true;
}

// The help pages, shipped beside the programs as installed (and in a build tree).
bool AddHelpPages(const DriveIssue& issue, BundleContents& contents, std::string& error) {
    const fs::path folder = fs::path(issue.programFolder) / kInstalledHelpFolder;
    std::error_code code;
    bool found = false;
    for (fs::directory_iterator entry(folder, code), end; !code && entry != end; entry.increment(code)) {
        if (!entry->is_regular_file(code)) continue;
        contents.copies.emplace_back(entry->path(), fs::path(kBundleHelpFolder) / entry->path().filename());
        found = true;
    }
    if (!found) error = folder.lexically_normal().string() + ": no help pages found beside the programs";
    return found;
}

// Finds what the bundle holds and checks it, writing nothing on the drive.
bool Collect(const DriveIssue& issue, const fs::path& scratch, BundleContents& contents, std::string& error) {
    std::error_code code;
    std::vector<std::string> programs;
    for (const char* name : kPrograms) {
        const fs::path source = fs::path(issue.programFolder) / name;
        if (!fs::exists(source, code)) {
            error = source.string() + ": not found beside cvault-admin";
            return false;
        }
        programs.push_back(source.string());
    }
    // Before the walk, which resolves their libraries through the same run paths.
    if (!CheckRunPaths(programs, error)) return false;
    if (!ReadElfInterpreter(programs.front(), contents.loader, error)) {
        error = programs.front() + ": " + error;
        return false;
    }
    std::map<std::string, std::string> libraries;
    if (!WalkLibraries(contents.loader, programs, libraries, error)) return false;
    const auto core = libraries.find("libQt6Core.so.6");
    if (core == libraries.end()) {
        error = programs.front() + ": does not use Qt 6";
        return false;
    }
    std::vector<std::pair<std::string, fs::path>> plugins;
    if (!ChoosePlugins(fs::path(core->second).parent_path() / "qt6" / "plugins", plugins, error))
        return false;
    std::vector<std::string> extras;
    for (const auto& [folder, path] : plugins) {
        contents.copies.emplace_back(path, fs::path("plugins") / folder / path.filename());
        extras.push_back(path.string());
    }
    for (const char* folder : kLoggerFolders) {
        const fs::path logger = fs::path(issue.programFolder) / folder / kLoggerName;
        if (!fs::is_regular_file(logger, code)) continue;
        contents.copies.emplace_back(logger, fs::path("lib") / kLoggerName);
        extras.push_back(logger.string());
        break;
    }
    for (const char* name : kOpenedByName) {
        std::string path;
        if (!LocateLibrary(name, path)) continue;
        libraries.emplace(name, path);
        extras.push_back(path);
    }
    if (!WalkLibraries(contents.loader, extras, libraries, error)) return false;
    // Each library itself, under the name it is needed by.
    for (const auto& [name, path] : libraries) contents.copies.emplace_back(path, fs::path("lib") / name);
    std::vector<std::string> copied;
    for (const auto& [source, place] : contents.copies) copied.push_back(source.string());
    if (!CheckRunPaths(copied, error) || !AddHelpPages(issue, contents, error)) return false;
    contents.launcher = Launcher(contents.loader);
    contents.readMe = ReadMe(contents.loader);
    return IssuePrograms(issue, programs, scratch, contents, error);
}

// The room the bundle takes on the drive: every file and folder by whole clusters.
bool RoomNeeded(const BundleContents& contents, uint64_t& needed, std::string& error) {
    std::set<fs::path> folders{fs::path()};
    needed =
        admin::DriveAllocation(contents.launcher.size()) + admin::DriveAllocation(contents.readMe.size());
    for (const auto& [source, place] : contents.copies) {
        std::error_code code;
        const uint64_t size = fs::file_size(source, code);
        if (code) {
            error = source.string() + ": " + code.message();
            return false;
        }
        needed += admin::DriveAllocation(size);
        for (fs::path folder = place.parent_path(); !folder.empty(); folder = folder.parent_path())
            folders.insert(folder);
    }
    needed += folders.size() * admin::DriveAllocation(1);
    return true;
}

std::string MiB(uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
    return text;
}

// Says what the bundle takes and refuses a drive with less room.
bool CheckRoom(const DriveIssue& issue, const BundleContents& contents, std::string& error) {
    uint64_t needed = 0;
    uint64_t available = 0;
    if (!RoomNeeded(contents, needed, error)) return false;
    if (const TkStatus status = issue.fileSystem.freeBytes(issue.drive, available); status != kTkOk) {
        error = "its free space cannot be read (" + std::string(TkStatusName(status)) + ")";
        return false;
    }
    if (issue.onSpace) issue.onSpace(needed, available);
    if (available >= needed) return true;
    error = "the bundle takes " + MiB(needed) + " but the drive has only " + MiB(available) +
            " free; nothing was written";
    return false;
}

// Writes the bundle into `staging`.
bool Assemble(const DriveIssue& issue, const BundleContents& contents, const fs::path& staging,
              std::string& error) {
    std::error_code code;
    for (const auto& [source, place] : contents.copies) {
        fs::create_directories((staging / place).parent_path(), code);
        if (code) {
            error = (staging / place).parent_path().string() + ": " + code.message();
            return false;
        }
        struct stat info {};
        if (stat(source.c_str(), &info) != 0) {
            error = source.string() + ": " + admin::ErrnoWords(errno);
            return false;
        }
        if (!admin::CopyOntoDrive(source, staging / place, info.st_mode & 0777, issue.fileSystem, error))
            return false;
    }
    return true;
}
void ListFiles(const fs::path& drive, std::vector<BundledFile>& written) {
    std::error_code code;
    for (fs::recursive_directory_iterator entry(drive / kBundleFolder, code), end; !code && entry != end;
         entry.increment(code)) {
        if (entry->is_regular_file(code))
            written.push_back({fs::relative(entry->path(), drive, code).string(), entry->file_size(code)});
    }
    for (const char* name : {kLauncherName, kReadMeName})
        written.push_back({name, fs::file_size(drive / name, code)});
}

}  // namespace

bool IssueDrive(const DriveIssue& issue, std::vector<BundledFile>& written, std::string& error) {
    written.clear();
    const fs::path drive(issue.drive);
    std::error_code code;
    if (!fs::is_directory(fs::symlink_status(drive, code))) {
        error = issue.drive + ": not a folder";
        return false;
    }
    // The launcher hands the drive's folder to the loader as a list split at ':' and ';', where a part would
    // be a folder relative to the current one; it refuses such a path, and so does the issue.
    const std::string physical = fs::canonical(drive, code).string();
    if (code) {
        error = issue.drive + ": " + code.message();
        return false;
    }
    if (physical.find_first_of(":;\n") != std::string::npos) {
        error = physical +
                ": the programs cannot be started safely from a folder whose path holds ':', ';' or a line "
                "break; use a drive mounted, or a folder named, without them";
        return false;
    }
    const fs::path target = drive / kBundleFolder;
    const bool present = fs::exists(fs::symlink_status(target, code));
    if (present && !issue.replace) {
        error = target.string() + ": already exists; left as it is (give --force to replace it)";
        return false;
    }
    const std::string suffix = ".cvtmp-" + std::to_string(getpid());
    const fs::path staging = drive / ("." + std::string(kBundleFolder) + suffix);
    const fs::path old = drive / ("." + std::string(kBundleFolder) + ".old" + suffix);
    const ScratchFolder scratch;
    if (scratch.path().empty()) {
        error = "no private folder can be made in the temporary folder for the issued programs";
        return false;
    }
    BundleContents contents;
    if (!Collect(issue, scratch.path(), contents, error) || !CheckRoom(issue, contents, error)) return false;
    fs::remove_all(staging, code);
    if (!Assemble(issue, contents, staging, error)) {
        fs::remove_all(staging, code);
        return false;
    }
    // Into place only when complete: an interrupted issue leaves the earlier bundle, or none.
    if (present) fs::rename(target, old, code);
    if (!code) fs::rename(staging, target, code);
    if (code) {
        error = target.string() + ": cannot be put in place: " + code.message();
        std::error_code ignored;
        if (present) fs::rename(old, target, ignored);  // the earlier bundle stays as it was
        fs::remove_all(staging, ignored);
        return false;
    }
    fs::remove_all(old, code);
    if (!WriteTextFile(drive / kLauncherName, contents.launcher, 0755, issue.fileSystem, error) ||
        !WriteTextFile(drive / kReadMeName, contents.readMe, 0644, issue.fileSystem, error))
        return false;
    // The drive may be pulled out as soon as the command ends.
    if (const int folder = open(drive.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); folder >= 0) {
        syncfs(folder);
        close(folder);
    }
    ListFiles(drive, written);
    return true;
}
