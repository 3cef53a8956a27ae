#pragma once

#include <string>
#include <string_view>

#include "container/key_record.h"
#include "crypto/status.h"

// The password record of a native key set: what lets a password recover the key-set key.

inline constexpr std::u16string_view kPasswordRecordIdentifier = u"PASSWORD";
inline constexpr std::u16string_view kPasswordRecordProvider = u"NUVCE";

// Provider "NUVCE", type password, identifier "PASSWORD", name `userName`; data = a fresh 24-byte derivation
// record for the NUL-terminated UTF-8 `password`, blob = the key-set key wrapped under the key it yields (40
// bytes).
[[nodiscard]] TkStatus MakePasswordRecord(const char* password, const uint8_t keySetKey[32],
                                          std::u16string_view userName, KeyRecordRef& record);
