#include "admin/policy_json.h"

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>

#include "admin/certificate_file.h"
#include "encoding/encodings.h"

namespace admin {

namespace {

using Json = nlohmann::ordered_json;

// Every field of the record in stored order, with its member.
struct BoolField {
    const char* key;
    bool PolicyRecord::*member;
};
struct IntField {
    const char* key;
    int32_t PolicyRecord::*member;
};
struct TextField {
    const char* key;
    std::u16string PolicyRecord::*member;
};

constexpr char kCertificateKey[] = "masterCertDer";

const BoolField kBools[] = {{"masterCertEnabled", &PolicyRecord::masterCertEnabled},
                            {"groupKeyEnabled", &PolicyRecord::groupKeyEnabled}};
const TextField kTexts[] = {{"masterCertName", &PolicyRecord::masterCertName},
                            {"masterCertSerial", &PolicyRecord::masterCertSerial},
                            {"masterCertStore", &PolicyRecord::masterCertStore},
                            {"groupKeyData", &PolicyRecord::groupKeyData},
                            {"groupKeyPublic", &PolicyRecord::groupKeyPublic},
                            {"groupKeyId", &PolicyRecord::groupKeyId},
                            {"specialChars", &PolicyRecord::specialChars}};
const IntField kInts[] = {{"minDigits", &PolicyRecord::minDigits},
                          {"minLength", &PolicyRecord::minLength},
                          {"minLowercase", &PolicyRecord::minLowercase},
                          {"minSpecial", &PolicyRecord::minSpecial},
                          {"minUppercase", &PolicyRecord::minUppercase},
                          {"maxAttempts", &PolicyRecord::maxAttempts},
                          {"reservedValue", &PolicyRecord::reservedValue},
                          {"protectionMethod", &PolicyRecord::protectionMethod},
                          {"encryptedNaming", &PolicyRecord::encryptedNaming}};

// UTF-16 text as UTF-8; NUL units (which a record may hold) are kept.
std::string ToUtf8(const std::u16string& text) {
    std::string out;
    size_t start = 0;
    while (true) {
        const size_t end = std::min(text.find(u'\0', start), text.size());
        std::string piece;
        if (Utf16ToUtf8(text.substr(start, end - start).c_str(), piece) == kTkOk) out += piece;
        if (end == text.size()) return out;
        out += '\0';
        start = end + 1;
    }
}

bool Fail(std::string& error, const std::string& key, const std::string& reason) {
    error = "\"" + key + "\": " + reason;
    return false;
}

bool ReadCertificate(const Json& value, const std::filesystem::path& baseFolder, PolicyRecord& record,
                     std::string& error) {
    if (!value.is_string()) return Fail(error, kCertificateKey, "must be the path of a certificate file");
    const std::string path = value.get<std::string>();
    if (path.empty()) return true;
    std::string reason;
    if (!ReadCertificateFile(baseFolder / path, record.masterCertDer, reason))
        return Fail(error, kCertificateKey, path + ": " + reason);
    return true;
}

bool ReadField(const std::string& key, const Json& value, const std::filesystem::path& baseFolder,
               PolicyRecord& record, std::string& error) {
    if (key == kCertificateKey) return ReadCertificate(value, baseFolder, record, error);
    for (const auto& field : kBools) {
        if (key != field.key) continue;
        if (!value.is_boolean()) return Fail(error, key, "must be true or false");
        record.*field.member = value.get<bool>();
        return true;
    }
    for (const auto& field : kInts) {
        if (key != field.key) continue;
        if (!value.is_number_integer() || value.get<int64_t>() < std::numeric_limits<int32_t>::min() ||
            (value.is_number_unsigned() && value.get<uint64_t>() > std::numeric_limits<int32_t>::max()) ||
            value.get<int64_t>() > std::numeric_limits<int32_t>::max()) {
            return Fail(error, key, "must be a 32-bit integer");
        }
        record.*field.member = static_cast<int32_t>(value.get<int64_t>());
        return true;
    }
    for (const auto& field : kTexts) {
        if (key != field.key) continue;
        if (!value.is_string()) return Fail(error, key, "must be a string");
        const std::string text = value.get<std::string>();
        std::u16string wide;
        if (text.find('\0') != std::string::npos || Utf8ToUtf16(text.c_str(), wide) != kTkOk)
            return Fail(error, key, "must be UTF-8 text without NUL characters");
        record.*field.member = std::move(wide);
        return true;
    }
    return Fail(error, key, "not a policy field");
}

}  // namespace

bool PolicyFromJson(const std::string& text, const std::filesystem::path& baseFolder, PolicyRecord& record,
                    std::string& error) {
    const Json document = Json::parse(text, nullptr, false);
    if (document.is_discarded() || !document.is_object()) {
        error = "not a JSON object";
        return false;
    }
    PolicyRecord parsed;
    for (const auto& [key, value] : document.items()) {
        if (!ReadField(key, value, baseFolder, parsed, error)) return false;
    }
    if (parsed.masterCertEnabled && parsed.masterCertDer.empty())
        return Fail(error, kCertificateKey, "the master certificate is enabled but no certificate is given");
    record = std::move(parsed);
    return true;
}

std::string PolicyToJson(const PolicyRecord& record) {
    Json document;
    document[kBools[0].key] = record.*kBools[0].member;
    Json certificate = "";
    if (!record.masterCertDer.empty()) {
        std::string subject;
        std::string serial;
        certificate = DescribeCertificate(record.masterCertDer, subject, serial)
                          ? Json{{"subject", subject}, {"serial", serial}}
                          : Json{{"undecodable", record.masterCertDer.size()}};
    }
    document[kCertificateKey] = certificate;
    for (size_t i = 0; i < 3; ++i) document[kTexts[i].key] = ToUtf8(record.*kTexts[i].member);
    document[kBools[1].key] = record.*kBools[1].member;
    for (size_t i = 3; i < 6; ++i) document[kTexts[i].key] = ToUtf8(record.*kTexts[i].member);
    for (size_t i = 0; i < 5; ++i) document[kInts[i].key] = record.*kInts[i].member;
    document[kTexts[6].key] = ToUtf8(record.*kTexts[6].member);
    for (size_t i = 5; i < 9; ++i) document[kInts[i].key] = record.*kInts[i].member;
    return document.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace admin
