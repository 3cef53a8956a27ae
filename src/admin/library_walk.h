#pragma once

#include <map>
#include <string>
#include <vector>

// The shared libraries a set of ELF files needs, as the build machine's dynamic loader resolves them (its own
// `--list` mode walks the whole dependency graph), less those every Linux desktop provides itself: the C
// library with its loader, and the graphics stack that must match the computer's drivers.

// Whether a library, by its file name, belongs to what the computer provides.
[[nodiscard]] bool IsSystemLibrary(const std::string& fileName);

// The file the build machine's loader finds for a library named `fileName` (by opening it, as a program that
// opens it by name at run time would); false when there is none.
[[nodiscard]] bool LocateLibrary(const std::string& fileName, std::string& path);

// Adds to `libraries` (file name -> resolved path) every library `files` need that is not a system library.
// False with the cause in words when the loader cannot be run or a library is not found.
[[nodiscard]] bool WalkLibraries(const std::string& loader, const std::vector<std::string>& files,
                                 std::map<std::string, std::string>& libraries, std::string& error);
