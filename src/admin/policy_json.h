#pragma once

#include <filesystem>
#include <string>

#include "policy/policy.h"

// The policy record as JSON: one key per field, named as the record's fields. A missing key keeps the
// record's own default (false, empty, 0), except protectionMethod, which allows both methods (3): with 0 a
// copy could protect no file. `masterCertDer` names a PEM or DER certificate file, relative to the folder of
// the JSON file, or "" for none. Serial numbers are certificate serial texts (least significant byte first).

namespace admin {

// Builds `record` from the JSON text. Refused with a reason naming the key in `error`: unknown or repeated
// keys, values of the wrong type, integers outside the values a copy can use (minimums 0 to 127 and the four
// class minimums 127 together, maxAttempts 0 or more, protectionMethod 1 to 3, encryptedNaming 0 to 2,
// reservedValue 32 bits), strings that are not valid UTF-8 or hold a NUL, an enabled master certificate
// without a certificate file and a masterCertSerial that is not the certificate's. An enabled master
// certificate's missing serial, issuer name and store are filled in from the certificate.
[[nodiscard]] bool PolicyFromJson(const std::string& text, const std::filesystem::path& baseFolder,
                                  PolicyRecord& record, std::string& error);

// The record as indented JSON, every field present; the certificate as {"subject", "serial"} (or
// {"undecodable": byte count}), "" when there is none.
[[nodiscard]] std::string PolicyToJson(const PolicyRecord& record);

}  // namespace admin
