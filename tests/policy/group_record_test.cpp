/*
 * Tests importing a group's public key into a key record that wraps the key-set key for that
 * group, and adding such a record to a key set under the policy. The fixture makes a fresh group
 * key pair for every test with NewGroupKey and keeps the private scalar, so each test can unwrap
 * the record's blob with UnwrapKeyForGroup and compare the result with the key that was wrapped.
 * The failure cases check the status for each bad input and that the record passed in keeps its
 * earlier contents.
 */
#include "policy/group_record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/group_key.h"
#include "policy/user_name.h"

namespace {

const std::vector<uint8_t> kKeySetKey = [] {
    // The bytes run 0xA0 to 0xBF, so the key is non-zero and unlike the all-zero key that the
    // failure table rejects.
    std::vector<uint8_t> key(32);
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(0xA0 + i);
    return key;
}();
// These twenty base64 characters decode to the 14 bytes that the import test expects in
// record.data.
const std::u16string kData = u"AAECAwQFBgcICQoLDA0=";  // bytes 0 to 13
const std::u16string kId = u"GROUP-ID-1";

class GroupRecordTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string text;
        ASSERT_EQ(NewGroupKey(scalar, text), kTkOk);
        // NewGroupKey returns narrow text, which is widened unit by unit to the UTF-16 form
        // ImportGroupKey takes; this holds for plain ASCII text.
        publicText.assign(text.begin(), text.end());
    }

    uint8_t scalar[32] = {};
    std::u16string publicText;
};

TEST_F(GroupRecordTest, ImportWrapsTheKeySetKeyForTheGroupsPrivateKey) {
    KeyRecord record;
    ASSERT_EQ(ImportGroupKey(record, publicText, kId, kData, kKeySetKey.data(), u"alice"), kTkOk);
    EXPECT_EQ(ProviderName(record.provider), u"NUVCE");
    // A group record carries provider "NUVCE", type flags 128 and an 80-byte blob for the 32-byte
    // key.
    EXPECT_EQ(record.typeFlags, 128);
    EXPECT_EQ(record.identifier, kId);
    EXPECT_EQ(record.name, u"alice");
    EXPECT_EQ(record.data, std::vector<uint8_t>({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}));
    ASSERT_EQ(record.blob.size(), 80u);
    uint8_t recovered[32] = {};
    ASSERT_EQ(UnwrapKeyForGroup(scalar, record.blob.data(), record.blob.size(), recovered), kTkOk);
    EXPECT_EQ(std::vector<uint8_t>(recovered, recovered + 32), kKeySetKey);
}

TEST_F(GroupRecordTest, FailedImportsReportTheirStatusAndLeaveTheRecord) {
    // The all-zero key is refused just like a null pointer.
    const std::vector<uint8_t> zero(32, 0);
    struct Case {
        const char* what;
        std::u16string publicText, id, data, name;
        const uint8_t* key;
        TkStatus expected;
    };
    const Case cases[] = {
        {"empty identifier", publicText, u"", kData, u"alice", kKeySetKey.data(), kTkBadArgument},
        {"empty name", publicText, kId, kData, u"", kKeySetKey.data(), kTkBadArgument},
        {"no key", publicText, kId, kData, u"alice", nullptr, kTkBadArgument},
        {"all-zero key", publicText, kId, kData, u"alice", zero.data(), kTkBadArgument},
        {"bad text", u"NOT-A-KEY-TEXT", kId, kData, u"alice", kKeySetKey.data(), kTkKeyImportFailed},
        {"short text", publicText.substr(0, 51), kId, kData, u"alice", kKeySetKey.data(), kTkKeyImportFailed},
        {"empty data", publicText, kId, u"", u"alice", kKeySetKey.data(), kTkBadArgument},
        {"data not base64", publicText, kId, u"A*B=", u"alice", kKeySetKey.data(), kTkBadArgument},
    };
    for (const Case& c : cases) {
        KeyRecord record;
        // Preset values reveal any partial write by a failed import.
        record.identifier = u"EARLIER";
        record.blob = {1, 2, 3};
        EXPECT_EQ(ImportGroupKey(record, c.publicText, c.id, c.data, c.key, c.name), c.expected) << c.what;
        EXPECT_EQ(record.identifier, u"EARLIER") << c.what;
        EXPECT_EQ(record.blob, std::vector<uint8_t>({1, 2, 3})) << c.what;
    }
    // CheckGroupKeySettings checks the same three policy texts without needing a key or a record.
    EXPECT_EQ(CheckGroupKeySettings(publicText, kId, kData), kTkOk);
    EXPECT_EQ(CheckGroupKeySettings(u"NOT-A-KEY-TEXT", kId, kData), kTkKeyImportFailed);
    EXPECT_EQ(CheckGroupKeySettings(publicText, u"", kData), kTkBadArgument);
}

TEST_F(GroupRecordTest, KeySetsCarryTheGroupRecordOnlyWhenThePolicyEnablesIt) {
    Policy policy;
    KeySet keySet;
    ASSERT_EQ(keySet.NewKeySetKey(), kTkOk);
    const KeyRecordRef record = std::make_shared<KeyRecord>();
    // With the group key off by default, AddGroupRecord succeeds and adds nothing, and the list
    // may not exist yet.
    ASSERT_EQ(AddGroupRecord(policy, keySet, record), kTkOk);
    EXPECT_TRUE(keySet.List() == nullptr || keySet.List()->Size() == 0);

    policy.groupKeyEnabled = true;
    policy.groupKeyPublic = publicText;
    policy.groupKeyId = kId;
    policy.groupKeyData = kData;
    ASSERT_EQ(AddGroupRecord(policy, keySet, record), kTkOk);
    // A second preparation with a new key-set key replaces the record rather than adding one.
    ASSERT_EQ(keySet.NewKeySetKey(), kTkOk);
    ASSERT_EQ(AddGroupRecord(policy, keySet, record), kTkOk);
    ASSERT_EQ(keySet.List()->Size(), 1u);
    const KeyRecordRef listed = keySet.List()->At(0);
    EXPECT_EQ(listed->identifier, kId);
    // The record is named after CurrentUserName rather than any name from the policy.
    EXPECT_EQ(listed->name, CurrentUserName());
    uint8_t recovered[32] = {};
    ASSERT_EQ(UnwrapKeyForGroup(scalar, listed->blob.data(), listed->blob.size(), recovered), kTkOk);
    // The blob unwraps to the current key-set key, that is, the second one, not the one that was
    // first wrapped.
    EXPECT_EQ(std::vector<uint8_t>(recovered, recovered + 32),
              std::vector<uint8_t>(keySet.Key(), keySet.Key() + 32));

    // A failing import ends the preparation with its status; the list keeps its earlier record.
    Policy broken = policy;
    broken.groupKeyId.clear();
    // Clearing the identifier makes the import fail with kTkBadArgument, and the single listed
    // record stays.
    EXPECT_EQ(AddGroupRecord(broken, keySet, std::make_shared<KeyRecord>()), kTkBadArgument);
    EXPECT_EQ(keySet.List()->Size(), 1u);
}

}  // namespace
