#pragma once

#include <string>
#include <string_view>

#include "container/key_record.h"
#include "crypto/status.h"
#include "policy/policy.h"

// The password side of a native key set: the record that lets a password recover the key-set key, and a key
// set prepared with it alone (the command-line tool's key set; the full preparation adds certificates and the
// recovery keys).

inline constexpr std::u16string_view kPasswordRecordIdentifier = u"PASSWORD";
inline constexpr std::u16string_view kPasswordRecordProvider = u"NUVCE";
// Provider "NUVCE", type password, identifier "PASSWORD", name `userName`; data = a fresh 24-byte derivation
// record for the NUL-terminated UTF-8 `password`, blob = the key-set key wrapped under the key it yields (40
// bytes).
[[nodiscard]] TkStatus MakePasswordRecord(const char* password, const uint8_t keySetKey[32],
                                          std::u16string_view userName, KeyRecordRef& record);

// A new key-set key, a list holding the password record and, when the policy enables it, the group record;
// then the records document for the file headers. A group key that does not import ends the preparation with
// its status: no file is written without its recovery record.
[[nodiscard]] TkStatus PreparePasswordKeySet(KeySet& keySet, const char* password,
                                             std::u16string_view userName, const Policy& policy);
