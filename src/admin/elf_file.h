#pragma once

#include <string>

// What the dynamic loader reads of an ELF file before any of its code runs, read from the file itself with
// every offset and size checked against it. 64-bit little-endian ELF only, as the programs are built; false
// with the cause in words otherwise.

// The dynamic loader a program names (its PT_INTERP): the loader a launcher starts the program through where
// the file cannot be executed itself.
[[nodiscard]] bool ReadElfInterpreter(const std::string& path, std::string& interpreter, std::string& error);

// Checks that every folder the file's RPATH and RUNPATH name is absolute or under $ORIGIN. An empty or
// relative entry is taken by the loader relative to the current folder, from which a library planted there
// would be loaded into the program. False with the cause in words, naming the entry, otherwise; a file
// without a dynamic section has no run path.
[[nodiscard]] bool CheckElfRunPaths(const std::string& path, std::string& error);

// Whether the file begins as an ELF file does; a file of another kind (a script) is no object the loader
// reads.
[[nodiscard]] bool HasElfMagic(const std::string& path);
