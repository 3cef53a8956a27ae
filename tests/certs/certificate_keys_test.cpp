/*
 * Tests certificate key slots end to end. A sender's helper, whose stores hold the recipients'
 * certificates without keys, wraps a content key for several recipients. Each recipient's helper,
 * over a store with only that recipient's certificate and key, unwraps it. Both the container's
 * header slot and the native file's key-set records are covered, along with the limits on
 * recipient count and size and the failures when a recipient is missing or no store can open the
 * key. Every store tree gets the authority's anchors, so chains can be checked on both sides.
 */
#include "certs/certificate_keys.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#include "common/opened_source.h"
#include "common/temp_dir.h"
#include "common/test_pki.h"
#include "container/native_conversion.h"
#include "container/native_file.h"

namespace {

using namespace testpki;
namespace fs = std::filesystem;

// Store name for the master certificate in the sender's tree; the master descriptor points to this
// store instead of the personal one.
constexpr char16_t kMasterStore[] = u"Carryvault Master";

// Reads a whole file as bytes; a file that cannot be opened gives an empty vector.
std::vector<uint8_t> ReadAll(const fs::path& path) {
    std::ifstream stream(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

// Holds one container reference for a test.
struct Container {
    EncryptedContainer* container = nullptr;
    // Creation is checked with a non-fatal expectation, and the destructor releases the reference
    // when the test's scope ends.
    Container() { EXPECT_EQ(NewEncryptedContainer(&container), kTkOk); }
    ~Container() { ReleaseContainer(container); }
    EncryptedContainer& operator*() { return *container; }
};

// Files protected for Alice (61), Bob (62) and the master certificate (63) by a sender whose stores hold
// their certificates only; each recipient keeps a store with their own key.
class CertificateKeysTest : public ::testing::Test {
  protected:
    // Each person's own store holds their certificate and private key. The sender gets the
    // certificates alone, with the master one going into its own named store through
    // InstallCertificate. Key indexes 0, 3 and 2 give each recipient a different test key.
    void SetUp() override {
        const struct {
            const char* serial;
            const char* name;
            int key;
        } people[] = {{"61", "Alice", 0}, {"62", "Bob", 3}, {"63", "Master", 2}};
        for (const auto& person : people) {
            CertProfile profile;
            profile.serialHex = person.serial;
            profile.commonName = person.name;
            profile.key = RsaKey(person.key);
            const Cert certificate = pki.User(profile);
            const std::string store = person.name;
            pki.Trust(Stores(store));
            pki.AddPersonal(Stores(store), "own.pem", certificate.get(), RsaKey(person.key).get());
            if (std::string(person.name) == "Master") {
                const std::vector<uint8_t> der = Der(certificate.get());
                EXPECT_EQ(InstallCertificate(CertStoreLocation{Stores("sender")}, kMasterStore, der.data(),
                                             der.size()),
                          kTkOk);
            } else {
                pki.AddPersonal(Stores("sender"), store + ".pem", certificate.get(), nullptr);
            }
        }
        // The sender and the empty store also get the anchors, so a failure in the empty store
        // comes from having no matching key, not from a broken chain.
        pki.Trust(Stores("sender"));
        pki.Trust(Stores("Nobody"));
        CertDescriptor master = Personal(u"63");
        master.storeName = kMasterStore;
        // Serials 61, 62 and 63 are one byte each, so their serial text reads the same as the hex.
        recipients = {Personal(u"61"), Personal(u"62"), master};
        plain = (temp.path() / "plain.txt").string();
        // The plaintext is 3000 bytes of a repeating pattern, with i * 7 truncated to its low
        // byte.
        for (int i = 0; i < 3000; ++i) plaintext.push_back(static_cast<uint8_t>(i * 7));
        WriteBytes(plain, plaintext);
    }

    fs::path Stores(const std::string& name) const { return temp.path() / ("stores-" + name); }

    // `count` more recipients (serials 0x100 on) in the sender's store, their keys taken in turn from the
    // four test keys; the last one's own store, with its key, is called "Last".
    std::vector<CertDescriptor> ManyRecipients(size_t count) {
        std::vector<CertDescriptor> many;
        for (size_t i = 0; i < count; ++i) {
            CertProfile profile;
            char serial[8];
            // Serials count up from hex 100, and each has three digits for the counts used here.
            std::snprintf(serial, sizeof(serial), "%zX", 0x100 + i);
            profile.serialHex = serial;
            profile.commonName = "Recipient " + std::to_string(i);
            profile.key = RsaKey(static_cast<int>(i % 4));
            const Cert certificate = pki.User(profile);
            pki.AddPersonal(Stores("sender"), profile.commonName + ".pem", certificate.get(), nullptr);
            // Only the last recipient gets a store that can open the result.
            if (i + 1 == count) {
                pki.Trust(Stores("Last"));
                pki.AddPersonal(Stores("Last"), "own.pem", certificate.get(), profile.key.get());
            }
            std::u16string serialText;
            // Pairs of hex digits are taken from the right, and an odd leading digit is padded
            // with 0. For 100 this gives 00 then 01, so the text is 0001: the content bytes 01 00,
            // least significant first.
            for (int k = static_cast<int>(std::strlen(serial)) - 2; k >= -1; k -= 2) {
                // The serial text: the DER content bytes, least significant first.
                const std::string byte = k < 0 ? std::string("0") + serial[0] : std::string(serial + k, 2);
                serialText += std::u16string(byte.begin(), byte.end());
            }
            many.push_back(Personal(serialText));
        }
        return many;
    }
    // These helpers are built without a passphrase UI.
    CAPIHelper Helper(const std::string& name) { return CAPIHelper(CertStoreLocation{Stores(name)}); }

    TempDir temp;
    Authority pki;
    std::vector<CertDescriptor> recipients;
    std::string plain;
    std::vector<uint8_t> plaintext;
};

TEST_F(CertificateKeysTest, AContainerForTwoRecipientsAndTheMasterOpensWithEachStoreAlone) {
    const std::string sealed = (temp.path() / "plain.txt.xml").string();
    {
        Container container;
        ASSERT_EQ(CreateContainer(*container, plain), kTkOk);
        CAPIHelper sender = Helper("sender");
        // One slot is added for all three recipients together.
        ASSERT_EQ(AddContainerCertificateSlot(sender, *container, recipients), kTkOk);
        ASSERT_EQ(EncryptPayload(*container, {sealed, true}), kTkOk);
    }
    for (const char* store : {"Alice", "Bob", "Master", "Nobody"}) {
        Container container;
        ASSERT_EQ(OpenContainerHeader(*container, sealed, true), kTkOk);
        CAPIHelper helper = Helper(store);
        const TkStatus status = OpenContainerCertificateSlot(helper, *container);
        // A store with no recipient key cannot open the slot and reports a bad argument.
        if (std::string(store) == "Nobody") {
            EXPECT_EQ(status, kTkBadArgument);
            continue;
        }
        ASSERT_EQ(status, kTkOk) << store;
        const fs::path out = temp.path() / (std::string("out-") + store);
        ASSERT_EQ(DecryptPayload(*container, {out.string(), true}), kTkOk);
        EXPECT_EQ(ReadAll(out), plaintext) << store;
    }
}

TEST_F(CertificateKeysTest, ASlotThatOpensToAnotherKeyIsRefused) {
    Container container;
    ASSERT_EQ(CreateContainer(*container, plain), kTkOk);
    // An envelope of base64 text that is not this container's key.
    CAPIHelper sender = Helper("sender");
    uint8_t envelope[kEnvelopeBufferSize];
    size_t length = 0;
    // The text is wrapped for the first recipient only, so that store can open the envelope, but
    // what it yields is not the container's key.
    ASSERT_EQ(sender.EncryptTAVRSwithCerts("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=", envelope,
                                           sizeof(envelope), length, recipients.data(), 1),
              0);
    // The raw envelope goes in directly, not through the path that wraps the container's own key.
    ASSERT_EQ(AddCertificateSlot(*container, envelope, length), kTkOk);
    CAPIHelper alice = Helper("Alice");
    // Unwrapping succeeds but the result does not match the container, so the slot is refused as
    // bad data.
    EXPECT_EQ(OpenContainerCertificateSlot(alice, *container), kTkBadData);
}

TEST_F(CertificateKeysTest, ANativeFileWithCertificateRecordsOpensWithEachStoreAlone) {
    KeySet keySet;
    ASSERT_EQ(keySet.NewKeySetKey(), kTkOk);
    CAPIHelper sender = Helper("sender");
    KeyRecordRef users;
    KeyRecordRef master;
    // One record wraps the key set's key for the two users. A second record, under the master
    // identifier, wraps it for the master certificate alone.
    ASSERT_EQ(MakeCertificateRecord(sender, kCertificateRecordIdentifier, keySet.Key(),
                                    {recipients[0], recipients[1]}, u"alice", users),
              kTkOk);
    ASSERT_EQ(MakeCertificateRecord(sender, kMasterCertificateRecordIdentifier, keySet.Key(), {recipients[2]},
                                    u"alice", master),
              kTkOk);
    // The record carries the provider name, type flags and identifier that follow from the record
    // identifier passed in.
    EXPECT_EQ(ProviderName(users->provider), u"MSCAPI");
    EXPECT_EQ(users->typeFlags, 32);
    EXPECT_EQ(master->identifier, u"MASTERCERTIFICATE");
    ASSERT_EQ(keySet.GetList()->Add(users), kTkOk);
    ASSERT_EQ(keySet.GetList()->Add(master), kTkOk);
    // The key set is serialized after both records are added, so the document written into the
    // file header includes them.
    ASSERT_EQ(SerializeKeySet(keySet), kTkOk);
    const std::string sealed = (temp.path() / "native.txt").string();
    ASSERT_EQ(EncryptNativeFile(OpenedSource(plain), keySet.Key(), keySet.Document(), sealed), kTkOk);

    for (const char* store : {"Alice", "Bob", "Master", "Nobody"}) {
        FileObject file;
        ASSERT_EQ(FileSetPath(file, sealed, kFileKindFile), kTkOk);
        ASSERT_EQ(FileOpen(file, 0), kTkOk);
        std::vector<uint8_t> document;
        // Only the key-set document is read from the header, then parsed into a fresh key set so
        // the records are opened as a reader would open them.
        ASSERT_EQ(ReadNativeHeader(file, nullptr, &document), kTkOk);
        KeySet read;
        ASSERT_EQ(ParseKeySet(read, document.data(), document.size()), kTkOk);
        CAPIHelper helper = Helper(store);
        uint8_t key[32] = {};
        // A store with no matching key finds nothing and reports no such item.
        const TkStatus status = OpenCertificateRecords(helper, *read.List(), key);
        if (std::string(store) == "Nobody") {
            EXPECT_EQ(status, kTkNoSuchItem);
            continue;
        }
        ASSERT_EQ(status, kTkOk) << store;
        // The 32 recovered bytes equal the key set's own key.
        EXPECT_EQ(std::vector<uint8_t>(key, key + 32), std::vector<uint8_t>(keySet.Key(), keySet.Key() + 32));
        const fs::path out = temp.path() / (std::string("native-out-") + store);
        ASSERT_EQ(DecryptNativeFile(OpenedSource(sealed), key, out.string()), kTkOk);
        EXPECT_EQ(ReadAll(out), plaintext) << store;
    }
}

// Seven 2048-bit recipients make an envelope of about 3 KB, more than the 2,000 bytes once given to it.
TEST_F(CertificateKeysTest, SevenRecipientsOnANativeKeySetWork) {
    const std::vector<CertDescriptor> seven = ManyRecipients(7);
    KeySet keySet;
    ASSERT_EQ(keySet.NewKeySetKey(), kTkOk);
    CAPIHelper sender = Helper("sender");
    KeyRecordRef record;
    ASSERT_EQ(
        MakeCertificateRecord(sender, kCertificateRecordIdentifier, keySet.Key(), seven, u"alice", record),
        kTkOk);
    // The wrapped envelope is larger than 2000 bytes.
    EXPECT_GT(record->blob.size(), 2000u);
    ASSERT_EQ(keySet.GetList()->Add(record), kTkOk);
    ASSERT_EQ(SerializeKeySet(keySet), kTkOk);
    const std::string sealed = (temp.path() / "native.txt").string();
    ASSERT_EQ(EncryptNativeFile(OpenedSource(plain), keySet.Key(), keySet.Document(), sealed), kTkOk);

    FileObject file;
    ASSERT_EQ(FileOpenForReading(file, sealed), kTkOk);
    std::vector<uint8_t> document;
    ASSERT_EQ(ReadNativeHeader(file, nullptr, &document), kTkOk);
    KeySet read;
    ASSERT_EQ(ParseKeySet(read, document.data(), document.size()), kTkOk);
    CAPIHelper last = Helper("Last");
    uint8_t key[32] = {};
    // Only the last recipient's store is used, so the record opens with the key of its seventh
    // recipient.
    ASSERT_EQ(OpenCertificateRecords(last, *read.List(), key), kTkOk);
    const fs::path out = temp.path() / "native-out";
    ASSERT_EQ(DecryptNativeFile(OpenedSource(sealed), key, out.string()), kTkOk);
    EXPECT_EQ(ReadAll(out), plaintext);
}

// A container's header region holds 8192 bytes at most: with 2048-bit keys this many recipients fit beside a
// password slot, and one more is refused when the slot is added, leaving the container as it was.
constexpr size_t kContainerRecipientsThatFit = 7;

TEST_F(CertificateKeysTest, AContainerTakesTheRecipientsItsHeaderHolds) {
    // The list has eight recipients. The fitting set drops the first rather than the last, so the
    // recipient that has a store stays in both lists.
    const std::vector<CertDescriptor> many = ManyRecipients(kContainerRecipientsThatFit + 1);
    const std::vector<CertDescriptor> fitting(many.begin() + 1, many.end());
    CAPIHelper sender = Helper("sender");
    const std::string sealed = (temp.path() / "plain.txt.xml").string();
    {
        Container container;
        ASSERT_EQ(CreateContainer(*container, plain), kTkOk);
        ASSERT_EQ(AddPasswordSlot(*container, u"pw"), kTkOk);
        // Eight recipients beside the password slot exceed the header and are refused.
        EXPECT_EQ(AddContainerCertificateSlot(sender, *container, many), kTkRequestTooLarge);
        // The slot mask still shows only the password slot, so the refused add left nothing
        // behind.
        EXPECT_EQ(GetKeySlotMask((*container).header), kSlotPassword1);
        ASSERT_EQ(AddContainerCertificateSlot(sender, *container, fitting), kTkOk);
        ASSERT_EQ(EncryptPayload(*container, sealed), kTkOk);
    }
    Container container;
    ASSERT_EQ(OpenContainerHeader(*container, sealed, true), kTkOk);
    CAPIHelper last = Helper("Last");
    // The last recipient's key opens the certificate slot; the password slot is not used.
    ASSERT_EQ(OpenContainerCertificateSlot(last, *container), kTkOk);
    const fs::path out = temp.path() / "out";
    ASSERT_EQ(DecryptPayload(*container, out.string()), kTkOk);
    EXPECT_EQ(ReadAll(out), plaintext);
}

// More recipients than a file may have are refused by name, before any envelope is made.
TEST_F(CertificateKeysTest, MoreThanTwentyRecipientsAreRefused) {
    // One descriptor is repeated kMaxSelectedCertificates + 1 times. The count alone causes the
    // refusal, since that recipient does exist.
    const std::vector<CertDescriptor> tooMany(kMaxSelectedCertificates + 1, recipients[0]);
    CAPIHelper sender = Helper("sender");
    KeyRecordRef record;
    uint8_t key[32] = {};
    EXPECT_EQ(MakeCertificateRecord(sender, kCertificateRecordIdentifier, key, tooMany, u"alice", record),
              kTkRequestTooLarge);
    Container container;
    ASSERT_EQ(CreateContainer(*container, plain), kTkOk);
    // The container path applies the same limit.
    EXPECT_EQ(AddContainerCertificateSlot(sender, *container, tooMany), kTkRequestTooLarge);
}

TEST_F(CertificateKeysTest, NoRecordIsMadeWhenARecipientIsMissing) {
    KeySet keySet;
    ASSERT_EQ(keySet.NewKeySetKey(), kTkOk);
    CAPIHelper sender = Helper("sender");
    KeyRecordRef record;
    // Serial 99 is in no store, so the whole record is refused even though the first recipient
    // exists, and the output reference stays null.
    EXPECT_EQ(MakeCertificateRecord(sender, kCertificateRecordIdentifier, keySet.Key(),
                                    {recipients[0], Personal(u"99")}, u"alice", record),
              kTkBadArgument);
    EXPECT_EQ(record, nullptr);
    // A list without certificate records has nothing to open.
    uint8_t key[32];
    CAPIHelper alice = Helper("Alice");
    // An empty record list gives no such item, the same status as a store without a matching key.
    EXPECT_EQ(OpenCertificateRecords(alice, KeyRecordList(), key), kTkNoSuchItem);
}

}  // namespace
