/*
 * Tests CAPIHelper with private keys on a PKCS #11 token: a TokenStore loads the SoftHSM module, a
 * SoftHSM token in the temporary folder holds Carol's certificate and usually her key, and
 * ScriptedPinUi answers PIN questions. The fixture's helper uses a file store holding only the
 * trust anchor together with that TokenStore, so Carol's certificate is seen only on the token.
 * The tests cover listing, when the PIN is asked for and how often, wrong PINs, envelopes from
 * OpenSSL's CMS with several key transports, missing or hidden keys, and file stores that keep
 * working when the module does not load. The last test checks how the module choice comes from an
 * environment variable and the settings file.
 */
#include <gtest/gtest.h>
#include <openssl/cms.h>
#include <openssl/rsa.h>

#include <deque>
#include <fstream>
#include <optional>

#include "certs/cert_helper.h"
#include "certs/token_store.h"
#include "common/softhsm_token.h"
#include "common/temp_dir.h"
#include "common/test_pki.h"

namespace {

using namespace testpki;
using testtoken::SoftHsmToken;
namespace fs = std::filesystem;

// The token is created under this label, and the tests expect it back in listings, prompts and
// reports.
constexpr char kLabel[] = "Carol's card";

// Answers PIN questions from a list (declining when it runs out) and records every question.
class ScriptedPinUi : public TokenPinUi {
  public:
    // Each question is recorded with its label, retry flag and tries left, and prompts keeps the
    // full text TokenPinPrompt builds so tests can check its wording. When the answers run out the
    // question is declined by returning false.
    bool AskTokenPin(const TokenPinRequest& request, SecretText& pin) override {
        asked.push_back({std::u16string(request.tokenLabel), request.afterWrongPin, request.triesLeft});
        prompts.push_back(TokenPinPrompt(request));
        if (answers.empty()) return false;
        pin.assign(answers.front().begin(), answers.front().end());
        answers.pop_front();
        return true;
    }
    void ReportTokenLocked(std::u16string_view label) override { locked.emplace_back(label); }
    // Stores the text of the report, so the test can check the exact wording shown to the user.
    void ReportTokenKeyMissing(std::u16string_view certificateName, std::u16string_view label) override {
        keysMissing.push_back(TokenKeyMissingText(certificateName, label));
    }

    struct Asked {
        std::u16string label;
        bool afterWrongPin;
        PinTriesLeft triesLeft;
    };
    std::deque<std::u16string> answers;
    std::vector<Asked> asked;
    std::vector<std::u16string> prompts;
    std::vector<std::u16string> locked;
    std::vector<std::u16string> keysMissing;  // the reports' texts
};

// Carol's certificate (serial 61) with its key on a SoftHSM token; her certificate store holds the trust
// anchor and no key at all.
class TokenTest : public ::testing::Test {
  protected:
    // Carol's certificate uses RsaKey(3), the key later put on the token, and the authority is
    // trusted in the file store so her chain can be checked.
    TokenTest() {
        CertProfile profile;
        profile.serialHex = "61";
        profile.commonName = "Carol";
        profile.key = RsaKey(3);
        carol = pki.User(profile);
        pki.Trust(stores);
    }

    std::vector<CertDescriptor> List(CAPIHelper& helper) {
        std::vector<CertDescriptor> list;
        // All five listing flags are false here.
        helper.ListUserCerts(list, false, false, false, false, false);
        return list;
    }

    // The envelope of `text` for Carol, made by the helper from her public certificate on the token.
    std::vector<uint8_t> EnvelopeForCarol(const std::string& text) {
        std::vector<uint8_t> envelope(4000);
        size_t length = 0;
        const CertDescriptor recipient = Personal(u"61");
        // The fixture's helper does the sealing itself, so it must find Carol's certificate
        // through the token.
        EXPECT_EQ(helper.EncryptTAVRSwithCerts(text.c_str(), envelope.data(), envelope.size(), length,
                                               &recipient, 1),
                  0);
        envelope.resize(length);
        return envelope;
    }

    std::optional<std::string> Open(CAPIHelper& opener, const std::vector<uint8_t>& envelope) {
        uint8_t content[160];
        size_t length = 0;
        // DecryptEnvelopeText drops the last content byte, the NUL the sender sealed, so "first
        // key" is sealed as 10 bytes and comes back as its 9 characters.
        if (opener.DecryptEnvelopeText(envelope.data(), envelope.size(), content, sizeof(content), length) !=
            0)
            return std::nullopt;
        return std::string(reinterpret_cast<char*>(content), length);
    }

    TempDir temp;
    fs::path stores = temp.path() / "stores";
    Authority pki;
    Cert carol;
    // Members are built in declaration order: temp before stores and the token, pins before
    // tokens, and tokens before the helper that points to it.
    SoftHsmToken token{temp.path(), kLabel};
    ScriptedPinUi pins;
    // kOne names a single module, here the SoftHSM library.
    TokenStore tokens{{TokenModuleChoice::Kind::kOne, testtoken::kSoftHsmModule}, &pins};
    CAPIHelper helper{CertStoreLocation{stores}, nullptr, &tokens};
};

TEST_F(TokenTest, TheCardsCertificateIsListedWithItsLabelAndNothingIsAsked) {
    token.Add(carol.get(), RsaKey(3).get(), {0x01});
    // The issuer's certificate is put on the token without a key, and listing must leave it out.
    token.Add(pki.ca.get(), nullptr, {0x02});  // the card carries the issuer its chain needs
    const auto list = List(helper);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].serialText, u"61");
    EXPECT_EQ(list[0].subjectName, u"Carol");
    EXPECT_EQ(list[0].tokenLabel, u"Carol's card");
    // Validity is checked through the issuer the card carries, and still asks for no PIN.
    EXPECT_TRUE(helper.IsCertificateStillValid(Personal(u"61")));
    EXPECT_TRUE(pins.asked.empty());
}

// A token that hides its keys until its PIN is given cannot tell, before, whether a certificate's key is on
// it: a certificate for key encipherment is listed (its issuer is not). Once a file for it asks for the PIN
// and the token shows no key for it, it is named to the user once and listed no more.
TEST_F(TokenTest, ACertificateWhoseKeyIsNotOnTheTokenIsNamedOnceThePinIsGiven) {
    // Carol's certificate goes on the token without its key.
    token.Add(carol.get(), nullptr, {0x01});
    token.Add(pki.ca.get(), nullptr, {0x02});
    auto list = List(helper);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].serialText, u"61");
    EXPECT_EQ(list[0].tokenLabel, u"Carol's card");
    // A recipient files can be made for, as a certificate file without its key is.
    CertificateRef found;
    EXPECT_EQ(helper.FindCertificateBySerial(Personal(u"61"), found), 0);
    const std::vector<uint8_t> envelope = EnvelopeForCarol("key");
    pins.answers = {u"1234"};
    // The PIN is given, but with no key on the token the envelope cannot open.
    EXPECT_EQ(Open(helper, envelope), std::nullopt);
    EXPECT_EQ(pins.asked.size(), 1u);
    EXPECT_EQ(pins.keysMissing, (std::vector<std::u16string>{
                                    u"The token \"Carol's card\" holds no private key for its certificate "
                                    u"\"Carol\": files protected for that certificate cannot be opened "
                                    u"with this token."}));
    // After the report the certificate is no longer listed, and a second attempt neither asks for
    // the PIN nor reports again.
    EXPECT_TRUE(List(helper).empty());
    EXPECT_EQ(Open(helper, envelope), std::nullopt);
    EXPECT_EQ(pins.asked.size(), 1u);
    EXPECT_EQ(pins.keysMissing.size(), 1u);
}

TEST_F(TokenTest, EnvelopesOpenWithTheCardAloneAndItsPinIsAskedOncePerRun) {
    token.Add(carol.get(), RsaKey(3).get(), {0x01});
    pins.answers = {u"1234"};
    // Only one answer is queued, so a second question would be declined and the second envelope
    // would not open.
    EXPECT_EQ(Open(helper, EnvelopeForCarol("first key")), "first key");
    EXPECT_EQ(Open(helper, EnvelopeForCarol("second key")), "second key");
    ASSERT_EQ(pins.asked.size(), 1u);
    EXPECT_EQ(pins.asked[0].label, u"Carol's card");
    EXPECT_FALSE(pins.asked[0].afterWrongPin);
}

TEST_F(TokenTest, AWrongPinIsAskedForAgainSayingSoAndDecliningThenFails) {
    token.Add(carol.get(), RsaKey(3).get(), {0x01});
    const auto envelope = EnvelopeForCarol("key");
    // The only answer is wrong, so the retry question, marked afterWrongPin, is declined and the
    // envelope stays shut.
    pins.answers = {u"0000"};
    EXPECT_EQ(Open(helper, envelope), std::nullopt);
    ASSERT_EQ(pins.asked.size(), 2u);
    EXPECT_TRUE(pins.asked[1].afterWrongPin);
    EXPECT_EQ(pins.prompts[1].find(u"The PIN was wrong."), 0u);
    // The next file asks again, and the right PIN opens it.
    pins.answers = {u"9999", u"1234"};
    // Two more questions: the wrong 9999, then 1234, which opens it, bringing the count to 4.
    EXPECT_EQ(Open(helper, envelope), "key");
    EXPECT_EQ(pins.asked.size(), 4u);
    EXPECT_TRUE(pins.locked.empty());
}

// Envelopes made by OpenSSL's CMS for the card's certificate, with each key transport a sender may choose and
// another content cipher, open on the card.
TEST_F(TokenTest, EnvelopesOpensslMakesOpenWhateverTheirKeyTransportAndCipher) {
    token.Add(carol.get(), RsaKey(3).get(), {0x01});
    struct Case {
        const char* name;
        int padding;
        const EVP_MD* hash;
        const EVP_CIPHER* cipher;
    };
    // The cases are PKCS #1 v1.5 and OAEP with SHA-1, each with triple DES, and OAEP with AES-256
    // as the content cipher.
    const Case cases[] = {{"PKCS #1 v1.5", RSA_PKCS1_PADDING, nullptr, EVP_des_ede3_cbc()},
                          {"OAEP SHA-1", RSA_PKCS1_OAEP_PADDING, EVP_sha1(), EVP_des_ede3_cbc()},
                          {"AES", RSA_PKCS1_OAEP_PADDING, EVP_sha1(), EVP_aes_256_cbc()}};
    pins.answers = {u"1234"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = std::string("content for ") + c.name;
        // The NUL is sealed too (size + 1), which DecryptEnvelopeText drops, so the result
        // compares equal to text.
        BIO* input = BIO_new_mem_buf(text.c_str(), static_cast<int>(text.size() + 1));
        // CMS_PARTIAL holds back encryption until CMS_final, and CMS_KEY_PARAM exposes the
        // recipient's key context so padding and hashes can be set first.
        CMS_ContentInfo* cms = CMS_encrypt(nullptr, nullptr, c.cipher, CMS_PARTIAL | CMS_BINARY);
        CMS_RecipientInfo* recipient = CMS_add1_recipient_cert(cms, carol.get(), CMS_KEY_PARAM);
        EVP_PKEY_CTX* context = CMS_RecipientInfo_get0_pkey_ctx(recipient);
        ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(context, c.padding), 1);
        if (c.hash != nullptr) {
            ASSERT_EQ(EVP_PKEY_CTX_set_rsa_oaep_md(context, c.hash), 1);
            // OAEP uses the same hash for the label digest and for MGF1.
            ASSERT_EQ(EVP_PKEY_CTX_set_rsa_mgf1_md(context, c.hash), 1);
        }
        ASSERT_EQ(CMS_final(cms, input, nullptr, CMS_BINARY), 1);
        unsigned char* der = nullptr;
        // i2d_CMS_ContentInfo allocates der, which is copied and then freed with OPENSSL_free.
        const int length = i2d_CMS_ContentInfo(cms, &der);
        const std::vector<uint8_t> envelope(der, der + length);
        OPENSSL_free(der);
        CMS_ContentInfo_free(cms);
        BIO_free(input);
        EXPECT_EQ(Open(helper, envelope), text);
    }
    // One PIN serves all three envelopes.
    EXPECT_EQ(pins.asked.size(), 1u);
}

// A token that keeps its keys private until its PIN is given (SoftHSM's own import does so): the certificate
// is offered before, marked as the token's, without asking; a file made for it opens with the PIN, the key
// found once it is given.
TEST_F(TokenTest, ATokenHidingItsKeysListsItsCertificateAndAsksForThePinWhenAFileIsForIt) {
    // The key is stored as a hidden object, invisible until the PIN is given.
    token.Add(carol.get(), RsaKey(3).get(), {0x01}, /*hidden=*/true);
    token.Add(pki.ca.get(), nullptr, {0x02});
    const auto before = List(helper);
    ASSERT_EQ(before.size(), 1u);
    EXPECT_EQ(before[0].serialText, u"61");
    EXPECT_EQ(before[0].tokenLabel, u"Carol's card");
    EXPECT_TRUE(pins.asked.empty());
    // The envelope is sealed from a separate store holding only Carol's certificate, so it does
    // not depend on the token.
    pki.AddPersonal(temp.path() / "sender", "carol.pem", carol.get(), nullptr);
    CAPIHelper sender(CertStoreLocation{temp.path() / "sender"});
    std::vector<uint8_t> envelope(4000);
    size_t length = 0;
    const CertDescriptor recipient = Personal(u"61");
    ASSERT_EQ(sender.EncryptTAVRSwithCerts("key", envelope.data(), envelope.size(), length, &recipient, 1),
              0);
    envelope.resize(length);
    pins.answers = {u"1234"};
    EXPECT_EQ(Open(helper, envelope), "key");
    EXPECT_EQ(pins.asked.size(), 1u);
    // The key is found after the PIN, so no missing-key report is made and the certificate stays
    // listed.
    EXPECT_TRUE(pins.keysMissing.empty());
    ASSERT_EQ(List(helper).size(), 1u);
}

TEST_F(TokenTest, AnEnvelopeForAnotherRecipientNeverAsksForThePin) {
    token.Add(carol.get(), RsaKey(3).get(), {0x01});
    CertProfile profile;
    profile.serialHex = "62";
    const Cert dave = pki.User(profile);
    // Dave's certificate is a personal certificate in the file store, without a key.
    pki.AddPersonal(stores, "dave.pem", dave.get(), nullptr);
    std::vector<uint8_t> envelope(4000);
    size_t length = 0;
    const CertDescriptor recipient = Personal(u"62");
    ASSERT_EQ(helper.EncryptTAVRSwithCerts("x", envelope.data(), envelope.size(), length, &recipient, 1), 0);
    envelope.resize(length);
    // The token holds no certificate for this recipient, so it is never asked for its PIN.
    EXPECT_EQ(Open(helper, envelope), std::nullopt);
    EXPECT_TRUE(pins.asked.empty());
}

TEST_F(TokenTest, AnUnwrapForATokenNoLongerInItsSlotFailsThatRecipient) {
    token.Add(carol.get(), RsaKey(3).get(), {0x01});
    auto certificates = tokens.Certificates();
    ASSERT_EQ(certificates.size(), 1u);
    // The certificate is taken as the token store reported it, then its reference is changed.
    TokenCertificate pulled = std::move(certificates[0]);
    // Moving the slot by 1000 points at a slot with no token.
    pulled.ref.slot += 1000;
    SecretBytes key;
    const std::vector<uint8_t> wrapped(256, 1);
    EXPECT_EQ(tokens.Unwrap(pulled, KeyTransport{}, wrapped, key), kTkNoSuchItem);
    // The slot is put back so only the token serial differs.
    pulled.ref.slot -= 1000;
    pulled.ref.tokenSerial = "another card";
    EXPECT_EQ(tokens.Unwrap(pulled, KeyTransport{}, wrapped, key), kTkNoSuchItem);
    // Neither failed unwrap asked for the PIN.
    EXPECT_TRUE(pins.asked.empty());
}

TEST_F(TokenTest, AModuleThatDoesNotLoadLeavesTheFileStoreWorking) {
    const auto people = AliceAndBob(
        pki, [&](const std::string& name) { return temp.path() / name; }, "51", "52");
    // The module path names a file that does not exist, so no token can be reached.
    TokenStore missing({TokenModuleChoice::Kind::kOne, (temp.path() / "no-such-module.so").string()}, &pins);
    CAPIHelper alice(CertStoreLocation{temp.path() / "alice"}, nullptr, &missing);
    std::vector<CertDescriptor> list;
    // Alice is listed from her file store, with no token label.
    alice.ListUserCerts(list, true, false, false, false, false);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].serialText, u"51");
    EXPECT_TRUE(list[0].tokenLabel.empty());
    std::vector<uint8_t> envelope(4000);
    size_t length = 0;
    ASSERT_EQ(alice.EncryptTAVRSwithCerts("to alice", envelope.data(), envelope.size(), length, &list[0], 1),
              0);
    envelope.resize(length);
    // The helper has no passphrase UI, and Alice's key here has no passphrase, so the envelope
    // opens from the file store alone.
    EXPECT_EQ(Open(alice, envelope), "to alice");
}

TEST(TokenModuleChoice, TheVariableOverridesTheSettingAndNoneTurnsTokensOff) {
    TempDir temp;
    // The variable's old value is saved so it can be restored after the cases.
    const char* before = std::getenv("CARRYVAULT_PKCS11_MODULE");
    const std::optional<std::string> saved =
        before != nullptr ? std::optional<std::string>(before) : std::nullopt;
    HostPaths paths;
    paths.settings_file = (temp.path() / "settings.ini").string();
    struct Case {
        const char* variable;  // null: unset
        const char* setting;   // null: absent
        TokenModuleChoice::Kind kind;
        std::string path;
    };
    // A set variable overrides the setting, "none" in either place turns tokens off, an empty
    // variable falls back to the setting, and with neither the choice is kConfigured with no path.
    const Case cases[] = {
        {nullptr, nullptr, TokenModuleChoice::Kind::kConfigured, ""},
        {nullptr, "/opt/card/pkcs11.so", TokenModuleChoice::Kind::kOne, "/opt/card/pkcs11.so"},
        {nullptr, "none", TokenModuleChoice::Kind::kNone, ""},
        {"/usr/lib/x.so", "none", TokenModuleChoice::Kind::kOne, "/usr/lib/x.so"},
        {"none", "/opt/card/pkcs11.so", TokenModuleChoice::Kind::kNone, ""},
        {"", "/opt/card/pkcs11.so", TokenModuleChoice::Kind::kOne, "/opt/card/pkcs11.so"}};
    for (const Case& c : cases) {
        // The temporary stream is flushed and closed at the end of this statement, before the
        // settings are read.
        std::ofstream(paths.settings_file, std::ios::trunc)
            << "[Carryvault]\n"
            << (c.setting != nullptr ? std::string("Pkcs11Module = ") + c.setting : "") << "\n";
        if (c.variable != nullptr)
            setenv("CARRYVAULT_PKCS11_MODULE", c.variable, 1);
        else
            unsetenv("CARRYVAULT_PKCS11_MODULE");
        const TokenModuleChoice choice = TokenModuleChoiceFromSettings(paths);
        EXPECT_EQ(choice.kind, c.kind)
            << (c.variable ? c.variable : "-") << " " << (c.setting ? c.setting : "-");
        EXPECT_EQ(choice.path, c.path);
    }
    // The variable is restored or removed as it was, so other tests see the environment unchanged.
    if (saved)
        setenv("CARRYVAULT_PKCS11_MODULE", saved->c_str(), 1);
    else
        unsetenv("CARRYVAULT_PKCS11_MODULE");
}

}  // namespace
