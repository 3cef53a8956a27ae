/*
 * Tests the CAPIHelper envelope calls against the openssl command line and against each other.
 * Envelopes made from the sender's store must open in openssl and in each recipient's store, and
 * envelopes made by openssl must open in the helper. The fixture keeps one store folder per person
 * under a temporary directory and writes Alice's certificate and an unprotected copy of her key as
 * PEM for openssl. Envelope and Open wrap the encrypt and decrypt calls in fixed buffers, and
 * passphrase prompts go to a ScriptedPassphraseUi. Later tests cover failures: missing recipients,
 * recipient counts, small buffers, damaged envelopes and stores holding unusable files.
 */
#include <gtest/gtest.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "certs/cert_helper.h"
#include "common/temp_dir.h"
#include "common/test_pki.h"
#include "host/host_paths.h"
#include "host/logging.h"

namespace {

using namespace testpki;
namespace fs = std::filesystem;

// The file is opened in binary mode so no byte is translated, and the two iterators copy every
// byte up to end of file.
std::vector<uint8_t> ReadAll(const fs::path& path) {
    std::ifstream stream(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

// Runs the openssl command line (a CMS implementation outside our code); true when it succeeded.
bool Openssl(const std::string& arguments) {
    // Callers quote paths with single quotes because the arguments go through the shell; output is
    // discarded so only the exit status counts.
    return std::system(("openssl " + arguments + " >/dev/null 2>&1").c_str()) == 0;
}

// Alice (serial 51) and Bob (serial 52) each have a store of their own; the sender's store holds both
// certificates without keys.
class EnvelopeTest : public ::testing::Test {
  protected:
    // openssl needs the recipient's certificate and a matching private key as plain files.
    // RsaKey(0) is the key that opens Alice's envelopes, and it is written here without a
    // passphrase, unlike the copy in her store.
    void SetUp() override {
        WriteText(temp.path() / "alice.crt", Pem(alice.get()));
        WriteText(temp.path() / "alice.key", KeyPem(RsaKey(0).get()));
    }

    // Each store is a folder under the temporary directory, named after whoever uses it.
    fs::path Stores(const std::string& name) const { return temp.path() / name; }
    // Prompts from helpers made here go to the fixture's scripted UI, so tests control and inspect
    // every passphrase question.
    CAPIHelper Helper(const std::string& name) { return CAPIHelper(CertStoreLocation{Stores(name)}, &ui); }

    // The envelope of `text` for the serials, built with the sender's store.
    std::vector<uint8_t> Envelope(const std::string& text, const std::vector<std::u16string>& serials) {
        // Every serial is looked up as a personal certificate in the sender's store, which holds
        // certificates only.
        std::vector<CertDescriptor> recipients;
        for (const auto& serial : serials) recipients.push_back(Personal(serial));
        // 2000 bytes is room enough for the envelopes of this file's short texts and one or two
        // recipients; length reports how much was used.
        std::vector<uint8_t> envelope(2000);
        size_t length = 0;
        CAPIHelper sender = Helper("sender");
        // EXPECT rather than ASSERT, because a gtest ASSERT cannot be used in a function that
        // returns a value.
        EXPECT_EQ(sender.EncryptTAVRSwithCerts(text.c_str(), envelope.data(), envelope.size(), length,
                                               recipients.data(), recipients.size()),
                  0);
        // The buffer is cut to the envelope's real size so the bytes can be written to a file or
        // compared as they are.
        envelope.resize(length);
        return envelope;
    }

    // Opens with the named store; the content, or nothing.
    std::optional<std::string> Open(const std::string& store, const std::vector<uint8_t>& envelope) {
        // 160 bytes is more than any content these tests seal; content larger than the buffer
        // makes the call fail rather than being cut.
        uint8_t content[160];
        size_t length = 0;
        CAPIHelper helper = Helper(store);
        // Every non-zero result becomes nullopt, so a declined prompt, a wrong passphrase and a
        // damaged envelope look alike to the tests.
        if (helper.DecryptEnvelope(envelope.data(), envelope.size(), content, sizeof(content), length) != 0)
            return std::nullopt;
        // The content keeps whatever NUL the sender sealed, which is why tests compare with
        // strings of an explicit length.
        return std::string(reinterpret_cast<char*>(content), length);
    }

    // Members are built in declaration order: the temporary folder must exist before people writes
    // stores through Stores, and pki and ui before the helpers that use them.
    TempDir temp;
    Authority pki;
    ScriptedPassphraseUi ui;
    // Alice's store key is protected by "alice pass"; Bob's has no passphrase, so opening with
    // Bob's store asks nothing.
    AliceAndBob people{pki, [this](const std::string& name) { return Stores(name); }, "51", "52",
                       "alice pass"};
    Cert& alice = people.alice;
    Cert& bob = people.bob;
};

TEST_F(EnvelopeTest, OurEnvelopeIsTripleDesCmsThatOpensslOpens) {
    // EncryptTAVRSwithCerts seals the text with its terminating NUL: "the key text" has 12
    // characters, so 13 bytes come back.
    const std::vector<uint8_t> envelope = Envelope("the key text", {u"51", u"52"});
    WriteBytes(temp.path() / "envelope.der", envelope);
    const fs::path out = temp.path() / "content";
    // -binary keeps openssl from translating line endings, so the output file holds exactly the
    // sealed bytes.
    ASSERT_TRUE(Openssl("cms -decrypt -binary -inform DER -in '" + (temp.path() / "envelope.der").string() +
                        "' -recip '" + (temp.path() / "alice.crt").string() + "' -inkey '" +
                        (temp.path() / "alice.key").string() + "' -out '" + out.string() + "'"));
    const std::vector<uint8_t> content = ReadAll(out);
    EXPECT_EQ(std::string(content.begin(), content.end()), std::string("the key text", 13));  // with its NUL

    const fs::path printed = temp.path() / "printed.txt";
    // -cmsout -print dumps the structure as text, and the checks below search that dump for the
    // content cipher and the recipient entries.
    ASSERT_TRUE(std::system(("openssl cms -cmsout -print -inform DER -in '" +
                             (temp.path() / "envelope.der").string() + "' > '" + printed.string() + "'")
                                .c_str()) == 0);
    std::stringstream text;
    text << std::ifstream(printed).rdbuf();
    EXPECT_NE(text.str().find("des-ede3-cbc"), std::string::npos);
    // One key-transport recipient per certificate.
    size_t recipients = 0;
    // Each key-transport recipient prints a line containing "d.ktri". Searching again from at + 1
    // moves past the match just found, so two serials give a count of 2.
    for (size_t at = text.str().find("d.ktri"); at != std::string::npos;
         at = text.str().find("d.ktri", at + 1))
        ++recipients;
    EXPECT_EQ(recipients, 2u);
}

// openssl seals the same text for Alice's certificate once with each cipher, and the helper must
// open both with Alice's store.
TEST_F(EnvelopeTest, EnvelopesFromOpensslOpenWhateverTheContentCipher) {
    const fs::path plain = temp.path() / "plain";
    WriteText(plain, "sealed elsewhere");
    for (const char* cipher : {"-des3", "-aes256"}) {
        const fs::path envelope = temp.path() / "openssl.der";
        ASSERT_TRUE(Openssl("cms -encrypt -binary " + std::string(cipher) + " -outform DER -in '" +
                            plain.string() + "' -out '" + envelope.string() + "' '" +
                            (temp.path() / "alice.crt").string() + "'"));
        // Each prompt uses up one answer, so the passphrase is queued again for every cipher.
        ui.answers = {u"alice pass"};
        EXPECT_EQ(Open("alice", ReadAll(envelope)), "sealed elsewhere") << cipher;
        // The prompt names the store file that holds Alice's protected key.
        EXPECT_EQ(ui.asked, std::vector<std::u16string>{u"alice.pem"});
        // Cleared so the next cipher's check sees only its own question.
        ui.asked.clear();
    }
}

TEST_F(EnvelopeTest, EachRecipientOpensWithItsOwnStoreAndNobodyElseDoes) {
    const std::vector<uint8_t> envelope = Envelope("for two", {u"51", u"52"});
    // No answers are queued, so any prompt would be declined; Bob's store opens without one.
    EXPECT_EQ(Open("bob", envelope), std::string("for two", 8));
    EXPECT_TRUE(ui.asked.empty());  // Bob's key has no passphrase
    ui.answers = {u"alice pass"};
    EXPECT_EQ(Open("alice", envelope), std::string("for two", 8));
    // A store with no key for either recipient cannot open the envelope.
    EXPECT_EQ(Open("nobody", envelope), std::nullopt);
    EXPECT_EQ(Open("sender", envelope), std::nullopt);  // certificates without keys
}

TEST_F(EnvelopeTest, AProtectedKeyOpensOnlyWithItsPassphrase) {
    // With no answers queued, the first attempt's prompt is declined.
    const std::vector<uint8_t> envelope = Envelope("guarded", {u"51"});
    EXPECT_EQ(Open("alice", envelope), std::nullopt);  // declined
    ui.answers = {u"wrong"};
    EXPECT_EQ(Open("alice", envelope), std::nullopt);
    // One prompt per attempt: declined (1) plus wrong (1) gives 2, so a wrong passphrase is not
    // asked for again within the same call.
    EXPECT_EQ(ui.asked.size(), 2u);
    // A helper built without a UI has no way to unlock a protected key, so opening fails.
    CAPIHelper noQuestions(CertStoreLocation{Stores("alice")});
    uint8_t content[160];
    size_t length = 0;
    EXPECT_EQ(noQuestions.DecryptEnvelope(envelope.data(), envelope.size(), content, sizeof(content), length),
              kCertHelperFailure);
}

TEST_F(EnvelopeTest, TheKeyVariantWrapsThirtyThreeBytesAndTheTextVariantDropsTheLast) {
    // kKeyEnvelopeContentLength is 33 here: 32 key bytes and a final zero.
    uint8_t key[kKeyEnvelopeContentLength];
    // Bytes 0xA0 to 0xC0 are distinct and non-zero, so a dropped or shifted byte would show in the
    // comparison.
    for (size_t i = 0; i < sizeof(key); ++i) key[i] = static_cast<uint8_t>(0xA0 + i);
    // The last byte is zero, as a string terminator would be.
    key[32] = 0;
    const CertDescriptor bobDescriptor = Personal(u"52");
    std::vector<uint8_t> envelope(2000);
    size_t length = 0;
    CAPIHelper sender = Helper("sender");
    ASSERT_EQ(sender.EncryptwithCerts(key, envelope.data(), envelope.size(), length, &bobDescriptor, 1), 0);
    envelope.resize(length);

    CAPIHelper helper = Helper("bob");
    uint8_t out[160];
    size_t outLength = 0;
    // DecryptEnvelopeText returns the content without its last byte: 32 of the 33 bytes.
    ASSERT_EQ(helper.DecryptEnvelopeText(envelope.data(), envelope.size(), out, sizeof(out), outLength), 0);
    EXPECT_EQ(std::vector<uint8_t>(out, out + outLength), std::vector<uint8_t>(key, key + 32));
    // DecryptEnvelope returns all 33 bytes.
    ASSERT_EQ(helper.DecryptEnvelope(envelope.data(), envelope.size(), out, sizeof(out), outLength), 0);
    EXPECT_EQ(outLength, 33u);
    // A buffer too small for the content is a failure, not a cut.
    EXPECT_EQ(helper.DecryptEnvelope(envelope.data(), envelope.size(), out, 32, outLength),
              kCertHelperFailure);
    // On failure the reported length is set to 0, not to the partial size.
    EXPECT_EQ(outLength, 0u);
}

TEST_F(EnvelopeTest, AMissingRecipientIsLoggedAndNoEnvelopeIsMade) {
    const fs::path logFile = temp.path() / "carryvault.log";
    // The logger writes to the file named by this variable, so it is set before StartLogging.
    ASSERT_EQ(setenv("CARRYVAULT_LOG_FILE", logFile.c_str(), 1), 0);
    StartLogging(HostPaths{});
    ASSERT_NE(LogEntry(), nullptr) << "ctest puts the logger's folder on LD_LIBRARY_PATH";
    // Serial 5f is in no store, so the second recipient cannot be found.
    const CertDescriptor recipients[] = {Personal(u"51"), Personal(u"5f")};
    // The buffer is filled with 0xEE and length starts at 99 so the checks can prove that failure
    // writes nothing and zeroes the length.
    std::vector<uint8_t> envelope(2000, 0xEE);
    size_t length = 99;
    CAPIHelper sender = Helper("sender");
    EXPECT_EQ(sender.EncryptTAVRSwithCerts("text", envelope.data(), envelope.size(), length, recipients, 2),
              kCertHelperFailure);
    // Logging stops and the variable is removed here, so later tests in the same process do not
    // log into this test's temporary folder.
    StopLogging();
    unsetenv("CARRYVAULT_LOG_FILE");
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(envelope, std::vector<uint8_t>(2000, 0xEE));
    std::stringstream log;
    log << std::ifstream(logFile).rdbuf();
    // The log line names the method and the serial that was missing.
    EXPECT_NE(
        log.str().find("(CAPIHelper::EncryptTAVRSwithCerts) : Certificate with serial no 5f , could not be "
                       "found to complete operation"),
        std::string::npos)
        << log.str();
}

TEST_F(EnvelopeTest, RecipientCountsOutsideOneToTwentyFail) {
    // All 21 entries are valid, so each failure below comes from the count alone.
    std::vector<CertDescriptor> many(21, Personal(u"51"));
    std::vector<uint8_t> envelope(64 * 1024);
    size_t length = 0;
    CAPIHelper sender = Helper("sender");
    // Zero recipients fails.
    EXPECT_EQ(sender.EncryptTAVRSwithCerts("x", envelope.data(), envelope.size(), length, many.data(), 0),
              kCertHelperFailure);
    // 21 recipients fails, one over the limit of 20.
    EXPECT_EQ(sender.EncryptTAVRSwithCerts("x", envelope.data(), envelope.size(), length, many.data(), 21),
              kCertHelperFailure);
    // Twenty recipients succeeds; the 64 KiB buffer leaves room for twenty key-transport entries.
    EXPECT_EQ(sender.EncryptTAVRSwithCerts("x", envelope.data(), envelope.size(), length, many.data(), 20),
              0);
    // An envelope larger than the caller's buffer is a failure.
    EXPECT_EQ(sender.EncryptTAVRSwithCerts("x", envelope.data(), 100, length, many.data(), 1),
              kCertHelperFailure);
}

TEST_F(EnvelopeTest, DamagedOrForeignEnvelopesFailCleanly) {
    const std::vector<uint8_t> envelope = Envelope("intact", {u"52"});
    // The intact envelope opens first, so each failure below comes from the change made to it.
    ASSERT_EQ(Open("bob", envelope), std::string("intact", 7));
    std::vector<uint8_t> flipped = envelope;
    // A byte five from the end of the envelope is altered.
    flipped[flipped.size() - 5] ^= 0x55;  // inside the encrypted content
    std::vector<uint8_t> trailing = envelope;
    // One byte appended after the complete envelope must also be rejected.
    trailing.push_back(0);
    const std::vector<uint8_t> cases[] = {
        {},
        {envelope.begin(), envelope.begin() + 1},
        {envelope.begin(), envelope.end() - 1},
        {envelope.begin(), envelope.begin() + static_cast<std::ptrdiff_t>(envelope.size() / 2)},
        trailing,
        flipped,
        {'n', 'o', 't', ' ', 'c', 'm', 's'},
        std::vector<uint8_t>(3000, 0x30),
        Envelope("for alice", {u"51"}),  // another recipient
    };
    // The case's size is printed so a failing case can be identified.
    for (const auto& bad : cases) EXPECT_EQ(Open("bob", bad), std::nullopt) << bad.size();
}

TEST_F(EnvelopeTest, AStoreWithJunkAndUnusableKeysStillOpensWithTheGoodOne) {
    // Each file added below carries a defect of its own: bad base64, a cut-off binary header, an
    // empty PKCS #12 file, a key that no longer parses or matches, and a folder with a
    // certificate's file name.
    const std::vector<uint8_t> envelope = Envelope("still fine", {u"52"});
    const fs::path my = Stores("bob") / "MY";
    WriteText(my / "a-junk.pem", "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n");
    WriteText(my / "a-binary.der", std::string("\x30\x82\xff\xff", 4));
    WriteText(my / "a-empty.pfx", "");
    // Bob's certificate again, with a damaged key and with another person's key: both fail before the good
    // file.
    std::string damagedKey = KeyPem(RsaKey(3).get());
    // The character is always changed, whatever it was: an 'A' becomes 'B', anything else becomes
    // 'A'.
    damagedKey[40] = damagedKey[40] == 'A' ? 'B' : 'A';
    WriteText(my / "a-damaged-key.pem", Pem(bob.get()) + damagedKey);
    // RsaKey(0) is Alice's key, so it does not match Bob's certificate.
    WriteText(my / "a-wrong-key.pem", Pem(bob.get()) + KeyPem(RsaKey(0).get()));
    fs::create_directories(my / "a-folder.pem");
    EXPECT_EQ(Open("bob", envelope), std::string("still fine", 11));
}

}  // namespace
