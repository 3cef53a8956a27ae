// cvault as a user runs it: a real process, real files, its output and exit status.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "common/program_run.h"
#include "common/softhsm_token.h"
#include "common/temp_dir.h"
#include "common/test_pki.h"

namespace {

using CvaultRun = ProgramRun;

// Runs cvault in `folder` with `input` on its standard input.
CvaultRun Cvault(const TempDir& folder, const std::string& arguments, const std::string& input = "") {
    return RunProgram(folder, CV_CVAULT, arguments, input);
}

std::vector<uint8_t> Sample(size_t length) {
    std::vector<uint8_t> bytes(length);
    for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(i * 31 + i / 7);
    return bytes;
}

TEST(Cvault, EncryptsInspectsAndDecryptsAFile) {
    TempDir dir;
    const auto plaintext = Sample(5 * 1024 * 1024 + 3);
    WriteFileBytes(dir / "report.pdf", plaintext);
    WriteFileBytes(dir / "pw", {'s', 'e', 'c', 'r', 'e', 't', 's', 'a', 'u', 'c', 'e', '\n'});

    CvaultRun run = Cvault(dir, "encrypt --format container --password-file pw report.pdf");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_FALSE(std::filesystem::exists(dir / "report.pdf"));  // wiped once the container was written

    run = Cvault(dir, "info report.pdf.xml pw");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output, "report.pdf.xml: container (slots: password)\npw: plain\n");

    run = Cvault(dir, "decrypt --password-file - -o out report.pdf.xml", "secretsauce\n");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(ReadFileBytes(dir / "out/report.pdf"), plaintext);
}

TEST(Cvault, WrongPasswordsMissingFilesAndBadUsageHaveTheirStatuses) {
    TempDir dir;
    WriteFileBytes(dir / "a.txt", Sample(100));
    ASSERT_EQ(
        Cvault(dir, "encrypt --format container --keep --password-file - a.txt", "right password\n").status,
        0);
    EXPECT_EQ(ReadFileBytes(dir / "a.txt"), Sample(100));  // kept

    CvaultRun run = Cvault(dir, "decrypt --password-file - --in-place a.txt.xml", "wrong\n");
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.output, "cvault: a.txt.xml: wrong password\n");
    EXPECT_TRUE(std::filesystem::exists(dir / "a.txt.xml"));

    run = Cvault(dir, "info missing.xml");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, "cvault: missing.xml: no such file\n");

    EXPECT_EQ(Cvault(dir, "decrypt a.txt.xml").status, 2);  // neither -o nor --in-place
    EXPECT_EQ(Cvault(dir, "frobnicate").status, 2);
    // The container kept beside the plain file is replaced only with --force.
    run = Cvault(dir, "encrypt --format container --password-file - a.txt", "");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output,
              "cvault: a.txt: a.txt.xml already exists; left as it is (give --force to replace it)\n");
    EXPECT_EQ(Cvault(dir, "encrypt --format container --force --password-file - a.txt", "").status,
              3);  // no password
    // A new password must meet the policy's rules (an unissued copy asks for 8 characters at least).
    run = Cvault(dir, "encrypt --format container --force --password-file - a.txt", "short\n");
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.output.rfind("cvault: the password does not meet the policy's rules:\n", 0), 0u)
        << run.output;
    EXPECT_NE(run.output.find("Minimum password length required 8"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("Maximum password length 127"), std::string::npos) << run.output;

    // The plain file kept by --keep is in the way of the decrypted one.
    run = Cvault(dir, "decrypt --password-file - --in-place a.txt.xml", "right password\n");
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_EQ(run.output,
              "cvault: a.txt.xml: a.txt already exists; left as it is (give --force to replace it)\n");
    run = Cvault(dir, "decrypt --force --password-file - --in-place a.txt.xml", "right password\n");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_FALSE(std::filesystem::exists(dir / "a.txt.xml"));
    EXPECT_EQ(ReadFileBytes(dir / "a.txt"), Sample(100));
}

// A name that is not UTF-8 is shown as the window shows it: U+FFFD for each byte outside UTF-8.
TEST(Cvault, NamesThatAreNotUtf8AreShownWithReplacementCharacters) {
    TempDir dir;
    CvaultRun run = Cvault(dir, "info 'caf\xE9.xml'");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, "cvault: caf\xEF\xBF\xBD.xml: no such file\n");
}

// A copy without a policy record writes native files: converted in place, keeping their names.
TEST(Cvault, NativeFilesByDefaultInPlaceAndThroughFolders) {
    TempDir dir;
    std::filesystem::create_directories(dir.path() / "docs/sub");
    const auto first = Sample(70000), second = Sample(1);
    WriteFileBytes(dir / "docs/a.bin", first);
    WriteFileBytes(dir / "docs/sub/b.bin", second);

    CvaultRun run = Cvault(dir, "encrypt --password-file - docs", "Correct horse 1\n");
    ASSERT_EQ(run.status, 0) << run.output;
    run = Cvault(dir, "info docs/a.bin docs/sub/b.bin");
    EXPECT_EQ(run.output,
              "docs/a.bin: native (records: password)\ndocs/sub/b.bin: native (records: password)\n");

    // One command, one key set: the same records (so the same key-set key) and a file key of each file's own.
    const auto headerA = ReadFileBytes(dir / "docs/a.bin"), headerB = ReadFileBytes(dir / "docs/sub/b.bin");
    ASSERT_GE(headerB.size(), 4096u);
    const size_t documentLength = headerA[16] | (headerA[17] << 8);
    EXPECT_TRUE(std::equal(headerA.begin() + 72, headerA.begin() + 72 + static_cast<long>(documentLength),
                           headerB.begin() + 72));
    EXPECT_FALSE(std::equal(headerA.begin() + 40, headerA.begin() + 72, headerB.begin() + 40));

    run = Cvault(dir, "encrypt --password-file - docs/a.bin", "Correct horse 1\n");
    EXPECT_EQ(run.output, "cvault: docs/a.bin: already encrypted; left as it is\n");

    run = Cvault(dir, "decrypt --password-file - --in-place docs/a.bin", "wrong\n");
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.output, "cvault: docs/a.bin: wrong password\n");

    run = Cvault(dir, "decrypt --password-file - -o out docs", "Correct horse 1\n");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(ReadFileBytes(dir / "out/docs/a.bin"), first);
    EXPECT_EQ(ReadFileBytes(dir / "out/docs/sub/b.bin"), second);

    run = Cvault(dir, "decrypt --password-file - --in-place docs", "Correct horse 1\n");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(ReadFileBytes(dir / "docs/a.bin"), first);
    EXPECT_EQ(ReadFileBytes(dir / "docs/sub/b.bin"), second);
    EXPECT_EQ(Cvault(dir, "info docs/a.bin").output, "docs/a.bin: plain\n");
}

// The user's certificates from the command line: import, list, protect files for recipients, open them with
// the recipient's store alone, remove.
class CvaultCertificates : public ::testing::Test {
  protected:
    void SetUp() override { setenv("TZ", "UTC", 1); }
    void TearDown() override { unsetenv("CARRYVAULT_CERTSTORES"); }

    std::filesystem::path Stores(const std::string& name) const { return dir.path() / ("stores-" + name); }
    CvaultRun As(const std::string& store, const std::string& arguments, const std::string& input = "") {
        setenv("CARRYVAULT_CERTSTORES", Stores(store).c_str(), 1);
        return Cvault(dir, arguments, input);
    }

    TempDir dir;
    testpki::Authority pki;
    testpki::AliceAndBob people{pki, [this](const std::string& name) { return Stores(name); }, "71", "72"};
    testpki::Cert& alice = people.alice;
    testpki::Cert& bob = people.bob;
};

TEST_F(CvaultCertificates, FilesForTwoRecipientsOpenWithEitherStoreWithoutAPassword) {
    WriteFileBytes(dir / "c.txt", Sample(2000));
    WriteFileBytes(dir / "n.txt", Sample(3000));
    CvaultRun run = As("sender", "encrypt --format container --recipient 71 --recipient 72 c.txt");
    ASSERT_EQ(run.status, 0) << run.output;
    run = As("sender", "encrypt --format native --recipient 71 --recipient 72 n.txt");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(As("sender", "info c.txt.xml n.txt").output,
              "c.txt.xml: container (slots: certificate)\nn.txt: native (records: certificate)\n");

    for (const char* store : {"alice", "bob"}) {
        const std::string out = std::string("out-") + store;
        run = As(store, "decrypt -o " + out + " c.txt.xml n.txt");  // no password anywhere
        ASSERT_EQ(run.status, 0) << store << run.output;
        EXPECT_EQ(ReadFileBytes(dir / (out + "/c.txt")), Sample(2000));
        EXPECT_EQ(ReadFileBytes(dir / (out + "/n.txt")), Sample(3000));
    }
    // A store with neither key falls back to a password, which these files do not have.
    run = As("nobody", "decrypt --password-file - -o out-nobody c.txt.xml", "some password\n");
    EXPECT_EQ(run.status, 3) << run.output;
    EXPECT_FALSE(std::filesystem::exists(dir / "out-nobody/c.txt"));
}

TEST_F(CvaultCertificates, ARecipientAsWellAsAPassword) {
    WriteFileBytes(dir / "both.txt", Sample(500));
    CvaultRun run = As("sender", "encrypt --format container --recipient 72 --password-file - both.txt",
                       "Long enough 1\n");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(As("sender", "info both.txt.xml").output,
              "both.txt.xml: container (slots: password,certificate)\n");
    run = As("nobody", "decrypt --password-file - -o out both.txt.xml", "Long enough 1\n");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(ReadFileBytes(dir / "out/both.txt"), Sample(500));

    // A recipient that is not in the personal store is refused before anything is written.
    WriteFileBytes(dir / "other.txt", Sample(10));
    run = As("sender", "encrypt --format container --recipient 7F other.txt");
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.output, "cvault: --recipient 7F: no certificate with this serial in the personal store\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "other.txt.xml"));
}

TEST_F(CvaultCertificates, ImportListAndRemove) {
    using namespace testpki;
    WriteBytes(dir / "alice.p12", Pkcs12(alice.get(), RsaKey(0).get(), pki.ca.get(), "Alice", "p12 pass"));
    WriteText(dir / "bob.pem", Pem(bob.get()) + KeyPem(RsaKey(3).get()) + Pem(pki.ca.get()));
    WriteText(dir / "no-key.pem", Pem(bob.get()));
    WriteFileBytes(dir / "wrong", {'n', 'o', 'p', 'e', '\n'});
    WriteFileBytes(dir / "right", {'p', '1', '2', ' ', 'p', 'a', 's', 's', '\n'});

    EXPECT_EQ(As("nobody", "certs").output, "");
    CvaultRun run = As("nobody", "certs import --password-file wrong alice.p12");
    EXPECT_EQ(run.status, 3) << run.output;
    run = As("nobody", "certs import --password-file missing alice.p12");
    EXPECT_EQ(run.status, 3) << run.output;
    EXPECT_EQ(run.output.rfind("cvault: missing: cannot read the password file", 0), 0u) << run.output;
    run = As("nobody", "certs import --password-file right alice.p12");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output, "imported 71\n");
    run = As("nobody", "certs import bob.pem");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(As("nobody", "certs import no-key.pem").status, 3);
    struct stat info {};
    ASSERT_EQ(stat((Stores("nobody") / "MY").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    char expiry[32];
    const std::time_t notAfter = std::time(nullptr) + 365 * kDay;
    std::strftime(expiry, sizeof(expiry), "%x", std::gmtime(&notAfter));
    run = As("nobody", "certs");
    EXPECT_EQ(run.status, 0);
    // Bob's certificate has no friendly name and shows its subject's name instead.
    const std::string aliceLine = std::string("71\tAlice\tTest Issuing CA\t") + expiry + "\tAlice\n";
    const std::string bobLine = std::string("72\tBob\tTest Issuing CA\t") + expiry + "\tBob\n";
    EXPECT_TRUE(run.output == aliceLine + bobLine || run.output == bobLine + aliceLine) << run.output;

    // The imported key kept its passphrase; Bob's key, which had none, opens without a question.
    std::string stored;
    for (const auto& entry : std::filesystem::directory_iterator(Stores("nobody") / "MY")) {
        const auto bytes = ReadFileBytes(entry.path().string());
        stored.append(bytes.begin(), bytes.end());
    }
    EXPECT_NE(stored.find("BEGIN ENCRYPTED PRIVATE KEY"), std::string::npos);
    EXPECT_NE(stored.find("BEGIN PRIVATE KEY"), std::string::npos);
    WriteFileBytes(dir / "f.txt", Sample(100));
    ASSERT_EQ(As("sender", "encrypt --format container --recipient 72 f.txt").status, 0);
    run = As("nobody", "decrypt -o out f.txt.xml");
    EXPECT_EQ(run.status, 0) << run.output;

    EXPECT_EQ(As("nobody", "certs remove 71").status, 0);
    EXPECT_EQ(As("nobody", "certs").output, bobLine);
    run = As("nobody", "certs remove 71");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, "cvault: 71: no certificate with this serial in the personal store\n");
}

// Carol keeps her key on a smart card (a SoftHSM token): cvault lists her certificate with the card's label,
// encrypts for it from the public half alone, and decrypts with the card once its PIN is given; a wrong PIN
// in a file is said to be wrong and costs the card one try only.
TEST_F(CvaultCertificates, ACertificateOnASmartCardListsEncryptsAndDecrypts) {
    using namespace testpki;
    CertProfile profile;
    profile.serialHex = "74";
    profile.commonName = "Carol";
    profile.key = RsaKey(3);
    const Cert carol = pki.User(profile);
    testtoken::SoftHsmToken card(dir.path(), "Carol card");
    card.Add(carol.get(), RsaKey(3).get(), {0x74});
    card.Add(pki.ca.get(), nullptr, {0x0B});
    setenv("CARRYVAULT_PKCS11_MODULE", testtoken::kSoftHsmModule, 1);
    WriteFileBytes(dir / "pin", {'1', '2', '3', '4', '\n'});
    WriteFileBytes(dir / "wrong-pin", {'0', '0', '0', '0', '\n'});
    WriteFileBytes(dir / "c.txt", Sample(2000));
    WriteFileBytes(dir / "n.txt", Sample(3000));

    char expiry[32];
    const std::time_t notAfter = std::time(nullptr) + 365 * kDay;
    std::strftime(expiry, sizeof(expiry), "%x", std::gmtime(&notAfter));
    CvaultRun run = As("nobody", "certs");
    EXPECT_EQ(run.output, std::string("74\tCarol\tTest Issuing CA\t") + expiry + "\tCarol\tCarol card\n");

    ASSERT_EQ(As("nobody", "encrypt --format container --recipient 74 c.txt").status, 0);
    ASSERT_EQ(As("nobody", "encrypt --format native --recipient 74 n.txt").status, 0);

    run = As("nobody", "decrypt --pin-file wrong-pin -o out c.txt.xml n.txt");
    EXPECT_EQ(run.status, 3) << run.output;
    EXPECT_NE(run.output.find("cvault: wrong-pin: the token \"Carol card\" refused this PIN."),
              std::string::npos)
        << run.output;
    EXPECT_FALSE(std::filesystem::exists(dir / "out/c.txt"));

    run = As("nobody", "decrypt --pin-file pin -o out c.txt.xml n.txt");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(ReadFileBytes(dir / "out/c.txt"), Sample(2000));
    EXPECT_EQ(ReadFileBytes(dir / "out/n.txt"), Sample(3000));
    unsetenv("CARRYVAULT_PKCS11_MODULE");
}

// A card that shows its keys only once its PIN is given (as most do): its certificates for key encipherment
// are listed before, marked with the card's label; a file for one opens with the PIN, and one whose key the
// card turns out not to hold is named.
TEST_F(CvaultCertificates, ACardHidingItsKeysListsItsCertificatesAndNamesOneWithoutAKey) {
    using namespace testpki;
    CertProfile profile;
    profile.serialHex = "74";
    profile.commonName = "Carol";
    profile.key = RsaKey(3);
    const Cert carol = pki.User(profile);
    profile.serialHex = "75";
    profile.commonName = "Carol (old)";
    profile.key = RsaKey(2);
    const Cert old = pki.User(profile);
    testtoken::SoftHsmToken card(dir.path(), "Carol card");
    card.Add(carol.get(), RsaKey(3).get(), {0x74}, /*hidden=*/true);
    card.Add(old.get(), nullptr, {0x75});
    card.Add(pki.ca.get(), nullptr, {0x0B});
    setenv("CARRYVAULT_PKCS11_MODULE", testtoken::kSoftHsmModule, 1);
    WriteFileBytes(dir / "pin", {'1', '2', '3', '4', '\n'});
    WriteFileBytes(dir / "a.txt", Sample(2000));
    WriteFileBytes(dir / "b.txt", Sample(3000));

    CvaultRun run = As("nobody", "certs");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("74\tCarol\tTest Issuing CA\t"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("\tCarol\tCarol card\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("75\tCarol (old)\tTest Issuing CA\t"), std::string::npos) << run.output;

    ASSERT_EQ(As("nobody", "encrypt --format container --recipient 74 a.txt").status, 0);
    ASSERT_EQ(As("nobody", "encrypt --format container --recipient 75 b.txt").status, 0);
    run = As("nobody", "decrypt --pin-file pin -o out a.txt.xml");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(ReadFileBytes(dir / "out/a.txt"), Sample(2000));
    run = As("nobody", "decrypt --pin-file pin -o out b.txt.xml");
    EXPECT_EQ(run.status, 3) << run.output;
    EXPECT_NE(
        run.output.find("cvault: The token \"Carol card\" holds no private key for its certificate \"Carol "
                        "(old)\": files protected for that certificate cannot be opened with this token."),
        std::string::npos)
        << run.output;
    EXPECT_FALSE(std::filesystem::exists(dir / "out/b.txt"));
    unsetenv("CARRYVAULT_PKCS11_MODULE");
}

// A recipient must be able to receive an envelope, and a certificate imported in a state that cannot protect
// files is said to be so.
TEST_F(CvaultCertificates, UnusableCertificatesAreRefusedAsRecipientsAndWarnedOfOnImport) {
    using namespace testpki;
    CertProfile signing;
    signing.serialHex = "73";
    signing.commonName = "Signer";
    signing.keyUsage = "digitalSignature";
    pki.AddPersonal(Stores("sender"), "signer.pem", pki.User(signing).get(), nullptr);
    WriteFileBytes(dir / "s.txt", Sample(10));
    CvaultRun run = As("sender", "encrypt --format container --recipient 73 s.txt");
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(
        run.output,
        "cvault: --recipient 73: the certificate's key usage does not allow key encipherment, so it cannot "
        "protect files\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "s.txt.xml"));

    CertProfile expired;
    expired.serialHex = "74";
    expired.commonName = "Expired";
    expired.notBefore = std::time(nullptr) - 400 * kDay;
    expired.notAfter = std::time(nullptr) - 30 * kDay;
    WriteText(dir / "expired.pem",
              Pem(pki.User(expired).get()) + KeyPem(RsaKey(0).get()) + Pem(pki.ca.get()));
    run = As("nobody", "certs import expired.pem");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(
        run.output,
        "imported 74\ncvault: warning: 74 is not usable now (expired, not yet valid, revoked, or its chain "
        "is not trusted); it is not offered for encryption\n");
}

// Up to twenty recipients fit a native file's records; a container header holds as many as its 8192 bytes
// allow, and one too many is refused with the reason.
TEST_F(CvaultCertificates, ManyRecipientsFitANativeFileAndAContainerSaysWhenItIsFull) {
    using namespace testpki;
    std::string recipients;
    std::vector<std::string> serials;
    for (int i = 0; i < 12; ++i) {
        CertProfile profile;
        profile.serialHex = std::string("2") + "0123456789AB"[i];
        profile.commonName = "Recipient " + std::to_string(i);
        pki.AddPersonal(Stores("sender"), "r" + std::to_string(i) + ".pem", pki.User(profile).get(), nullptr);
        serials.push_back(profile.serialHex);
        if (i < 7) recipients += " --recipient " + profile.serialHex;
    }
    WriteFileBytes(dir / "n.txt", Sample(300));
    CvaultRun run = As("sender", "encrypt --format native" + recipients + " n.txt");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(As("sender", "info n.txt").output, "n.txt: native (records: certificate)\n");

    for (int i = 7; i < 12; ++i) recipients += " --recipient " + serials[static_cast<size_t>(i)];
    WriteFileBytes(dir / "c.txt", Sample(300));
    run = As("sender", "encrypt --format container" + recipients + " c.txt");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output,
              "cvault: c.txt: the certificate envelope for this many recipients does not fit in a container "
              "header (8192 bytes); use fewer recipients or the native format\n");
    EXPECT_EQ(ReadFileBytes(dir / "c.txt"), Sample(300));
    EXPECT_FALSE(std::filesystem::exists(dir / "c.txt.xml"));
}

}  // namespace
