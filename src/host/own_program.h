#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "host/host_paths.h"

// The program's own file: the one whose appended policy applies and whose drive the program runs from.

// The path of the file the running code was mapped from: the line of HostPaths' proc/self/maps whose range
// holds this function (the host layer is linked statically into each program, so the function lies in the
// program's own code). Started through the dynamic loader, self/exe names the loader, not the program; the
// kernel's record of what is mapped cannot be changed by the environment or the arguments, so a changed
// launcher cannot point the program at another copy's policy. Falls back to proc/self/exe when no such file
// is found (no readable maps, no file mapping there, or a file deleted since it was mapped, which self/exe
// still opens when the program was started directly).
[[nodiscard]] std::string OwnProgramFile(const HostPaths& paths);

// The pathname of the file mapping in `maps` (self/maps text) whose range holds `address`; empty when the
// line holding it maps no file, names a deleted file or an ambiguous name (an escaped line break), or when no
// well-formed line holds it. Malformed lines are skipped.
[[nodiscard]] std::string MappedFileAt(std::string_view maps, uintptr_t address);
