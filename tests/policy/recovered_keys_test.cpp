/*
 * Tests RecoveredKeys, which remembers a 32-byte key against either a password key record or a
 * whole records document and hands it back when shown the same thing again. Records built by
 * Record differ in type and in the bytes filling their 40-byte blob and 24-byte data, and a recall
 * searches a KeyRecordList. Storage is bounded by kMaxKeys, with the oldest key let go first.
 */
#include "policy/recovered_keys.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>

namespace {

using Key = std::array<uint8_t, 32>;

// Every record gets identifier "first". Only the type and the two fill bytes vary between calls.
KeyRecordRef Record(uint8_t type, uint8_t blobByte, uint8_t dataByte) {
    auto record = std::make_shared<KeyRecord>();
    record->typeFlags = type;
    record->identifier = u"first";
    record->blob.assign(40, blobByte);
    record->data.assign(24, dataByte);
    return record;
}

Key KeyOf(uint8_t byte) {
    Key key{};
    key.fill(byte);
    return key;
}

// A key comes back only for a password record with the very bytes that gave it, from any list that holds
// one.
TEST(RecoveredKeys, RecallsAKeyOnlyForThePasswordRecordThatGaveIt) {
    RecoveredKeys keys;
    const Key given = KeyOf(0x5A);
    keys.Remember(*Record(kKeyTypePassword, 1, 2), given.data());

    struct Case {
        const char* what;
        KeyRecordRef record;
        bool recalled;
    };
    // Each case changes one of type, blob or data from the remembered password record filled with
    // 1 and 2.
    const Case cases[] = {
        {"the same record", Record(kKeyTypePassword, 1, 2), true},
        {"another derivation record", Record(kKeyTypePassword, 1, 3), false},
        {"another wrapped key", Record(kKeyTypePassword, 9, 2), false},
        {"a certificate record with the same bytes", Record(kKeyTypeCertificate, 1, 2), false},
    };
    for (const Case& c : cases) {
        KeyRecordList list;
        // A certificate record comes first in each list, so a recall must look past it to the
        // second entry.
        ASSERT_EQ(list.Add(Record(kKeyTypeCertificate, 7, 7)), kTkOk);
        // The same record still recalls after being renamed, so the identifier is not part of the
        // match.
        c.record->identifier = u"second";
        ASSERT_EQ(list.Add(c.record), kTkOk);
        Key key{};
        EXPECT_EQ(keys.Recall(list, key.data()), c.recalled) << c.what;
        // A failed recall leaves the caller's key buffer as it was, here all zero.
        EXPECT_EQ(key, c.recalled ? given : Key{}) << c.what;
    }
}

// A records document comes back only whole and unchanged.
TEST(RecoveredKeys, RecallsAKeyForTheVeryDocumentThatGaveIt) {
    RecoveredKeys keys;
    const Key given = KeyOf(0x3C);
    const std::vector<uint8_t> document = {'<', 'k', 'e', 'y', 's', '/', '>'};
    keys.Remember(document, given.data());
    Key key{};
    EXPECT_TRUE(keys.Recall(document, key.data()));
    EXPECT_EQ(key, given);
    std::vector<uint8_t> changed = document;
    changed.back() = ' ';
    EXPECT_FALSE(keys.Recall(changed, key.data()));
    // Dropping the last byte also misses, so a prefix of the document does not match.
    EXPECT_FALSE(keys.Recall(std::vector<uint8_t>(document.begin(), document.end() - 1), key.data()));
    KeyRecordList records;
    // A password record whose blob and data are filled with the document's first two bytes still
    // does not match the document.
    ASSERT_EQ(records.Add(Record(kKeyTypePassword, '<', 'k')), kTkOk);
    EXPECT_FALSE(keys.Recall(records, key.data())) << "a document is no record";
}

// Only the most recent keys are kept.
TEST(RecoveredKeys, KeepsTheMostRecentKeys) {
    RecoveredKeys keys;
    // Uses <= so kMaxKeys + 1 keys are remembered, one more than fit, with blob bytes 0 through
    // kMaxKeys.
    for (size_t i = 0; i <= RecoveredKeys::kMaxKeys; ++i) {
        const Key key = KeyOf(static_cast<uint8_t>(i));
        keys.Remember(*Record(kKeyTypePassword, static_cast<uint8_t>(i), 0), key.data());
    }
    const auto recalled = [&](uint8_t blobByte) {
        KeyRecordList list;
        EXPECT_EQ(list.Add(Record(kKeyTypePassword, blobByte, 0)), kTkOk);
        Key key{};
        return keys.Recall(list, key.data());
    };
    EXPECT_FALSE(recalled(0)) << "the oldest was let go";
    EXPECT_TRUE(recalled(1));
    EXPECT_TRUE(recalled(static_cast<uint8_t>(RecoveredKeys::kMaxKeys)));
}

}  // namespace
