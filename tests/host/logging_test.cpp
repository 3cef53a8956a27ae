/*
 * Tests for loading the logger library, each run in a temporary tree whose settings file names the
 * installation folder. InstallFolderWith copies a prebuilt library there under kLoggerLibraryName.
 * StartLogging is expected to load it and expose its entry through LogEntry, and LoadedFrom maps
 * that entry back to its file through dladdr. After every test, the fixture's TearDown calls
 * StopLogging and expects LogEntry to be null again, so no loaded logger carries over to the next
 * test.
 */
#include "host/logging.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/settings.h"
#include "temp_tree.h"

namespace {

// The file the loaded LogMsgW lives in.
std::string LoadedFrom(LogMsgWFunction function) {
    Dl_info info{};
    // dladdr gives 0 when the address lies in no loaded object; the empty result then matches no
    // expected path.
    if (dladdr(reinterpret_cast<void*>(function), &info) == 0 || info.dli_fname == nullptr) return {};
    // The path is made canonical so that symbolic links in the build or temporary folders do not
    // spoil the comparison with the canonical expected path.
    return std::filesystem::canonical(info.dli_fname).string();
}

// An installation folder holding a copy of `library` under the logger's name.
std::string InstallFolderWith(const TempTree& tree, const std::string& folder, const char* library) {
    std::filesystem::create_directories(folder);
    // copy_file fails when the target already exists, so each test builds its folder in a fresh
    // tree.
    std::filesystem::copy_file(library, folder + "/" + kLoggerLibraryName);
    tree.Write("etc/carryvault/settings.ini", "InstallDir=" + folder + "\n");
    return folder + "/" + kLoggerLibraryName;
}

class Logging : public ::testing::Test {
  protected:
    void TearDown() override {
        StopLogging();
        EXPECT_EQ(LogEntry(), nullptr);
    }
    TempTree tree_;
};

TEST_F(Logging, NoLibraryLeavesLoggingOff) {
    EXPECT_EQ(StartLogging(tree_.Paths(), "NoSuchLoggerLibrary.so"), 0);
    EXPECT_EQ(LogEntry(), nullptr);
    bool evaluated = false;
    // The comma expression sets evaluated only if CV_LOG evaluates its arguments; with no logger
    // it must not.
    CV_LOG(kLogInformation, 2, u"Test::Off", u"%d", (evaluated = true, 1));
    EXPECT_FALSE(evaluated) << "the call and its arguments are skipped";
}

TEST_F(Logging, LibraryWithoutLogInitIsUnloaded) {
    std::string path = InstallFolderWith(tree_, tree_.Path("opt/tollan"), CV_TEST_NO_INIT_LOGGER);
    EXPECT_EQ(StartLogging(tree_.Paths()), 0);
    EXPECT_EQ(LogEntry(), nullptr);
    // RTLD_NOLOAD loads nothing and returns null unless the library is already in the process, so
    // null shows that StartLogging unloaded it.
    EXPECT_EQ(dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr) << "still loaded";
}

TEST_F(Logging, LoadsFromTheInstallationFolder) {
    std::string path = InstallFolderWith(tree_, tree_.Path("opt/tollan"), CV_TEST_LOGGER);
    StartLogging(tree_.Paths());
    ASSERT_NE(LogEntry(), nullptr);
    EXPECT_EQ(LoadedFrom(LogEntry()), std::filesystem::canonical(path).string());
}

TEST_F(Logging, InstallationFolderTooLongForThePathLoadsByName) {
    // The folder itself fits the limit; with the library's name appended it does not. A library there
    // without LogInit would leave logging off, so a working logger proves the name search was used.
    std::string folder = tree_.Root();
    // Components of at most 200 characters are appended until the folder is exactly
    // kInstallDirLimit - 2 long; with 50 characters missing, the last component is a slash and 49
    // x's. The folder's trailing slash then fits the limit, but the appended library name does
    // not.
    const size_t target = kInstallDirLimit - 2;
    while (folder.size() + 1 < target)
        folder += "/" + std::string(std::min<size_t>(200, target - folder.size() - 1), 'x');
    InstallFolderWith(tree_, folder, CV_TEST_NO_INIT_LOGGER);
    ASSERT_TRUE(InstallationFolder(tree_.Paths()).has_value());

    StartLogging(tree_.Paths());
    ASSERT_NE(LogEntry(), nullptr) << "ctest puts the logger's folder on LD_LIBRARY_PATH";
    // The library found by name is the working test logger, not the copy without LogInit placed in
    // the folder.
    EXPECT_EQ(LoadedFrom(LogEntry()), std::filesystem::canonical(CV_TEST_LOGGER).string());
}

TEST_F(Logging, OurLoggerWritesOneLinePerCall) {
    std::string log_file = tree_.Path("carryvault.log");
    // The test logger is expected to write to the file this variable names; the variable is
    // removed again once logging stops.
    ASSERT_EQ(setenv("CARRYVAULT_LOG_FILE", log_file.c_str(), 1), 0);
    InstallFolderWith(tree_, tree_.Path("opt/tollan"), CV_TEST_LOGGER);
    EXPECT_EQ(StartLogging(tree_.Paths()), 1);
    // clang-format off
    const int line = __LINE__ + 1;
    // Traced expected output: %5.3s keeps three characters of abcdef and pads them to five, giving
    // two spaces before abc. %x of 255 gives ff, %% gives one percent sign, and the UTF-16 name
    // arrives as UTF-8. kLogFailure shows as kind 1 and kLogInformation as kind 5.
    CV_LOG(kLogFailure, 2, u"TAVRSFileHandler::DecryptTAVRSEncryptedFile", u"File %s: %d, %lu, %5.3s|%x %%", u"r\u00e9sum\u00e9.txt", -5, 7ul, u"abcdef", 255u);
    CV_LOG(kLogInformation, 0, u"Test::Second", u"done");
    // clang-format on
    StopLogging();
    unsetenv("CARRYVAULT_LOG_FILE");

    std::stringstream text;
    text << std::ifstream(log_file).rdbuf();
    std::string first, second, third;
    std::getline(text, first);
    std::getline(text, second);
    // Exactly two lines are expected, so a third getline must fail.
    EXPECT_FALSE(std::getline(text, third));
    // The source file as the project names it, not where the build machine kept it.
    std::string expected_site = " kind 1 channel 2 tests/host/logging_test.cpp:" + std::to_string(line) + " ";
    EXPECT_NE(first.find(expected_site), std::string::npos) << first;
    EXPECT_TRUE(first.ends_with(
        "(TAVRSFileHandler::DecryptTAVRSEncryptedFile) : File r\xC3\xA9sum\xC3\xA9.txt: -5, 7,   abc|ff %"))
        << first;
    EXPECT_TRUE(second.ends_with("(Test::Second) : done")) << second;
    EXPECT_NE(second.find(" kind 5 channel 0 "), std::string::npos) << second;
}

}  // namespace
