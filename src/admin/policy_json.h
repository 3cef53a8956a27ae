#pragma once

#include <filesystem>
#include <string>

#include "policy/policy.h"

// The policy record as JSON: one key per field, named as the record's fields. A missing key keeps the
// record's own default (false, empty, 0). `masterCertDer` names a PEM or DER certificate file, relative to
// the folder of the JSON file, or "" for none.

namespace admin {

// Builds `record` from the JSON text. Unknown keys, values of the wrong type, integers outside 32 bits and
// strings that are not valid UTF-8 or hold a NUL are refused with a reason in `error`, as is an enabled
// master certificate without a certificate file.
[[nodiscard]] bool PolicyFromJson(const std::string& text, const std::filesystem::path& baseFolder,
                                  PolicyRecord& record, std::string& error);

// The record as indented JSON, every field present; the certificate as {"subject", "serial"} (or
// {"undecodable": byte count}), "" when there is none.
[[nodiscard]] std::string PolicyToJson(const PolicyRecord& record);

}  // namespace admin
