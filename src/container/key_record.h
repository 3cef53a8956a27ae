#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/status.h"

struct _xmlDoc;
struct _xmlNode;

// Key records: the ways a native file's key-set key may be opened (a password, a certificate, the master
// certificate, the group key), their list, and the UTF-8 "records" document that stores the list in the file.

// Record types (typeFlags).
inline constexpr uint8_t kKeyTypePassword = 0x10;
inline constexpr uint8_t kKeyTypeCertificate = 0x20;
inline constexpr uint8_t kKeyTypeKey = 0x40;
inline constexpr uint8_t kKeyTypeGroup = 0x80;

// Provider indexes; their names are "INVALID", "MSCAPI", "NUVCE", "NUVSDK", "MSCNG".
inline constexpr uint8_t kProviderInvalid = 0;
inline constexpr uint8_t kProviderCount = 5;

// The provider's name, or an empty view for an index outside the table.
[[nodiscard]] std::u16string_view ProviderName(uint8_t provider);
// The type's text ("password", "certificate", "key", "groupkey"), or an empty view.
[[nodiscard]] std::string_view KeyTypeText(uint8_t typeFlags);

struct KeyRecord {
    uint8_t provider = kProviderInvalid;
    uint8_t typeFlags = 0;
    std::u16string name;
    std::u16string identifier;
    std::vector<uint8_t> blob;  // the wrapped key-set key
    std::vector<uint8_t> data;  // optional parameters (a password record's derivation record)

    // `providerName` is matched without regard to case; typeFlags & 0xF0 must not be 0.
    [[nodiscard]] TkStatus SetProvider(std::u16string_view providerName, uint8_t flags);
    [[nodiscard]] TkStatus SetName(std::u16string_view text);
    [[nodiscard]] TkStatus SetIdentifier(std::u16string_view text);
    [[nodiscard]] TkStatus SetBlob(const uint8_t* bytes, size_t count);
    [[nodiscard]] TkStatus SetData(const uint8_t* bytes, size_t count);
};

// Records are shared: a list, a selection and a caller may all hold the same record.
using KeyRecordRef = std::shared_ptr<KeyRecord>;

class KeyRecordList {
  public:
    // Appends a record with an identifier not yet in the list (compared without regard to case).
    [[nodiscard]] TkStatus Add(KeyRecordRef record);
    [[nodiscard]] TkStatus RemoveByIdentifier(std::u16string_view identifier);
    // Records whose type shares a bit with typeMask & 0xF0.
    [[nodiscard]] size_t CountOfType(uint32_t typeMask) const;
    // The record at `index`, or null.
    [[nodiscard]] KeyRecordRef At(size_t index) const;
    [[nodiscard]] size_t Size() const { return records_.size(); }

  private:
    std::vector<KeyRecordRef> records_;
};

using KeyRecordListRef = std::shared_ptr<KeyRecordList>;

// Adds to `out` (created when null) every record that matches any one criterion: a type bit of typeMask &
// 0xF0, the provider name, the name or the identifier (all without regard to case). kTkNoSuchItem when none
// matches, and then `out` is left as it came (a list created here is released).
[[nodiscard]] TkStatus SelectKeyRecords(const KeyRecordList& list, uint32_t typeMask,
                                        std::u16string_view providerName, std::u16string_view identifier,
                                        std::u16string_view name, KeyRecordListRef& out);

// Every record complete for its type, identifiers unique: kTkNotReady or kTkDuplicateItem otherwise.
[[nodiscard]] TkStatus ValidateKeyRecordList(const KeyRecordList& list);

// The children of a `record` element, and the record read back from one.
[[nodiscard]] TkStatus WriteKeyRecordXml(const KeyRecord& record, _xmlNode* element);
[[nodiscard]] TkStatus ReadKeyRecordXml(KeyRecord& record, _xmlDoc* document, _xmlNode* element);

// The key-set key from a password record: the password's key under the record's derivation parameters unwraps
// the blob. kTkBadData for a wrong password; kTkRequestTooLarge, without deriving, for derivation parameters
// asking more than kMaxPasswordIterations iterations.
[[nodiscard]] TkStatus OpenPasswordRecord(const KeyRecord& record, const char* passwordUtf8, uint8_t key[32]);

// The key set of native files: the record list, its serialised document, and the key-set key every record
// wraps.
class KeySet {
  public:
    KeySet() = default;
    ~KeySet();
    KeySet(const KeySet&) = delete;
    KeySet& operator=(const KeySet&) = delete;

    // The list, created empty on first use.
    [[nodiscard]] KeyRecordListRef GetList();
    void SetList(KeyRecordListRef list);
    [[nodiscard]] const KeyRecordListRef& List() const { return list_; }
    // A fresh random key-set key.
    [[nodiscard]] TkStatus NewKeySetKey();
    [[nodiscard]] const uint8_t* Key() const { return key_; }
    uint8_t* MutableKey() { return key_; }
    [[nodiscard]] const std::vector<uint8_t>& Document() const { return document_; }

    friend TkStatus SerializeKeySet(KeySet& keySet);
    friend TkStatus ParseKeySet(KeySet& keySet, const uint8_t* bytes, size_t count, std::string* fault);

  private:
    KeyRecordListRef list_;
    std::vector<uint8_t> document_;
    uint8_t key_[32] = {};
};

// Builds the records document of the key set's list ("UTF-8", unformatted) and keeps its bytes. Names and
// identifiers are written with every character XML cannot carry replaced by U+FFFD. A document longer than a
// native header can carry (kNativeMaxDocumentLength, for example from very many certificate recipients) is
// kTkRequestTooLarge, and no bytes are kept.
[[nodiscard]] TkStatus SerializeKeySet(KeySet& keySet);
// Replaces the list with the one read from a records document. kTkBadArgument for a document that does not
// parse or has another root, kTkUnavailable for a version other than "1.0", kTkBadData when the list read
// does not validate (the list then stays attached); a record that cannot be read gives ReadKeyRecordXml's
// status. On failure `fault`, when given, says why in words ("its version is not 1.0").
[[nodiscard]] TkStatus ParseKeySet(KeySet& keySet, const uint8_t* bytes, size_t count,
                                   std::string* fault = nullptr);
