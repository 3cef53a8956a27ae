#pragma once

#include <string>

// The dynamic loader an ELF program names (its PT_INTERP), read from the file's program headers: the loader a
// launcher starts the program through where the file cannot be executed itself. 64-bit little-endian ELF
// only, as the programs are built; false with the cause in words otherwise.
[[nodiscard]] bool ReadElfInterpreter(const std::string& path, std::string& interpreter, std::string& error);
