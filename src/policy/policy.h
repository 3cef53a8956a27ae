#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The policy an administrator appends to each issued copy of the program, as decoded and as the run holds it.

// The 30 special characters the rules text names when no policy says otherwise.
inline constexpr std::u16string_view kDefaultSpecialChars = u"!@#$%&*+?<>^()-_={}[]|\\;:'\"/,.";

// protectionMethod values.
inline constexpr int32_t kProtectPasswordOnly = 1;
inline constexpr int32_t kProtectCertificateOnly = 2;
inline constexpr int32_t kProtectPasswordOrCertificate = 3;

// encryptedNaming value that makes an encrypted copy a container named with ".xml" appended.
inline constexpr int32_t kNamingContainer = 2;

// The stored record, field by field in stored order, holding the record's own defaults (false, empty, 0)
// until decoded.
struct PolicyRecord {
    bool masterCertEnabled = false;
    std::vector<uint8_t> masterCertDer;
    std::u16string masterCertName;
    std::u16string masterCertSerial;
    std::u16string masterCertStore;
    bool groupKeyEnabled = false;
    std::u16string groupKeyData;
    std::u16string groupKeyPublic;
    std::u16string groupKeyId;
    int32_t minDigits = 0;
    int32_t minLength = 0;
    int32_t minLowercase = 0;
    int32_t minSpecial = 0;
    int32_t minUppercase = 0;
    std::u16string specialChars;
    int32_t maxAttempts = 0;
    int32_t reservedValue = 0;
    int32_t protectionMethod = 0;
    int32_t encryptedNaming = 0;
};

// The values the run uses: the defaults of a copy without a record until a record is applied, read-only after
// start-up. Owned by the application object.
struct Policy {
    int32_t minDigits = 0;
    int32_t minLength = 8;
    int32_t minLowercase = 0;
    int32_t minSpecial = 0;
    int32_t minUppercase = 0;
    int32_t maxAttempts = 0;
    int32_t reservedValue = 0;
    int32_t encryptedNaming = 0;
    // An unissued copy allows both methods: with none it could never protect a native file.
    int32_t protectionMethod = kProtectPasswordOrCertificate;
    std::u16string specialChars{kDefaultSpecialChars};
    // The set the longer rules text names; empty (letters and digits only) until a record supplies its own.
    std::u16string ruleSpecialChars;
    bool groupKeyEnabled = false;
    std::u16string groupKeyId;
    std::u16string groupKeyData;
    std::u16string groupKeyPublic;
    bool masterCertEnabled = false;
    std::u16string masterCertName;
    std::u16string masterCertSerial;
    std::u16string masterCertStore;
    // The store removed at shutdown: the record's store name, whether or not the certificate was enabled.
    std::u16string shutdownCertStore;
};
