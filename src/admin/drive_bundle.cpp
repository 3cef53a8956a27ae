#include "admin/drive_bundle.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <system_error>

#include "admin/elf_file.h"
#include "admin/library_walk.h"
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
bool WriteTextFile(const fs::path& path, const std::string& text, fs::perms permissions, std::string& error) {
    const fs::path temporary =
        path.parent_path() / ("." + path.filename().string() + ".cvtmp-" + std::to_string(getpid()));
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!(out << text) || !out.flush()) {
            error = temporary.string() + ": cannot be written";
            return false;
        }
    }
    std::error_code code;
    fs::permissions(temporary, permissions, code);  // a FAT drive keeps no permission bits
    fs::rename(temporary, path, code);
    if (code) {
        fs::remove(temporary, code);
        error = path.string() + ": cannot be written";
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

// What the bundle holds, found before the drive is changed: the programs, and every other file as its source
// and its place in the bundle.
struct BundleContents {
    std::string loader;  // the dynamic loader the programs name
    std::vector<std::string> programs;
    std::vector<std::pair<fs::path, fs::path>> copies;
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

// Finds what the bundle holds and checks it, writing nothing.
bool Collect(const DriveIssue& issue, BundleContents& contents, std::string& error) {
    std::error_code code;
    for (const char* name : kPrograms) {
        const fs::path source = fs::path(issue.programFolder) / name;
        if (!fs::exists(source, code)) {
            error = source.string() + ": not found beside cvault-admin";
            return false;
        }
        contents.programs.push_back(source.string());
    }
    // Before the walk, which resolves their libraries through the same run paths.
    if (!CheckRunPaths(contents.programs, error)) return false;
    if (!ReadElfInterpreter(contents.programs.front(), contents.loader, error)) {
        error = contents.programs.front() + ": " + error;
        return false;
    }
    std::map<std::string, std::string> libraries;
    if (!WalkLibraries(contents.loader, contents.programs, libraries, error)) return false;
    const auto core = libraries.find("libQt6Core.so.6");
    if (core == libraries.end()) {
        error = contents.programs.front() + ": does not use Qt 6";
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
    return CheckRunPaths(copied, error);
}

// Writes the bundle into `staging`.
bool Assemble(const DriveIssue& issue, const BundleContents& contents, const fs::path& staging,
              std::string& error) {
    std::error_code code;
    fs::create_directories(staging / "lib", code);
    if (code) {
        error = staging.string() + ": " + code.message();
        return false;
    }
    for (const std::string& source : contents.programs) {
        PolicyOutcome found = PolicyOutcome::kNoRecord;
        const TkStatus status =
            IssueProgram(source, issue.record, OutputTarget((staging / fs::path(source).filename()).string()),
                         false, found);
        if (status != kTkOk) {
            error = source + (status == kTkNoSuchFile ? ": not found beside cvault-admin"
                              : found == PolicyOutcome::kApplied || found == PolicyOutcome::kMalformed
                                  ? ": already carries a policy record; issue from an unissued copy"
                                  : ": cannot be copied with the policy");
            return false;
        }
    }
    for (const auto& [source, place] : contents.copies) {
        fs::create_directories((staging / place).parent_path(), code);
        if (!code) fs::copy_file(source, staging / place, code);
        if (code) {
            error = source.string() + ": " + code.message();
            return false;
        }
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
    BundleContents contents;
    if (!Collect(issue, contents, error)) return false;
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
    const fs::perms executable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec;
    const fs::perms readable =
        fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;
    if (!WriteTextFile(drive / kLauncherName, Launcher(contents.loader), executable, error) ||
        !WriteTextFile(drive / kReadMeName, ReadMe(contents.loader), readable, error))
        return false;
    // The drive may be pulled out as soon as the command ends.
    if (const int folder = open(drive.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); folder >= 0) {
        syncfs(folder);
        close(folder);
    }
    ListFiles(drive, written);
    return true;
}
