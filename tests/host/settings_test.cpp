/*
 * Tests for reading settings.ini and the storage service's systemd unit from a temporary tree.
 * InstallationFolder must name an existing folder that still fits kInstallDirLimit with its slash.
 * HelpSite and FilterPortPath fall back to defaults, and StorageServiceImagePath takes the first
 * ExecStart command.
 */
#include "host/settings.h"

#include <gtest/gtest.h>

#include "host/storage_service.h"
#include "temp_tree.h"

namespace {

TEST(Settings, InstallationFolderIsTrimmedAndEndsWithASlash) {
    TempTree tree;
    std::string folder = tree.MakeFolder("opt/tollan");
    // A comment line, a section header, a key in another case and blanks on both sides of the
    // value are all expected to be accepted.
    tree.Write("etc/carryvault/settings.ini",
               "# product line\n[Framework]\n  installdir =   " + folder + "  \n");
    EXPECT_EQ(InstallationFolder(tree.Paths()), folder + "/");

    // A slash already present at the end is not doubled.
    tree.Write("etc/carryvault/settings.ini", "InstallDir=" + folder + "/\n");
    EXPECT_EQ(InstallationFolder(tree.Paths()), folder + "/");
}

TEST(Settings, InstallationFolderMissingInvalidOrTooLongIsAbsent) {
    TempTree tree;
    EXPECT_EQ(InstallationFolder(tree.Paths()), std::nullopt) << "no settings file";

    std::string file = tree.Write("opt/file", "not a folder");
    std::string long_folder = tree.Root();
    while (long_folder.size() < kInstallDirLimit) long_folder += "/" + std::string(200, 'd');
    // The loop stops once the folder is at least kInstallDirLimit long, so with its slash it
    // exceeds the limit. The folder is created, so length alone explains the absence.
    std::filesystem::create_directories(long_folder);
    const std::string cases[] = {
        "Other=1\n",                                      // no InstallDir
        "InstallDir=\n",                                  // empty
        "InstallDir=" + tree.Path("opt/missing") + "\n",  // no such folder
        "InstallDir=" + file + "\n",                      // a file, not a folder
        "InstallDir=" + long_folder + "\n",               // does not fit with its slash
    };
    for (const std::string& settings : cases) {
        tree.Write("etc/carryvault/settings.ini", settings);
        EXPECT_EQ(InstallationFolder(tree.Paths()), std::nullopt) << settings;
    }
}

TEST(Settings, HelpSiteAndPortPathFallBackToDefaults) {
    TempTree tree;
    EXPECT_EQ(HelpSite(tree.Paths()), "") << "the shipped pages";
    EXPECT_EQ(FilterPortPath(tree.Paths()), kDefaultFilterPortPath);
    // Blanks around the equals sign are dropped from the value.
    tree.Write("etc/carryvault/settings.ini", "HelpSite = help.example.org\nFilterPortPath=/run/qrn/port\n");
    EXPECT_EQ(HelpSite(tree.Paths()), "help.example.org");
    EXPECT_EQ(FilterPortPath(tree.Paths()), "/run/qrn/port");
}

TEST(StorageService, ImagePathIsTheFirstExecStartCommand) {
    TempTree tree;
    EXPECT_EQ(StorageServiceImagePath(tree.Paths()), "") << "no unit";

    struct Case {
        const char* unit;
        const char* expected;
        bool present;
    };
    // An ExecStart outside [Service] is ignored and the first of several commands counts. An empty
    // ExecStart drops the ones before it, and a one-character command is read but not counted as a
    // present service.
    const Case cases[] = {
        {"[Unit]\nExecStart=/wrong/section\n[Service]\nExecStart=/usr/sbin/strovaned -f\n",
         "/usr/sbin/strovaned -f", true},
        {"[Service]\nExecStart=/a\nExecStart=/b\n", "/a", true},              // first command of the list
        {"[Service]\nExecStart=/a\nExecStart=\nExecStart=/c\n", "/c", true},  // empty assignment resets
        {"[Service]\nType=simple\n", "", false},                              // no command
        {"[Service]\nExecStart=x\n", "x", false},  // one character is not a service
    };
    for (const Case& c : cases) {
        tree.Write("lib/systemd/system/strovane.service", c.unit);
        std::string path = StorageServiceImagePath(tree.Paths());
        EXPECT_EQ(path, c.expected) << c.unit;
        EXPECT_EQ(StorageServicePresent(path), c.present) << c.unit;
    }

    // A unit in a folder of higher precedence wins.
    tree.Write("etc/systemd/system/strovane.service", "[Service]\nExecStart=/etc/override\n");
    // The unit under etc/systemd/system takes precedence over the one under lib/systemd/system.
    EXPECT_EQ(StorageServiceImagePath(tree.Paths()), "/etc/override");
}

}  // namespace
