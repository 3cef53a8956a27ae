/*
 * Finds which shared libraries a set of ELF files pulls in by running the dynamic loader in its
 * --list mode and parsing what it prints, keeping only names outside a fixed list of system
 * prefixes. WalkLibraries calls ListWithLoader once per file, so one failed loader run or one
 * unresolved library stops the whole walk with a message. LocateLibrary answers a separate
 * question: where a library opened by name at run time would come from. It finds this by loading
 * the library into this process with dlopen and reading back its path.
 */
#include "admin/library_walk.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <sstream>
#include <string_view>

// The process environment, passed to the loader unchanged so it resolves libraries with the same
// variables as this process.
extern char** environ;

namespace {

// The C library, its loader and its companions; the kernel's virtual library; and the graphics stack, whose
// libraries the computer's drivers plug into.
constexpr std::string_view kSystemPrefixes[] = {"ld-linux",
                                                "linux-vdso.so",
                                                "libc.so",
                                                "libm.so",
                                                "libpthread.so",
                                                "libdl.so",
                                                "librt.so",
                                                "libutil.so",
                                                "libresolv.so",
                                                "libanl.so",
                                                "libmvec.so",
                                                "libnss_",
                                                "libBrokenLocale.so",
                                                "libGL.so",
                                                "libGLX.so",
                                                "libGLdispatch.so",
                                                "libEGL.so",
                                                "libOpenGL.so",
                                                "libGLESv2.so",
                                                "libgbm.so",
                                                "libdrm.so",
                                                "libvulkan.so",
                                                "libwayland-client.so",
                                                "libwayland-server.so",
                                                "libwayland-egl.so",
                                                "libwayland-cursor.so"};

// Runs `loader --list file` and returns what it printed; false when it could not run or failed.
bool ListWithLoader(const std::string& loader, const std::string& file, std::string& output) {
    // Both pipe ends are close-on-exec. The dup2 onto standard output gives the child a copy
    // without that flag, so the spawned loader keeps only its output.
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    std::array<char*, 4> arguments{const_cast<char*>(loader.c_str()), const_cast<char*>("--list"),
                                   const_cast<char*>(file.c_str()), nullptr};
    pid_t child = 0;
    const int spawned = posix_spawn(&child, loader.c_str(), &actions, nullptr, arguments.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copy of the write end must be closed before reading; otherwise read would never
    // see end of file after the child exits.
    close(pipeEnds[1]);
    output.clear();
    char buffer[4096];
    // Nothing is read when the spawn failed. Otherwise output is gathered until end of file,
    // retrying interrupted reads and stopping on any other read error.
    for (ssize_t n; spawned == 0 && (n = read(pipeEnds[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        output.append(buffer, static_cast<size_t>(n));
    }
    close(pipeEnds[0]);
    int status = -1;
    // The wait comes only after the pipe is drained, so a child with long output cannot stall on a
    // full pipe while the parent waits.
    if (spawned == 0) waitpid(child, &status, 0);
    // A crash or a nonzero exit counts as failure even when output was read.
    return spawned == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

bool IsSystemLibrary(const std::string& fileName) {
    for (const std::string_view prefix : kSystemPrefixes) {
        // On a name shorter than the prefix, compare reports them unequal, so short names never
        // match.
        if (fileName.compare(0, prefix.size(), prefix) == 0) return true;
    }
    return false;
}

bool LocateLibrary(const std::string& fileName, std::string& path) {
    // RTLD_LOCAL keeps the library's symbols out of the global scope. dlopen still loads it, with
    // its dependencies, into this process.
    void* library = dlopen(fileName.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (library == nullptr) return false;
    link_map* map = nullptr;
    // Only an absolute l_name counts as found; an empty or relative name gives no path.
    const bool found = dlinfo(library, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr && map->l_name[0] == '/';
    if (found) path = map->l_name;
    // The path is copied out of the link map first, because the map belongs to the handle closed
    // here.
    dlclose(library);
    return found;
}

bool WalkLibraries(const std::string& loader, const std::vector<std::string>& files,
                   std::map<std::string, std::string>& libraries, std::string& error) {
    for (const std::string& file : files) {
        std::string output;
        if (!ListWithLoader(loader, file, output)) {
            error = file + ": the dynamic loader " + loader + " cannot list its libraries";
            return false;
        }
        // Lines "\tNAME => PATH (0xADDRESS)"; the loader and the kernel's library have no arrow.
        std::istringstream lines(output);
        for (std::string line; std::getline(lines, line);) {
            const size_t arrow = line.find(" => ");
            if (arrow == std::string::npos) continue;
            // Skips the leading tab or spaces. For example, "\tlibfoo.so.1 => /usr/lib/libfoo.so.1
            // (0x...)" gives the name "libfoo.so.1".
            const std::string name =
                line.substr(line.find_first_not_of(" \t"), arrow - line.find_first_not_of(" \t"));
            std::string path = line.substr(arrow + 4);
            // Cuts at the last " (". The example path becomes "/usr/lib/libfoo.so.1", while "not
            // found" has no " (" and stays whole, which the next check catches.
            path = path.substr(0, path.rfind(" ("));
            if (path == "not found" || path.empty()) {
                error = file + ": needs " + name + ", which the build machine does not have";
                return false;
            }
            // emplace keeps the first path recorded for a name. A library that several files need
            // is listed once, and entries already in `libraries` are never replaced.
            if (!IsSystemLibrary(name)) libraries.emplace(name, path);
        }
    }
    return true;
}
