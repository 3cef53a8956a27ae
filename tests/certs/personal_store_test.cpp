/*
 * Tests how a personal certificate and its protected private key are imported into, used from and
 * removed from a store, and how a passphrase-protected PKCS #12 file in a store is handled. Opens
 * seals "secret" for serial 51 with the sender's store and reports whether the named store opens
 * it to those exact bytes. Passphrase questions from the named store go to the fixture's
 * ScriptedPassphraseUi, so each test controls answers and counts questions.
 */
#include "certs/personal_store.h"

#include <gtest/gtest.h>

#include "certs/cert_helper.h"
#include "common/temp_dir.h"
#include "common/test_pki.h"

namespace {

using namespace testpki;
namespace fs = std::filesystem;

class PersonalStoreTest : public ::testing::Test {
  protected:
    fs::path Stores(const std::string& name) const { return temp.path() / name; }

    // Opens an envelope for Alice with the store `name`; true when it opened.
    bool Opens(const std::string& name) {
        const CertDescriptor recipient = Personal(u"51");
        uint8_t envelope[2000];
        size_t length = 0;
        // The sender needs no UI: sealing uses certificates only.
        CAPIHelper sender(CertStoreLocation{Stores("sender")});
        EXPECT_EQ(sender.EncryptTAVRSwithCerts("secret", envelope, sizeof(envelope), length, &recipient, 1),
                  0);
        CAPIHelper helper(CertStoreLocation{Stores(name)}, &ui);
        uint8_t content[160];
        size_t contentLength = 0;
        // Success requires both a zero result and the exact content, seven bytes including the
        // sealed NUL.
        return helper.DecryptEnvelope(envelope, length, content, sizeof(content), contentLength) == 0 &&
               std::string(reinterpret_cast<char*>(content), contentLength) == std::string("secret", 7);
    }

    TempDir temp;
    Authority pki;
    ScriptedPassphraseUi ui;
    // No passphrase argument is given, unlike the envelope tests.
    AliceAndBob people{pki, [this](const std::string& name) { return Stores(name); }, "51", "52"};
};

TEST_F(PersonalStoreTest, AnImportedProtectedKeyStaysProtectedAndIsAskedForOnce) {
    const fs::path file = temp.path() / "alice-protected.pem";
    WriteText(file, Pem(people.alice.get()) + KeyPem(RsaKey(0).get(), "pem pass") + Pem(pki.ca.get()));
    std::u16string serial;
    // No answers are queued, so the PEM passphrase question is declined and the import reports
    // cancellation.
    EXPECT_EQ(ImportPersonalCertificate(CertStoreLocation{Stores("importer")}, file, &ui, serial),
              kTkCancelled);
    ui.answers = {u"pem pass"};
    ASSERT_EQ(ImportPersonalCertificate(CertStoreLocation{Stores("importer")}, file, &ui, serial), kTkOk);
    EXPECT_EQ(serial, u"51");
    // Two questions in all: the declined first import and the answered second one.
    EXPECT_EQ(ui.asked.size(), 2u);

    // The importing store gets the authority as a trust anchor before it is used to open anything.
    pki.Trust(Stores("importer"));
    EXPECT_FALSE(Opens("importer"));  // the stored key still needs its passphrase
    ui.answers = {u"pem pass"};
    EXPECT_TRUE(Opens("importer"));

    // A second removal of the same serial finds nothing and says so.
    EXPECT_EQ(RemovePersonalCertificate(CertStoreLocation{Stores("importer")}, u"51"), kTkOk);
    EXPECT_EQ(RemovePersonalCertificate(CertStoreLocation{Stores("importer")}, u"51"), kTkNoSuchItem);
}

TEST_F(PersonalStoreTest, AProtectedPkcs12InTheStoreIsAskedForOnlyToOpenAnEnvelope) {
    pki.Trust(Stores("holder"));
    WriteBytes(Stores("holder") / "MY" / "alice.p12",
               Pkcs12(people.alice.get(), RsaKey(0).get(), pki.ca.get(), "Alice", "p12 pass"));
    CAPIHelper helper(CertStoreLocation{Stores("holder")}, &ui);
    std::vector<CertDescriptor> list;
    // Listing does not open the protected PKCS #12 file, so it shows no certificate and asks
    // nothing.
    helper.ListUserCerts(list, false, false, false, false, false);
    EXPECT_TRUE(list.empty());
    EXPECT_TRUE(ui.asked.empty());
    ui.answers = {u"p12 pass"};
    EXPECT_TRUE(Opens("holder"));
    EXPECT_EQ(ui.asked, std::vector<std::u16string>{u"alice.p12"});
}

}  // namespace
