#pragma once

// The names an issued drive's bundle uses: the folder holding the programs, their libraries and plugins, and
// beside it the launcher and the text saying what to start. The administrator's console writes them; the
// window recognises its own files by them.

inline constexpr char kBundleFolder[] = "Carryvault";
inline constexpr char kLauncherName[] = "carryvault.sh";
inline constexpr char kReadMeName[] = "Carryvault - read me.txt";
