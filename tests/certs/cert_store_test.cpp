/*
 * Tests the functions that install a DER certificate as a PEM file in a named store folder under a
 * root, remove that folder, and derive the root from the environment. Each test starts from a
 * location whose root does not exist yet, so every install has to create the folders itself. The
 * checks cover replacing an identical certificate, refusing malformed input and store names that
 * could leave the root, and failing when a folder cannot be made.
 */
#include "certs/cert_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <vector>

#include "common/temp_dir.h"
#include "common/test_certificate.h"

namespace {

namespace fs = std::filesystem;

// Lists only the entries directly inside the folder, without recursing.
std::vector<fs::path> FilesIn(const fs::path& folder) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path());
    return files;
}

class CertStoreTest : public ::testing::Test {
  protected:
    TempDir temp;
    // The root does not exist yet: installing creates it.
    CertStoreLocation location{temp.path() / "data" / "certstores"};
};

TEST_F(CertStoreTest, InstallsThePemIntoAPrivateStoreAndReplacesTheSameCertificate) {
    // Installing the same bytes twice succeeds both times.
    const auto der = MakeTestCertificateDer(0x1234);
    ASSERT_EQ(InstallCertificate(location, u"Tollan Removable Storage", der.data(), der.size()), kTkOk);
    ASSERT_EQ(InstallCertificate(location, u"Tollan Removable Storage", der.data(), der.size()), kTkOk);
    const fs::path store = location.root / "Tollan Removable Storage";
    struct stat info {};
    ASSERT_EQ(stat(store.c_str(), &info), 0);
    // The store folder is created with owner-only permissions, 0700.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    const auto files = FilesIn(store);
    ASSERT_EQ(files.size(), 1u);  // the second install replaced the first copy
    EXPECT_EQ(files[0].extension(), ".pem");
    // The file holds the same DER that was installed, wrapped as PEM.
    EXPECT_EQ(ReadPemCertificateDer(files[0]), der);

    const auto other = MakeTestCertificateDer(0x5678);
    ASSERT_EQ(InstallCertificate(location, u"Tollan Removable Storage", other.data(), other.size()), kTkOk);
    // A certificate with a different serial gets its own file beside the first.
    EXPECT_EQ(FilesIn(store).size(), 2u);

    // Removal deletes the store folder but keeps the root, and removing a store that is already
    // gone still reports success.
    ASSERT_EQ(RemoveCertStore(location, u"Tollan Removable Storage"), kTkOk);
    EXPECT_FALSE(fs::exists(store));
    EXPECT_TRUE(fs::exists(location.root));
    EXPECT_EQ(RemoveCertStore(location, u"Tollan Removable Storage"), kTkOk);  // already gone
}

// The input must be exactly one certificate. Short garbage, a certificate cut by one byte, one
// with a trailing byte and a null pointer are all bad data, and none of them creates the store
// folder.
TEST_F(CertStoreTest, RefusesWhatIsNotOneCertificate) {
    auto der = MakeTestCertificateDer(7);
    const std::vector<uint8_t> garbage = {0x30, 0x03, 0x02, 0x01, 0x05};
    EXPECT_EQ(InstallCertificate(location, u"S", garbage.data(), garbage.size()), kTkBadData);
    EXPECT_EQ(InstallCertificate(location, u"S", der.data(), der.size() - 1), kTkBadData);
    der.push_back(0);  // a byte after the certificate
    EXPECT_EQ(InstallCertificate(location, u"S", der.data(), der.size()), kTkBadData);
    EXPECT_EQ(InstallCertificate(location, u"S", nullptr, 0), kTkBadData);
    EXPECT_FALSE(fs::exists(location.root / "S"));
}

TEST_F(CertStoreTest, StoreNamesStayInsideTheRoot) {
    const auto der = MakeTestCertificateDer(9);
    // Each name is refused by both install and remove: empty, the dot entries, traversal, a path
    // separator, an embedded NUL (the view is given length 3), and a lone high surrogate, which
    // has no UTF-8 form.
    for (const std::u16string_view name :
         {std::u16string_view(u""), std::u16string_view(u"."), std::u16string_view(u".."),
          std::u16string_view(u"../escape"), std::u16string_view(u"a/b"), std::u16string_view(u"a\0b", 3),
          std::u16string_view(u"\xD800")}) {
        EXPECT_EQ(InstallCertificate(location, name, der.data(), der.size()), kTkBadArgument);
        EXPECT_EQ(RemoveCertStore(location, name), kTkBadArgument);
    }
    // The traversal name would have landed beside the root, so nothing may exist there.
    EXPECT_FALSE(fs::exists(temp.path() / "data" / "escape"));
    // A default location has an empty root and reports not ready.
    EXPECT_EQ(InstallCertificate(CertStoreLocation{}, u"S", der.data(), der.size()), kTkNotReady);
}

TEST_F(CertStoreTest, AStoreThatCannotBeCreatedFails) {
    const auto der = MakeTestCertificateDer(11);
    // A plain file or a symlink to a folder where a store folder should go is refused as access
    // denied. A root below a file fails with some other status.
    fs::create_directories(location.root);
    std::ofstream(location.root / "File") << "not a folder";
    EXPECT_EQ(InstallCertificate(location, u"File", der.data(), der.size()), kTkAccessDenied);
    fs::create_directory_symlink(temp.path(), location.root / "Link");
    EXPECT_EQ(InstallCertificate(location, u"Link", der.data(), der.size()), kTkAccessDenied);
    CertStoreLocation underFile{location.root / "File" / "stores"};
    EXPECT_NE(InstallCertificate(underFile, u"S", der.data(), der.size()), kTkOk);
}

TEST(CertStoreLocation, FollowsTheEnvironment) {
    // Pointers from getenv can be invalidated by later setenv calls, so the values are copied into
    // strings before anything changes.
    const char* saved[] = {std::getenv("CARRYVAULT_CERTSTORES"), std::getenv("XDG_DATA_HOME"),
                           std::getenv("HOME")};
    const std::string keep[] = {saved[0] ? saved[0] : "", saved[1] ? saved[1] : "", saved[2] ? saved[2] : ""};
    setenv("CARRYVAULT_CERTSTORES", "/stores", 1);
    setenv("XDG_DATA_HOME", "/xdg", 1);
    setenv("HOME", "/home/u", 1);
    // The explicit variable wins over both others.
    EXPECT_EQ(CertStoreLocationFromEnvironment().root, "/stores");
    unsetenv("CARRYVAULT_CERTSTORES");
    // Without it, an absolute XDG_DATA_HOME is used with a fixed subpath appended.
    EXPECT_EQ(CertStoreLocationFromEnvironment().root, "/xdg/carryvault/certstores");
    setenv("XDG_DATA_HOME", "relative", 1);  // not absolute: ignored
    EXPECT_EQ(CertStoreLocationFromEnvironment().root, "/home/u/.local/share/carryvault/certstores");
    unsetenv("XDG_DATA_HOME");
    unsetenv("HOME");
    // With none of the three set, the root is empty.
    EXPECT_TRUE(CertStoreLocationFromEnvironment().root.empty());
    const char* names[] = {"CARRYVAULT_CERTSTORES", "XDG_DATA_HOME", "HOME"};
    // Only variables that were set at the start are restored. The others stay unset, as they
    // already are at this point.
    for (int i = 0; i < 3; ++i) {
        if (saved[i] != nullptr) setenv(names[i], keep[i].c_str(), 1);
    }
}

}  // namespace
