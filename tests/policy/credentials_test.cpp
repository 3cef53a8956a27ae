/*
 * Tests the credentials kept for one run: MaskedPassword stores UTF-16 units XOR-masked with their
 * index, and RunCredentials keeps an ordered, duplicate-free password cache that it can try
 * against a password key record. It also keeps a default password only when the policy's rules
 * pass, and holds a bounded list of selected certificates. StoredRecord builds a real record with
 * DerivePasswordKeyNew and WrapKey32, so each cache trial goes through an actual unwrap. The last
 * test tabulates EncryptionAsksUser over protection methods and the defaults present.
 */
#include "policy/credentials.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "common/scripted_message_ui.h"
#include "crypto/password_key.h"

namespace {

// A password key record as key-set preparation makes one: the derivation record and the wrapped key.
struct StoredRecord {
    // data receives the derivation record, blob the wrapped key, and key the plain 32-byte key
    // that a successful trial must give back.
    std::array<uint8_t, kPasswordKeyRecordSize> data{};
    std::array<uint8_t, kWrappedKey32Size> blob{};
    std::array<uint8_t, 32> key{};

    explicit StoredRecord(const char* password) {
        // Bytes i*7+1 (1, 8, 15, ...) are distinct and non-zero, so a wrong or empty unwrap cannot
        // match them by chance.
        for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i * 7 + 1);
        uint8_t passwordKey[32];
        size_t dataSize = data.size();
        size_t blobSize = blob.size();
        EXPECT_EQ(DerivePasswordKeyNew(password, passwordKey, data.data(), &dataSize), kTkOk);
        EXPECT_EQ(WrapKey32(passwordKey, key.data(), blob.data(), &blobSize), kTkOk);
    }
    KeyRecord View() const {
        KeyRecord record;
        EXPECT_EQ(record.SetProvider(u"NUVCE", kKeyTypePassword), kTkOk);
        EXPECT_EQ(record.SetData(data.data(), data.size()), kTkOk);
        EXPECT_EQ(record.SetBlob(blob.data(), blob.size()), kTkOk);
        return record;
    }
};

TEST(MaskedPassword, XorsEachUnitWithItsIndex) {
    const MaskedPassword masked(u"abc");
    // Each unit is XORed with its index: 'a'^0 stays 'a', 'b' (0x62)^1 gives 0x63 and 'c' (0x63)^2
    // gives 0x61.
    EXPECT_EQ(masked.MaskedUnits(), std::u16string_view(u"a"
                                                        u"\x63"
                                                        u"\x61"));  // b^1, c^2
    const SecretText plain = masked.Unmask();
    EXPECT_EQ(std::u16string_view(plain.data()), u"abc");
    // The unmasked buffer holds three units plus the terminating zero.
    EXPECT_EQ(plain.size(), 4u);  // with its terminator
    SecretUtf8 utf8;
    // The UTF-8 form encodes U+00E4 as the two bytes C3 A4.
    ASSERT_EQ(MaskedPassword(u"p\u00E4ss").UnmaskUtf8(utf8), kTkOk);
    EXPECT_STREQ(utf8.data(), "p\xC3\xA4ss");

    // At index 256 the mask reaches the high byte, 0xFFFF^256 being 0xFEFF; masking twice restores
    // the text because XOR undoes itself.
    std::u16string units(300, u'\xFFFF');  // indices above 255 use all 16 bits
    MaskUnits(units.data(), units.size());
    EXPECT_EQ(units[256], static_cast<char16_t>(0xFFFF ^ 256));
    MaskUnits(units.data(), units.size());
    EXPECT_EQ(units, std::u16string(300, u'\xFFFF'));
}

TEST(RunCredentials, CacheKeepsOrderAndEachPasswordOnce) {
    RunCredentials credentials;
    // AddToCache returns true only when it adds the password; an exact repeat is refused, a case
    // variant is kept, and insertion order is preserved.
    EXPECT_TRUE(credentials.AddToCache(u"first"));
    EXPECT_TRUE(credentials.AddToCache(u"second"));
    EXPECT_FALSE(credentials.AddToCache(u"first"));
    EXPECT_TRUE(credentials.AddToCache(u"First"));  // case-sensitive
    ASSERT_EQ(credentials.PasswordCache().size(), 3u);
    EXPECT_EQ(std::u16string_view(credentials.PasswordCache()[0].Unmask().data()), u"first");
    EXPECT_EQ(std::u16string_view(credentials.PasswordCache()[1].Unmask().data()), u"second");
    EXPECT_EQ(std::u16string_view(credentials.PasswordCache()[2].Unmask().data()), u"First");
}

TEST(RunCredentials, CacheTrialOpensTheRecordWithACachedPassword) {
    const StoredRecord record("correct horse");
    RunCredentials credentials;
    uint8_t key[32] = {};
    // An empty cache reports kTkBadArgument, a cache holding only wrong passwords kTkBadData, and
    // once the right one is cached the unwrapped key must equal the stored plain key.
    EXPECT_EQ(credentials.TryCache(record.View(), key), kTkBadArgument);  // nothing cached yet
    credentials.AddToCache(u"wrong one");
    EXPECT_EQ(credentials.TryCache(record.View(), key), kTkBadData);
    credentials.AddToCache(u"correct horse");
    credentials.AddToCache(u"never reached");
    ASSERT_EQ(credentials.TryCache(record.View(), key), kTkOk);
    EXPECT_EQ(0, std::memcmp(key, record.key.data(), 32));
}

TEST(RunCredentials, KeepAsDefaultOnlyWhenThePasswordMeetsTheRules) {
    Policy policy;
    policy.minUppercase = 1;
    ScriptedMessageUi ui;
    RunCredentials credentials;
    // With one uppercase letter required, "lowercase1" is cached but refused as the default, and
    // message 61211 is shown once.
    credentials.KeepAfterDecryption(u"lowercase1", true, policy, ui);
    EXPECT_FALSE(credentials.HasDefaultPassword());
    ASSERT_EQ(ui.shown.size(), 1u);
    EXPECT_EQ(ui.shown[0].text, StringText(61211));
    EXPECT_EQ(credentials.PasswordCache().size(), 1u);  // the file was opened all the same

    // A false second argument keeps no default even for a passing password; with true the passing
    // password becomes the default without a message, and the cache grows only once because the
    // second call repeats the password.
    credentials.KeepAfterDecryption(u"Uppercase1", false, policy, ui);
    EXPECT_FALSE(credentials.HasDefaultPassword());
    credentials.KeepAfterDecryption(u"Uppercase1", true, policy, ui);
    ASSERT_TRUE(credentials.HasDefaultPassword());
    EXPECT_EQ(std::u16string_view(credentials.DefaultPassword().Unmask().data()), u"Uppercase1");
    EXPECT_EQ(ui.shown.size(), 1u);
    EXPECT_EQ(credentials.PasswordCache().size(), 2u);
}

TEST(RunCredentials, SelectedCertificatesAndWhenEncryptionAsks) {
    RunCredentials credentials;
    // With nothing chosen yet, key preparation is needed.
    EXPECT_TRUE(credentials.KeyPreparationNeeded());
    CertDescriptor chosen{u"3412", u"Issuer", u"MY", true, true, u"Subject", u"", u"", u""};
    CertDescriptor unmarked = chosen;
    unmarked.selected = false;
    // An unselected descriptor is accepted into the list, but UpdateDefaultCertificate does not
    // make it the default.
    ASSERT_EQ(credentials.AppendSelectedCertificate(unmarked), kTkOk);
    credentials.UpdateDefaultCertificate();
    EXPECT_FALSE(credentials.HasDefaultCertificate());
    credentials.ClearSelectedCertificates();
    // The list holds exactly kMaxSelectedCertificates entries, and one more is refused with
    // kTkBufferShort.
    for (size_t i = 0; i < kMaxSelectedCertificates; ++i)
        ASSERT_EQ(credentials.AppendSelectedCertificate(chosen), kTkOk);
    EXPECT_EQ(credentials.AppendSelectedCertificate(chosen), kTkBufferShort);
    credentials.UpdateDefaultCertificate();
    EXPECT_TRUE(credentials.HasDefaultCertificate());

    RunCredentials passwordOnly;
    passwordOnly.SetDefaultPassword(u"Secret123");
    const RunCredentials none;
    struct Case {
        int32_t method;
        const RunCredentials& credentials;
        bool asks;
    };
    // Method 1 asks unless there is a default password, method 2 unless there is a default
    // certificate, method 3 only when neither exists, and method 0 never asks.
    const Case cases[] = {
        {1, none, true},         {1, passwordOnly, false}, {1, credentials, true}, {2, none, true},
        {2, passwordOnly, true}, {2, credentials, false},  {3, none, true},        {3, passwordOnly, false},
        {3, credentials, false}, {0, none, false},  // other methods never ask
    };
    for (const auto& c : cases) {
        Policy policy;
        policy.protectionMethod = c.method;
        EXPECT_EQ(EncryptionAsksUser(policy, c.credentials), c.asks) << c.method;
    }
}

}  // namespace
