/*
 * Converts a policy record to and from JSON through three tables, one per field type, that pair
 * each key with a member pointer of the record. PolicyFromJson parses with a callback that notes
 * the first repeated top-level key. It then sends each key through ReadField to the certificate
 * reader or the matching table, checks the summed class minimums, defaults the protection method
 * and completes the master-certificate fields, and only then replaces the caller's record.
 * PolicyToJson walks the same tables by index to write every field in a fixed key order, and
 * describes the certificate instead of writing its bytes.
 */
#include "admin/policy_json.h"

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>

#include "admin/certificate_file.h"
#include "certs/store_reader.h"
#include "encoding/encodings.h"
#include "policy/password_rules.h"

namespace admin {

namespace {

using Json = nlohmann::ordered_json;

// The bounds are int64_t so a range test can compare a parsed value beyond 32 bits without
// narrowing it first.
constexpr int64_t kInt32Min = std::numeric_limits<int32_t>::min();
constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();
constexpr auto kMaxLength = static_cast<int64_t>(kMaxPasswordLength);

// Every field of the record in stored order, with its member; the integers with the values a copy can use.
struct BoolField {
    const char* key;
    bool PolicyRecord::*member;
};
struct IntField {
    const char* key;
    int32_t PolicyRecord::*member;
    int64_t low;
    int64_t high;
};
struct TextField {
    const char* key;
    std::u16string PolicyRecord::*member;
};

constexpr char kCertificateKey[] = "masterCertDer";
constexpr char kSerialKey[] = "masterCertSerial";
constexpr char kProtectionKey[] = "protectionMethod";
constexpr char16_t kDefaultMasterStore[] = u"Tollan Removable Storage";

// Entry order matters: PolicyToJson addresses these arrays by index (kBools[0], kTexts[0..2],
// kInts[0..4] and so on), so inserting or reordering an entry changes which key is written where.
const BoolField kBools[] = {{"masterCertEnabled", &PolicyRecord::masterCertEnabled},
                            {"groupKeyEnabled", &PolicyRecord::groupKeyEnabled}};
const TextField kTexts[] = {
    {"masterCertName", &PolicyRecord::masterCertName},   {kSerialKey, &PolicyRecord::masterCertSerial},
    {"masterCertStore", &PolicyRecord::masterCertStore}, {"groupKeyData", &PolicyRecord::groupKeyData},
    {"groupKeyPublic", &PolicyRecord::groupKeyPublic},   {"groupKeyId", &PolicyRecord::groupKeyId},
    {"specialChars", &PolicyRecord::specialChars}};
// low and high are inclusive; ReadField refuses anything outside them, and RangeText words the
// same bounds for the error.
const IntField kInts[] = {
    {"minDigits", &PolicyRecord::minDigits, 0, kMaxLength},
    {"minLength", &PolicyRecord::minLength, 0, kMaxLength},
    {"minLowercase", &PolicyRecord::minLowercase, 0, kMaxLength},
    {"minSpecial", &PolicyRecord::minSpecial, 0, kMaxLength},
    {"minUppercase", &PolicyRecord::minUppercase, 0, kMaxLength},
    {"maxAttempts", &PolicyRecord::maxAttempts, 0, kInt32Max},  // 0: no limit
    {"reservedValue", &PolicyRecord::reservedValue, kInt32Min, kInt32Max},
    {kProtectionKey, &PolicyRecord::protectionMethod, kProtectPasswordOnly, kProtectPasswordOrCertificate},
    {"encryptedNaming", &PolicyRecord::encryptedNaming, 0, kNamingContainer}};

// The allowed values of `field` in words: "0 to 127", "1, 2 or 3", "0 or more", "a 32-bit integer".
std::string RangeText(const IntField& field) {
    if (field.low == kInt32Min && field.high == kInt32Max) return "a 32-bit integer";
    if (field.high == kInt32Max) return std::to_string(field.low) + " or more";
    // A span of four or more values is written as a range, e.g. low 0 and high 127 gives "0 to
    // 127"; smaller spans fall through to be listed.
    if (field.high - field.low > 2) return std::to_string(field.low) + " to " + std::to_string(field.high);
    std::string text;
    for (int64_t value = field.low; value <= field.high; ++value) {
        // Every value after the first is preceded by ", " except the last, which takes " or ", so
        // low 1 and high 3 gives "1, 2 or 3"; with low equal to high only the one number is
        // written.
        if (value != field.low) text += value == field.high ? " or " : ", ";
        text += std::to_string(value);
    }
    return text;
}

// The integer `value` holds, when it holds one that fits 64 bits.
bool IntegerOf(const Json& value, int64_t& out) {
    // A float such as 3.0 or a numeric string is not an integer here and is refused.
    if (!value.is_number_integer()) return false;
    // An unsigned value above the 32-bit maximum may not fit int64_t, so it is collapsed to
    // kInt32Max + 1, which every range in kInts rejects; e.g. 18446744073709551615 becomes
    // 2147483648 and fails.
    if (value.is_number_unsigned() && value.get<uint64_t>() > static_cast<uint64_t>(kInt32Max)) {
        out = kInt32Max + int64_t{1};
        return true;
    }
    out = value.get<int64_t>();
    return true;
}

// UTF-16 text as UTF-8; NUL units (which a record may hold) are kept.
std::string ToUtf8(const std::u16string& text) {
    std::string out;
    size_t start = 0;
    while (true) {
        // find gives npos when no NUL remains, and min clamps that to size, so the last piece runs
        // to the end of the text.
        const size_t end = std::min(text.find(u'\0', start), text.size());
        std::string piece;
        // Each NUL-free piece is converted on its own because the converter takes a NUL-terminated
        // string; a piece that fails to convert is dropped without an error.
        if (Utf16ToUtf8(text.substr(start, end - start).c_str(), piece) == kTkOk) out += piece;
        if (end == text.size()) return out;
        // The separator is written back between pieces, so u"a\0b" becomes "a\0b".
        out += '\0';
        start = end + 1;
    }
}

// Returns false so a caller can return Fail(...) directly; the message is the quoted key followed
// by the reason.
bool Fail(std::string& error, const std::string& key, const std::string& reason) {
    error = "\"" + key + "\" " + reason;
    return false;
}

bool ReadCertificate(const Json& value, const std::filesystem::path& baseFolder, PolicyRecord& record,
                     std::string& error) {
    if (!value.is_string()) return Fail(error, kCertificateKey, "must be the path of a certificate file");
    const std::string path = value.get<std::string>();
    // An empty path leaves masterCertDer as it was, which is empty in the fresh record
    // PolicyFromJson fills.
    if (path.empty()) return true;
    std::string reason;
    // A relative path is resolved against baseFolder; with std::filesystem's operator/ an absolute
    // path replaces baseFolder entirely.
    if (!ReadCertificateFile(baseFolder / path, record.masterCertDer, reason))
        return Fail(error, kCertificateKey, "(" + path + "): " + reason);
    return true;
}

bool ReadField(const std::string& key, const Json& value, const std::filesystem::path& baseFolder,
               PolicyRecord& record, std::string& error) {
    // The certificate key is tested first because it belongs to no table: its value is a file
    // path, not a record value.
    if (key == kCertificateKey) return ReadCertificate(value, baseFolder, record, error);
    for (const auto& field : kBools) {
        if (key != field.key) continue;
        if (!value.is_boolean()) return Fail(error, key, "must be true or false");
        record.*field.member = value.get<bool>();
        return true;
    }
    for (const auto& field : kInts) {
        if (key != field.key) continue;
        int64_t number = 0;
        // This single test covers non-integers and out-of-range numbers alike; dump() echoes the
        // raw value, e.g. "minLength" with -1 reports "(got -1)".
        if (!IntegerOf(value, number) || number < field.low || number > field.high)
            return Fail(error, key, "must be " + RangeText(field) + " (got " + value.dump() + ")");
        // The cast is exact because every range in kInts lies within int32.
        record.*field.member = static_cast<int32_t>(number);
        return true;
    }
    for (const auto& field : kTexts) {
        if (key != field.key) continue;
        if (!value.is_string()) return Fail(error, key, "must be a string");
        const std::string text = value.get<std::string>();
        std::u16string wide;
        // NUL is refused here although ToUtf8 keeps NULs, because the conversion takes a C string
        // and would cut the text at the first NUL.
        if (text.find('\0') != std::string::npos || Utf8ToUtf16(text.c_str(), wide) != kTkOk)
            return Fail(error, key, "must be UTF-8 text without NUL characters");
        record.*field.member = std::move(wide);
        return true;
    }
    // Reached only when no table holds the key, so a misspelled key is an error rather than being
    // ignored.
    return Fail(error, key, "is not a policy field");
}

// The master certificate's serial checked against the certificate; for an enabled certificate, the serial,
// the issuer's name and the store filled in where the policy leaves them empty, so that the issued copy finds
// the certificate it installs.
bool CompleteMasterCertificate(PolicyRecord& record, std::string& error) {
    // Without certificate bytes nothing else is checked, so a serial, name or store given alone is
    // kept as written.
    if (record.masterCertDer.empty()) {
        if (record.masterCertEnabled)
            return Fail(error, kCertificateKey,
                        "must name a certificate file when \"masterCertEnabled\" is true");
        return true;
    }
    CertificateFacts facts;
    if (!DescribeCertificate(record.masterCertDer, facts))
        return Fail(error, kCertificateKey, "is not a certificate that can be read");
    // A given serial must match; it is then replaced by the certificate's own serial text, so a
    // value SameSerialText accepts in another spelling is stored in the certificate's form.
    if (!record.masterCertSerial.empty()) {
        if (!SameSerialText(record.masterCertSerial, facts.serial)) {
            return Fail(error, kSerialKey,
                        "is " + ToUtf8(record.masterCertSerial) + " but the certificate's serial is " +
                            ToUtf8(facts.serial) +
                            " (least significant byte first, as cvault certs prints it)");
        }
        record.masterCertSerial = facts.serial;
    }
    // A disabled certificate keeps its empty fields; the defaults below apply only to an enabled
    // one.
    if (!record.masterCertEnabled) return true;
    if (record.masterCertSerial.empty()) record.masterCertSerial = facts.serial;
    if (record.masterCertName.empty()) record.masterCertName = facts.issuer;
    if (record.masterCertStore.empty()) record.masterCertStore = kDefaultMasterStore;
    return true;
}

}  // namespace

bool PolicyFromJson(const std::string& text, const std::filesystem::path& baseFolder, PolicyRecord& record,
                    std::string& error) {
    // The parser keeps the last of repeated keys; a policy that says two things of one field is refused.
    std::set<std::string> keys;
    std::string repeated;
    // Depth 1 limits the check to keys of the top-level object, so nested objects may repeat keys;
    // only the first repeated key is kept for the message, and returning true keeps every value.
    const auto noteKey = [&](int depth, Json::parse_event_t event, Json& parsed) {
        if (event == Json::parse_event_t::key && depth == 1 &&
            !keys.insert(parsed.get<std::string>()).second && repeated.empty()) {
            repeated = parsed.get<std::string>();
        }
        return true;
    };
    // With exceptions turned off, a syntax error yields a discarded value instead of throwing.
    const Json document = Json::parse(text, noteKey, false);
    if (document.is_discarded() || !document.is_object()) {
        error = "not a JSON object";
        return false;
    }
    if (!repeated.empty()) return Fail(error, repeated, "is given more than once");
    // Fields go into a fresh record so that a refusal at any step leaves the caller's record
    // unchanged.
    PolicyRecord parsed;
    for (const auto& [key, value] : document.items()) {
        if (!ReadField(key, value, baseFolder, parsed, error)) return false;
    }
    // No password could have more characters of the four classes than a password can have at all.
    const int64_t classes =
        int64_t{parsed.minDigits} + parsed.minLowercase + parsed.minSpecial + parsed.minUppercase;
    // The sum is formed in int64_t, so four minimums each at kMaxLength cannot overflow int32 and
    // are refused.
    if (classes > kMaxLength) {
        error =
            "\"minDigits\", \"minLowercase\", \"minSpecial\" and \"minUppercase\" together must be at most " +
            std::to_string(kMaxLength) + " (got " + std::to_string(classes) + ")";
        return false;
    }
    // Without a protection method a copy could protect no file: one not given allows both, as an unissued
    // copy does.
    if (!document.contains(kProtectionKey)) parsed.protectionMethod = kProtectPasswordOrCertificate;
    // Runs last because it needs masterCertEnabled and the certificate bytes, which may arrive in
    // any key order.
    if (!CompleteMasterCertificate(parsed, error)) return false;
    record = std::move(parsed);
    return true;
}

std::string PolicyToJson(const PolicyRecord& record) {
    // ordered_json keeps insertion order, so the sequence of assignments below fixes the key order
    // of the output.
    Json document;
    document[kBools[0].key] = record.*kBools[0].member;
    // An object describing the certificate takes the place of the file path that PolicyFromJson
    // reads; "" stands for no certificate.
    Json certificate = "";
    if (!record.masterCertDer.empty()) {
        CertificateFacts facts;
        certificate = DescribeCertificate(record.masterCertDer, facts)
                          ? Json{{"subject", facts.subject}, {"serial", ToUtf8(facts.serial)}}
                          : Json{{"undecodable", record.masterCertDer.size()}};
    }
    document[kCertificateKey] = certificate;
    // By table order, kTexts 0 to 2 are the master-certificate texts, 3 to 5 the group-key texts
    // and 6 the special characters.
    for (size_t i = 0; i < 3; ++i) document[kTexts[i].key] = ToUtf8(record.*kTexts[i].member);
    document[kBools[1].key] = record.*kBools[1].member;
    for (size_t i = 3; i < 6; ++i) document[kTexts[i].key] = ToUtf8(record.*kTexts[i].member);
    // kInts 0 to 4 are the five password minimums; 5 to 8 follow after the special characters.
    for (size_t i = 0; i < 5; ++i) document[kInts[i].key] = record.*kInts[i].member;
    document[kTexts[6].key] = ToUtf8(record.*kTexts[6].member);
    for (size_t i = 5; i < 9; ++i) document[kInts[i].key] = record.*kInts[i].member;
    // The replace handler writes invalid UTF-8, e.g. in a certificate subject, as replacement
    // characters instead of throwing, and ensure_ascii false keeps other non-ASCII text as it is.
    return document.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace admin
