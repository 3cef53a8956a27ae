#pragma once

#include <cstdint>
#include <string_view>

#include "container/key_record.h"
#include "crypto/status.h"
#include "policy/policy.h"

// The group record: the key-set key wrapped to the administrator's group key, so that the group's private key
// opens every native file an issued copy writes.

// The identifier a group record carries until an import names it after the policy's groupKeyId.
inline constexpr char16_t kGroupRecordDefaultId[] = u"GROUP";

// Fills `record` as the group record of `keySetKey`: provider "NUVCE", type group, identifier `groupKeyId`,
// name `userName`, blob the 80-byte group wrap made with `groupKeyPublic`, data the base64 decoding of
// `groupKeyData`. kTkBadArgument for a missing input, an all-zero key-set key, an empty identifier or name,
// or data that decodes to nothing; kTkKeyImportFailed when the public text does not decode to a key;
// kTkNoMemory when the wrap fails. `record` is changed only on success.
[[nodiscard]] TkStatus ImportGroupKey(KeyRecord& record, std::u16string_view groupKeyPublic,
                                      std::u16string_view groupKeyId, std::u16string_view groupKeyData,
                                      const uint8_t* keySetKey, std::u16string_view userName);

// When the policy enables the group key: imports it into `record` with the key set's key and the current
// user's name, then adds the record to the key set's list, replacing one with the same identifier. A failed
// import ends here with its status and leaves the list unchanged, so that no file is written without its
// recovery record. kTkOk without change when the policy has no group key.
[[nodiscard]] TkStatus AddGroupRecord(const Policy& policy, KeySet& keySet, const KeyRecordRef& record);

// Whether group key settings import at all: the import run once with a random key-set key. The console checks
// this before issuing a copy, since with settings that fail every encryption of that copy would fail.
[[nodiscard]] TkStatus CheckGroupKeySettings(std::u16string_view groupKeyPublic,
                                             std::u16string_view groupKeyId,
                                             std::u16string_view groupKeyData);
