/*
 * Builds a key record for the policy's group key and adds it to a key set. ImportGroupKey fills a
 * fresh record with the group provider, identifier and user name. It then wraps the key-set key
 * with the group public key and decodes the base64 group data. The caller's record is replaced
 * only when every step succeeds. AddGroupRecord runs this with the policy's settings when group
 * keys are enabled, and CheckGroupKeySettings runs it with a random key to test settings without
 * touching any key set.
 */
#include "policy/group_record.h"

#include <new>
#include <string>
#include <vector>

#include "crypto/group_key.h"
#include "crypto/random.h"
#include "crypto/wipe.h"
#include "encoding/encodings.h"
#include "policy/record_replace.h"
#include "policy/user_name.h"

namespace {

constexpr char16_t kGroupProvider[] = u"NUVCE";

bool AllZero(const uint8_t* key) {
    // ORs all 32 bytes together, so the result is zero only when every byte is zero.
    uint8_t any = 0;
    for (size_t i = 0; i < 32; ++i) any |= key[i];
    return any == 0;
}

// The bytes of the base64 text; empty when it does not decode. The text may hold NUL units, which end it.
std::vector<uint8_t> DecodeGroupData(std::u16string_view text) {
    std::string utf8;
    std::vector<uint8_t> bytes;
    // Copied into a std::u16string so that c_str gives the terminated text Utf16ToUtf8 reads; a
    // NUL inside the view ends the text early.
    const std::u16string terminated(text);
    if (Utf16ToUtf8(terminated.c_str(), utf8) != kTkOk || Base64Decode(utf8.c_str(), bytes) != kTkOk)
        bytes.clear();
    return bytes;
}

}  // namespace

TkStatus ImportGroupKey(KeyRecord& record, std::u16string_view groupKeyPublic, std::u16string_view groupKeyId,
                        std::u16string_view groupKeyData, const uint8_t* keySetKey,
                        std::u16string_view userName) {
    // Refuses missing pointers and a key-set key whose 32 bytes are all zero before anything is
    // built.
    if (keySetKey == nullptr || groupKeyPublic.data() == nullptr || groupKeyData.data() == nullptr ||
        AllZero(keySetKey)) {
        return kTkBadArgument;
    }
    try {
        KeyRecord fresh;
        TkStatus status = fresh.SetProvider(kGroupProvider, kKeyTypeGroup);
        if (status == kTkOk) status = fresh.SetIdentifier(groupKeyId);
        if (status == kTkOk) status = fresh.SetName(userName);
        if (status != kTkOk) return status;
        status = WrapKeyForGroup(groupKeyPublic, keySetKey, fresh.blob);
        if (status != kTkOk) return status;
        fresh.data = DecodeGroupData(groupKeyData);
        if (fresh.data.empty()) return kTkBadArgument;
        // The caller's record changes only here, so any failure above leaves it as it was.
        record = std::move(fresh);
        return kTkOk;
    } catch (const std::bad_alloc&) {
        return kTkNoMemory;
    }
}

TkStatus AddGroupRecord(const Policy& policy, KeySet& keySet, const KeyRecordRef& record) {
    // With group keys disabled, the call succeeds and adds nothing.
    if (!policy.groupKeyEnabled) return kTkOk;
    if (record == nullptr) return kTkBadArgument;
    try {
        const TkStatus status = ImportGroupKey(*record, policy.groupKeyPublic, policy.groupKeyId,
                                               policy.groupKeyData, keySet.Key(), CurrentUserName());
        if (status != kTkOk) return status;
        // The record is filled by the import first, then added to or replaced in the key set's
        // list.
        return AddOrReplaceRecord(*keySet.GetList(), record);
    } catch (const std::bad_alloc&) {
        return kTkNoMemory;
    }
}

TkStatus CheckGroupKeySettings(std::u16string_view groupKeyPublic, std::u16string_view groupKeyId,
                               std::u16string_view groupKeyData) {
    uint8_t key[32];
    // If RandomKey32 fails, its status is returned and no import is tried.
    TkStatus status = RandomKey32(key);
    KeyRecord scratch;
    if (status == kTkOk)
        status = ImportGroupKey(scratch, groupKeyPublic, groupKeyId, groupKeyData, key, kUnknownUserName);
    // Only the status is kept: scratch is discarded, and the random key is wiped whatever the
    // status.
    SecureWipe(key, sizeof(key));
    return status;
}
