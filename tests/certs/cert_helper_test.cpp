/*
 * Tests the certificate helper against a file-based store tree in a temporary folder. A test
 * authority issues user certificates and writes them, with optional private keys and friendly
 * names, into the personal store, and puts its anchors and CRLs in the root store; each test then
 * builds a fresh helper over that tree. The tests cover how serials become text and are looked up,
 * which certificates each listing filter keeps, the fields of a listed descriptor, the one-day
 * validity window, and chain and revocation checks. A derived fixture must call the base SetUp
 * first, so the zone and anchors are in place before any certificate is added.
 */
#include "certs/cert_helper.h"

#include <gtest/gtest.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdlib>
#include <set>

#include "common/temp_dir.h"
#include "common/test_pki.h"

namespace {

using namespace testpki;
namespace fs = std::filesystem;

// Collects the friendly names of a listing into a set, so comparisons ignore order and equal names
// collapse into one entry.
std::set<std::u16string> FriendlyNames(const std::vector<CertDescriptor>& list) {
    std::set<std::u16string> names;
    for (const auto& descriptor : list) names.insert(descriptor.friendlyName);
    return names;
}

// Local time is UTC in these tests, so that "today" and the day window are the same for every machine.
class CertHelperTest : public ::testing::Test {
  protected:
    // TZ is set before tzset so the C library's local-time conversions use UTC. The authority's
    // anchors are then written into the store tree, which every chain check needs.
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
        pki.Trust(stores());
    }
    fs::path stores() const { return temp.path() / "certstores"; }
    // Each call builds a new helper over the store tree, so files added after an earlier helper
    // was made are seen. The helper is given a pointer to the fixture's passphrase UI, which
    // outlives it.
    CAPIHelper Helper() { return CAPIHelper(CertStoreLocation{stores()}, &ui); }

    // Only the serial and common name are set; every other field keeps the profile's default.
    static CertProfile User(const std::string& serial, const std::string& name) {
        CertProfile profile;
        profile.serialHex = serial;
        profile.commonName = name;
        return profile;
    }

    TempDir temp;
    Authority pki;
    ScriptedPassphraseUi ui;
};

// Each case adds one more certificate and then lists the whole store, so the check is only that
// the row's serial text is among the listed entries. For 80 the DER content is 00 80, the sign
// byte keeping it positive; read least significant first that gives 8000.
TEST_F(CertHelperTest, SerialTextIsTheSerialBytesLeastSignificantFirst) {
    // Each row: the serial's DER content bytes and the text; the sign byte of a high-bit serial is kept.
    const struct {
        const char* serialHex;
        const char16_t* text;
    } cases[] = {{"010203", u"030201"}, {"80", u"8000"}, {"0A0B0C0D0E0F", u"0F0E0D0C0B0A"}};
    for (const auto& row : cases) {
        const Cert certificate = pki.User(User(row.serialHex, "Serial"));
        pki.AddPersonal(stores(), std::string(row.serialHex) + ".pem", certificate.get(), nullptr);
        CAPIHelper helper = Helper();
        std::vector<CertDescriptor> list;
        // All five filters are off, so every valid certificate in the store is listed.
        helper.ListUserCerts(list, false, false, false, false, false);
        const bool listed = std::any_of(list.begin(), list.end(),
                                        [&](const CertDescriptor& d) { return d.serialText == row.text; });
        EXPECT_TRUE(listed) << row.serialHex;
    }
}

// Serial 01ABCDEF has the text EFCDAB01, and its lower-case form finds the same certificate, with
// 0 meaning success.
TEST_F(CertHelperTest, FindsACertificateByItsSerialTextInAnyCase) {
    const Cert certificate = pki.User(User("01ABCDEF", "Alice"));
    pki.AddPersonal(stores(), "alice.pem", certificate.get(), RsaKey(0).get());
    CAPIHelper helper = Helper();
    CertificateRef found;
    ASSERT_EQ(helper.FindCertificateBySerial(Personal(u"efcdab01"), found), 0);
    EXPECT_EQ(X509_cmp(found.get(), certificate.get()), 0);
    EXPECT_TRUE(helper.IsCertificateStillValid(Personal(u"EFCDAB01")));

    // A different serial, or the right serial under another store name, is not found, and the
    // validity check answers false for a certificate it cannot find.
    EXPECT_EQ(helper.FindCertificateBySerial(Personal(u"EFCDAB02"), found), kCertHelperFailure);
    CertDescriptor otherStore = Personal(u"EFCDAB01");
    otherStore.storeName = u"Elsewhere";
    EXPECT_EQ(helper.FindCertificateBySerial(otherStore, found), kCertHelperFailure);
    EXPECT_FALSE(helper.IsCertificateStillValid(otherStore));
}

// A personal store with one certificate of each kind the filters tell apart.
class ListingTest : public CertHelperTest {
  protected:
    // Each row is chosen so one filter drops it: no key usage, key agreement only, an EC key, an
    // e-mail extended usage, expired two days ago, and revoked by the issuing CA's CRL. The
    // revoked certificate is made before the loop because the CRL is built from it.
    void SetUp() override {
        CertHelperTest::SetUp();
        CertProfile alice = User("11", "Alice");
        alice.extendedKeyUsage = "1.3.6.1.4.1.311.10.3.4";
        CertProfile history = User("12", "Alice Old");
        history.extendedKeyUsage = "anyExtendedKeyUsage";
        CertProfile bob = User("13", "Bob");
        bob.extendedKeyUsage = "emailProtection";
        bob.key = RsaKey(3);
        CertProfile plain = User("14", "Plain");
        plain.keyUsage.clear();
        CertProfile ec = User("15", "Ec");
        ec.keyUsage = "keyAgreement";
        ec.key = EcKey();
        CertProfile expired = User("16", "Expired");
        expired.notAfter = std::time(nullptr) - 2 * kDay;
        CertProfile revoked = User("17", "Revoked");
        const Cert revokedCert = pki.User(revoked);

        const struct {
            CertProfile profile;
            const char* friendlyName;
            bool withKey;
        } rows[] = {{alice, "Alice", true}, {history, "Alice History", true},
                    {bob, "Bob", true},     {plain, nullptr, false},
                    {ec, nullptr, true},    {expired, "Expired", true}};
        for (const auto& row : rows) {
            const Cert certificate = pki.User(row.profile);
            // A row with a key gets the profile's own key or, when the profile sets none, test key
            // 0. A row without a key is stored as a bare certificate, and a null friendly name
            // leaves it unnamed.
            pki.AddPersonal(stores(), row.profile.serialHex + ".pem", certificate.get(),
                            row.withKey ? (row.profile.key ? row.profile.key : RsaKey(0)).get() : nullptr,
                            row.friendlyName);
        }
        pki.AddPersonal(stores(), "17.pem", revokedCert.get(), RsaKey(0).get(), "Revoked");
        // The CRL is signed by the issuing CA and lists only the revoked certificate.
        WriteText(stores() / "Root" / "ca.crl", CrlPem(pki.ca.get(), pki.caKey.get(), {revokedCert.get()}));
        // Junk beside the certificates is skipped: not PEM, a truncated PEM, an empty PKCS#12.
        WriteText(stores() / "MY" / "notes.txt", "not a certificate");
        WriteText(stores() / "MY" / "cut.pem", Pem(pki.ca.get()).substr(0, 200));
        WriteText(stores() / "MY" / "empty.p12", "");
    }

    // The flags go to ListUserCerts in this order, and each true flag turns on one filter.
    std::set<std::u16string> Listed(bool key, bool keyEncipherment, bool dataOrAgreement, bool usage,
                                    bool noEc) {
        CAPIHelper helper = Helper();
        std::vector<CertDescriptor> list;
        helper.ListUserCerts(list, key, keyEncipherment, dataOrAgreement, usage, noEc);
        return FriendlyNames(list);
    }
};

TEST_F(ListingTest, EachFilterKeepsTheCertificatesItShould) {
    using Names = std::set<std::u16string>;
    // Certificates without a friendly name show their subject's name. Expired and revoked never appear, and
    // "Alice History" is dropped because other certificates are listed.
    EXPECT_EQ(Listed(false, false, false, false, false), (Names{u"Alice", u"Bob", u"Plain", u"Ec"}));
    // Requiring a private key drops Plain, the one row stored without a key.
    EXPECT_EQ(Listed(true, false, false, false, false), (Names{u"Alice", u"Bob", u"Ec"}));
    // Plain has no key-usage extension and Ec has key agreement only, so neither passes the
    // key-encipherment filter.
    EXPECT_EQ(Listed(false, true, false, false, false), (Names{u"Alice", u"Bob"}));
    // Ec passes this filter through key agreement, while Plain, with no key usage at all, still
    // does not.
    EXPECT_EQ(Listed(false, false, true, false, false), (Names{u"Alice", u"Bob", u"Ec"}));
    // Only Bob, whose extended usage is e-mail protection, is dropped by the usage filter.
    EXPECT_EQ(Listed(false, false, false, true, false), (Names{u"Alice", u"Plain", u"Ec"}));
    // The last filter drops Ec, the only row with an EC key.
    EXPECT_EQ(Listed(false, false, false, false, true), (Names{u"Alice", u"Bob", u"Plain"}));
}

TEST_F(ListingTest, DescriptorsNameTheCertificateAndItsExpiryInTheShortDateFormat) {
    CAPIHelper helper = Helper();
    std::vector<CertDescriptor> list(1);  // entries already in the list stay
    helper.ListUserCerts(list, false, true, false, false, false);
    // The list holds one entry from before, plus Alice and Bob, the two rows the key-encipherment
    // filter keeps. Index 1 is therefore the first appended entry.
    ASSERT_EQ(list.size(), 3u);
    const CertDescriptor& alice = list[1];
    EXPECT_EQ(alice.serialText, u"11");
    EXPECT_EQ(alice.subjectName, u"Alice");
    EXPECT_EQ(alice.issuerName, u"Test Issuing CA");
    EXPECT_EQ(alice.storeName, u"MY");
    EXPECT_TRUE(alice.currentUser);
    EXPECT_FALSE(alice.selected);
    // The test expects Alice's notAfter to be a year from now. The date is formatted with %x in
    // UTC, the zone the fixture sets, to match the descriptor's short date text.
    const std::time_t notAfter = std::time(nullptr) + 365 * kDay;
    char expected[32];
    std::strftime(expected, sizeof(expected), "%x", std::gmtime(&notAfter));
    EXPECT_EQ(alice.expiryText, std::u16string(expected, expected + std::strlen(expected)));
}

// The store holds only a certificate named as history, so it is listed instead of dropped.
TEST_F(CertHelperTest, HistoryCertificatesAreListedWhenTheyAreAllThereIs) {
    const Cert history = pki.User(User("21", "Alice"));
    pki.AddPersonal(stores(), "history.pem", history.get(), RsaKey(0).get(), "Alice History");
    CAPIHelper helper = Helper();
    std::vector<CertDescriptor> list;
    helper.ListUserCerts(list, false, false, false, false, false);
    EXPECT_EQ(FriendlyNames(list), std::set<std::u16string>{u"Alice History"});
}

// A certificate counts as valid from 00:00:01 on its notBefore day to 23:59:59 on its notAfter
// day, judged by the injected clock. With today at midnight UTC, notAfter today+1 keeps the first
// certificate valid up to today+86399. A notBefore of tomorrow at 01:00 makes the second valid
// from today+86401.
TEST_F(CertHelperTest, TheDayWindowRunsFrom000001OnTheFirstDayTo235959OnTheLast) {
    const std::time_t today = TodayUtc();
    CertProfile endsToday = User("31", "Ends today");
    endsToday.notAfter = today + 1;  // expired in the strict sense for most of the day
    CertProfile startsTomorrow = User("32", "Starts tomorrow");
    startsTomorrow.notBefore = today + kDay + 3600;
    const Cert ending = pki.User(endsToday);
    const Cert starting = pki.User(startsTomorrow);
    pki.AddPersonal(stores(), "31.pem", ending.get(), RsaKey(0).get());
    pki.AddPersonal(stores(), "32.pem", starting.get(), RsaKey(0).get());

    // Each row: the clock, and whether each certificate is valid then.
    const struct {
        std::time_t now;
        bool endingValid;
        bool startingValid;
    } rows[] = {{today + kDay - 1, true, false},   // 23:59:59 today
                {today + kDay, false, false},      // midnight: the last day is over, the first not begun
                {today + kDay + 1, false, true}};  // 00:00:01 tomorrow
    for (const auto& row : rows) {
        CAPIHelper helper = Helper();
        // The clock lambda captures the row by reference, and the helper that holds it lives only
        // within this iteration.
        helper.SetClock([&] { return row.now; });
        std::tm expiry{};
        // In every row the expiry out-parameter is filled even when the certificate is no longer
        // valid, and its time of day is 23:59:59, which is kDay - 1 = 86399 seconds.
        EXPECT_EQ(helper.IsEncryptionCertValid(ending.get(), &expiry), row.endingValid) << row.now;
        EXPECT_EQ(expiry.tm_hour * 3600 + expiry.tm_min * 60 + expiry.tm_sec, kDay - 1);
        EXPECT_EQ(helper.IsEncryptionCertValid(starting.get()), row.startingValid) << row.now;
        std::vector<CertDescriptor> list;
        helper.ListUserCerts(list, false, false, false, false, false);
        // The listing uses the same window, so it holds exactly the certificates valid at that
        // clock.
        EXPECT_EQ(list.size(), size_t{row.endingValid} + size_t{row.startingValid}) << row.now;
    }
}

// Unknown revocation is accepted. Once CRLs exist, a revoked leaf and a leaf under a revoked
// intermediate are refused, and with no trust anchor nothing is valid.
TEST_F(CertHelperTest, ChainsMustReachATrustAnchorAndNoElementMayBeRevoked) {
    CertProfile offline = User("41", "Offline");
    // The distribution point is a loopback address on a port with no listener, so it cannot be
    // fetched.
    offline.crlDistribution = "http://127.0.0.1:9/unreachable.crl";
    const Cert unreachable = pki.User(offline);
    const Cert revoked = pki.User(User("42", "Revoked"));
    // An intermediate revoked by the root makes its users invalid.
    CertProfile otherCa;
    otherCa.serialHex = "43";
    otherCa.commonName = "Revoked CA";
    otherCa.ca = true;
    otherCa.key = RsaKey(3);
    // The intermediate is signed by the root rather than the issuing CA, so only the root's CRL
    // can revoke it. Its own users are signed with RsaKey(3), its key.
    const Cert revokedCa = Issue(otherCa, pki.root.get(), pki.rootKey.get());
    const Cert underRevokedCa = Issue(User("44", "Under revoked"), revokedCa.get(), RsaKey(3).get());
    pki.AddPersonal(stores(), "41.pem", unreachable.get(), RsaKey(0).get());
    pki.AddPersonal(stores(), "42.pem", revoked.get(), RsaKey(0).get());
    // The file holds the leaf followed by its intermediate, so the chain to the root can be built
    // from the store.
    WriteText(stores() / "MY" / "44.pem", Pem(underRevokedCa.get()) + Pem(revokedCa.get()));

    CAPIHelper helper = Helper();
    // No revocation list at hand: revocation is unknown, which is accepted.
    EXPECT_TRUE(helper.IsEncryptionCertValid(unreachable.get()));
    EXPECT_TRUE(helper.IsEncryptionCertValid(revoked.get()));
    EXPECT_TRUE(helper.IsEncryptionCertValid(underRevokedCa.get()));

    // Each CRL is signed by the certificate that issued what it lists.
    WriteText(stores() / "Root" / "ca.crl", CrlPem(pki.ca.get(), pki.caKey.get(), {revoked.get()}));
    WriteText(stores() / "Root" / "root.crl", CrlPem(pki.root.get(), pki.rootKey.get(), {revokedCa.get()}));
    // Neither CRL lists the unreachable certificate, so it stays valid.
    EXPECT_TRUE(helper.IsEncryptionCertValid(unreachable.get()));
    EXPECT_FALSE(helper.IsEncryptionCertValid(revoked.get()));
    EXPECT_FALSE(helper.IsEncryptionCertValid(underRevokedCa.get()));

    // Without the root among the anchors nothing chains.
    fs::remove(stores() / "Root" / "root.pem");
    // Removing the root anchor fails even the certificate that was valid above, and a null
    // certificate is refused as well.
    EXPECT_FALSE(helper.IsEncryptionCertValid(unreachable.get()));
    EXPECT_FALSE(helper.IsEncryptionCertValid(nullptr));
}

}  // namespace
