#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "common/file_text.h"

// The files of an issued drive as `cvault-admin issue --drive` lays them out, made small on a fake drive: the
// bundle's folder with the program, a library and a plugin, and beside it the launcher and the read-me.
struct IssuedLayout {
    explicit IssuedLayout(const std::string& drive)
        : folder(drive + "/Carryvault"),
          program(folder + "/carryvault"),
          library(folder + "/lib/libQt6Core.so.6"),
          plugin(folder + "/plugins/platforms/libqxcb.so"),
          launcher(drive + "/carryvault.sh"),
          readMe(drive + "/Carryvault - read me.txt") {
        for (const std::string* file : Files()) {
            std::filesystem::create_directories(std::filesystem::path(*file).parent_path());
            std::ofstream(*file) << "the bundle's " << *file;
        }
    }

    std::vector<const std::string*> Files() const {
        return {&program, &library, &plugin, &launcher, &readMe};
    }

    // Every file of the bundle and its bytes: compared before and after, nothing may change.
    std::map<std::string, std::string> Contents() const {
        std::map<std::string, std::string> contents;
        for (const std::string* file : Files())
            contents[*file] = std::filesystem::exists(*file) ? ReadFileText(*file) : "(missing)";
        return contents;
    }

    std::string folder, program, library, plugin, launcher, readMe;
};
