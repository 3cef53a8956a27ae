/*
 * Keeps the list of key records through which a native file's key-set key can be opened, and
 * converts that list to and from a UTF-8 XML "records" document with libxml2. Records are shared
 * pointers held by KeyRecordList, which refuses an identifier already present when compared with
 * ASCII case folded. SelectKeyRecords adds matching records to a second list, sharing the records
 * themselves. SerializeKeySet validates the list, builds a root "records" element with a "ver"
 * child and one "record" child per entry through WriteKeyRecordXml, and keeps the dumped bytes in
 * the KeySet. ParseKeySet walks the same shape back through ReadKeyRecordXml and validates what it
 * read, and OpenPasswordRecord turns a password record back into the 32-byte key.
 */
#include "container/key_record.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <climits>
#include <new>
#include <optional>
#include <utility>

#include "container/container_header.h"
#include "container/native_file.h"
#include "crypto/password_key.h"
#include "crypto/random.h"
#include "crypto/wipe.h"
#include "encoding/encodings.h"

namespace {

// A record stores its provider as a position in this table; ProviderName maps a position to its
// text and ProviderIndex maps a text back to the first position that matches.
constexpr std::u16string_view kProviderNames[kProviderCount] = {u"INVALID", u"MSCAPI", u"NUVCE", u"NUVSDK",
                                                                u"MSCNG"};

// Pairs one type flag with the text written in a record's "type" element.
struct TypeName {
    uint8_t flag;
    std::string_view text;
};
// Lookups need an exact flag or an exact text, so a combination of type bits such as 0x30 has no
// text and is never written.
constexpr TypeName kTypeNames[] = {{kKeyTypePassword, "password"},
                                   {kKeyTypeCertificate, "certificate"},
                                   {kKeyTypeKey, "key"},
                                   {kKeyTypeGroup, "groupkey"}};

// Used both as the version of the XML declaration and as the text of the "ver" element, which
// ParseKeySet requires to match it exactly.
constexpr const char* kVersion = "1.0";

// Only A to Z are folded: adding 32 turns 'A' (0x41) into 'a' (0x61); every other code unit
// compares as it is.
char16_t FoldCase(char16_t unit) {
    return unit >= u'A' && unit <= u'Z' ? static_cast<char16_t>(unit + 32) : unit;
}

// Equality without regard to (ASCII) case, as identifiers and provider names are compared.
bool EqualsIgnoringCase(std::u16string_view a, std::u16string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char16_t y) {
               return FoldCase(x) == FoldCase(y);
           });
}

// A linear scan of the table; -1 when no name matches.
int ProviderIndex(std::u16string_view name) {
    for (int i = 0; i < kProviderCount; ++i) {
        if (EqualsIgnoringCase(name, kProviderNames[i])) return i;
    }
    return -1;
}

const xmlChar* Xml(const char* text) {
    return reinterpret_cast<const xmlChar*>(text);
}

bool HasName(const xmlNode* node, const char* name) {
    return node->type == XML_ELEMENT_NODE && xmlStrcmp(node->name, Xml(name)) == 0;
}

// The element's text with entities resolved.
std::string TextOf(xmlDoc* document, const xmlNode* element) {
    // With no children, libxml gives null, which becomes an empty string; the libxml buffer is
    // released here in either case.
    xmlChar* text = xmlNodeListGetString(document, element->children, 1);
    std::string value = text != nullptr ? reinterpret_cast<const char*>(text) : "";
    xmlFree(text);
    return value;
}

// xmlNewTextChild escapes the text's special characters; kTkAddFailed when libxml could not create
// the child.
TkStatus AddTextChild(xmlNode* parent, const char* name, const std::string& text) {
    return xmlNewTextChild(parent, nullptr, Xml(name), Xml(text.c_str())) != nullptr ? kTkOk : kTkAddFailed;
}

TkStatus AddBase64Child(xmlNode* parent, const char* name, const std::vector<uint8_t>& bytes) {
    std::string text;
    // An encoding failure is returned unchanged, and then no child is added.
    const TkStatus status = Base64Encode(bytes.data(), bytes.size(), text);
    return status == kTkOk ? AddTextChild(parent, name, text) : status;
}

// A base64 field that must hold at least one byte.
TkStatus DecodeRequired(const std::string& text, std::vector<uint8_t>& out) {
    // A decoding error is passed on as it is; an empty result becomes kTkBadArgument, which
    // RecordFault words as an empty field.
    const TkStatus status = Base64Decode(text.c_str(), out);
    if (status != kTkOk) return status;
    return out.empty() ? kTkBadArgument : kTkOk;
}

// Why record number `index` (from 1) could not be read, from ReadKeyRecordXml's status.
std::string RecordFault(size_t index, TkStatus status) {
    const std::string record = "record " + std::to_string(index);
    switch (status) {
        case kTkAddFailed:
            return record + " lacks a type, provider, identifier, name or blob, or has an unknown type";
        case kTkBadArgument:
            return record + " names an unknown provider or holds an empty identifier, name, blob or data";
        case kTkNoMemory:
            return "there is not enough memory to read " + record;
        default:
            return record + " holds text that is not valid UTF-8 or base64";
    }
}

// Frees the libxml document when the owning pointer goes out of scope, so each early return in
// SerializeKeySet and ParseKeySet releases it.
struct XmlDocumentDeleter {
    void operator()(xmlDoc* document) const { xmlFreeDoc(document); }
};
using XmlDocument = std::unique_ptr<xmlDoc, XmlDocumentDeleter>;

}  // namespace

std::u16string_view ProviderName(uint8_t provider) {
    // A provider byte outside the table, such as 7, gives an empty view rather than reading past
    // the array.
    return provider < kProviderCount ? kProviderNames[provider] : std::u16string_view{};
}

std::string_view KeyTypeText(uint8_t typeFlags) {
    for (const TypeName& type : kTypeNames) {
        if (type.flag == typeFlags) return type.text;
    }
    return {};
}

TkStatus KeyRecord::SetProvider(std::u16string_view providerName, uint8_t flags) {
    const int index = ProviderIndex(providerName);
    // Only the high nibble of `flags` becomes the type: 0x1F stores 0x10, while 0x0F is refused.
    // On refusal the record keeps its old provider and type.
    if ((flags & 0xF0) == 0 || index < 0) return kTkBadArgument;
    provider = static_cast<uint8_t>(index);
    typeFlags = flags & 0xF0;
    return kTkOk;
}

TkStatus KeyRecord::SetName(std::u16string_view text) {
    // An empty text is refused and the previous name kept.
    if (text.empty()) return kTkBadArgument;
    name.assign(text);
    return kTkOk;
}

TkStatus KeyRecord::SetIdentifier(std::u16string_view text) {
    if (text.empty()) return kTkBadArgument;
    identifier.assign(text);
    return kTkOk;
}

TkStatus KeyRecord::SetBlob(const uint8_t* bytes, size_t count) {
    // The bytes are copied; a null pointer or zero count is refused and leaves the old blob.
    if (bytes == nullptr || count == 0) return kTkBadArgument;
    blob.assign(bytes, bytes + count);
    return kTkOk;
}

TkStatus KeyRecord::SetData(const uint8_t* bytes, size_t count) {
    if (bytes == nullptr || count == 0) return kTkBadArgument;
    data.assign(bytes, bytes + count);
    return kTkOk;
}

TkStatus KeyRecordList::Add(KeyRecordRef record) {
    // Each added record is compared with every existing one, so identifiers "Key" and "KEY"
    // collide and give kTkDuplicateItem.
    if (record == nullptr || record->identifier.empty()) return kTkBadArgument;
    for (const KeyRecordRef& existing : records_) {
        if (EqualsIgnoringCase(existing->identifier, record->identifier)) return kTkDuplicateItem;
    }
    records_.push_back(std::move(record));
    return kTkOk;
}

TkStatus KeyRecordList::RemoveByIdentifier(std::u16string_view identifier) {
    const auto found = std::find_if(records_.begin(), records_.end(), [&](const KeyRecordRef& record) {
        return EqualsIgnoringCase(record->identifier, identifier);
    });
    // Since Add keeps identifiers unique, at most one record can match.
    if (found == records_.end()) return kTkNoSuchItem;
    records_.erase(found);
    return kTkOk;
}

size_t KeyRecordList::CountOfType(uint32_t typeMask) const {
    return static_cast<size_t>(std::count_if(
        records_.begin(), records_.end(),
        [&](const KeyRecordRef& record) { return (record->typeFlags & typeMask & 0xF0) != 0; }));
}

KeyRecordRef KeyRecordList::At(size_t index) const {
    // An index past the end gives null instead of throwing.
    return index < records_.size() ? records_[index] : nullptr;
}

TkStatus SelectKeyRecords(const KeyRecordList& list, uint32_t typeMask, std::u16string_view providerName,
                          std::u16string_view identifier, std::u16string_view name, KeyRecordListRef& out) {
    // Refused when no criterion could select anything: no type bit at 0x10 or above and all three
    // texts empty.
    if ((typeMask & 0xFF) < 0x10 && providerName.empty() && identifier.empty() && name.empty()) {
        return kTkBadArgument;
    }
    try {
        // A list the caller passes in is added to directly, so Add's refusal of an identifier it
        // already holds ends the walk and is returned.
        KeyRecordListRef selection = out != nullptr ? out : std::make_shared<KeyRecordList>();
        const bool created = out == nullptr;
        bool any = false;
        for (size_t i = 0; i < list.Size(); ++i) {
            const KeyRecordRef record = list.At(i);
            // The criteria are alternatives: with typeMask 0x20 and name "x", every certificate
            // record is taken, and so is any record named "X".
            const bool selected =
                (record->typeFlags & typeMask & 0xF0) != 0 ||
                (!providerName.empty() && EqualsIgnoringCase(ProviderName(record->provider), providerName)) ||
                (!name.empty() && EqualsIgnoringCase(record->name, name)) ||
                (!identifier.empty() && EqualsIgnoringCase(record->identifier, identifier));
            if (!selected) continue;
            const TkStatus status = selection->Add(record);
            if (status != kTkOk) return status;
            any = true;
        }
        if (!any) return kTkNoSuchItem;
        // A list created here is handed out only on success, so on kTkNoSuchItem it is simply
        // released.
        if (created) out = std::move(selection);
        return kTkOk;
    } catch (const std::bad_alloc&) {
        return kTkNoMemory;
    }
}

TkStatus ValidateKeyRecordList(const KeyRecordList& list) {
    if (list.Size() == 0) return kTkNotReady;
    for (size_t i = 0; i < list.Size(); ++i) {
        const KeyRecordRef record = list.At(i);
        // Complete means a provider inside the table, a type with text (exactly one known flag), a
        // name and a blob, and for a password record also its derivation data.
        const bool complete = record->provider < kProviderCount && !KeyTypeText(record->typeFlags).empty() &&
                              !record->name.empty() && !record->blob.empty() &&
                              (record->typeFlags != kKeyTypePassword || !record->data.empty());
        if (!complete) return kTkNotReady;
        // Each record is compared with the ones before it, so the first repeated identifier is
        // reported.
        for (size_t j = 0; j < i; ++j) {
            if (EqualsIgnoringCase(list.At(j)->identifier, record->identifier)) return kTkDuplicateItem;
        }
    }
    return kTkOk;
}

TkStatus WriteKeyRecordXml(const KeyRecord& record, xmlNode* element) {
    const std::string_view type = KeyTypeText(record.typeFlags);
    // A record without a single known type is refused before anything is added to the element.
    if (type.empty()) return kTkNotReady;
    // Names come from users and folders: characters XML cannot carry are replaced, so the document always
    // reads back.
    std::string provider, identifier, name;
    // The first conversion or add that fails stops the chain and its status is returned; children
    // added before it stay on the element.
    TkStatus status = Utf16ToUtf8(std::u16string(ProviderName(record.provider)).c_str(), provider);
    if (status == kTkOk) status = Utf16ToUtf8(XmlSafeText(record.identifier).c_str(), identifier);
    if (status == kTkOk) status = Utf16ToUtf8(XmlSafeText(record.name).c_str(), name);
    if (status == kTkOk) status = AddTextChild(element, "type", std::string(type));
    if (status == kTkOk) status = AddTextChild(element, "provider", provider);
    if (status == kTkOk) status = AddTextChild(element, "identifier", identifier);
    if (status == kTkOk) status = AddTextChild(element, "name", name);
    if (status == kTkOk) status = AddBase64Child(element, "blob", record.blob);
    // The data element is written only when there is data.
    if (status == kTkOk && !record.data.empty()) status = AddBase64Child(element, "data", record.data);
    return status;
}

// The record is assigned only after every field has been converted and decoded, so any failure
// leaves it as it was.
TkStatus ReadKeyRecordXml(KeyRecord& record, xmlDoc* document, xmlNode* element) {
    // The texts of the record's child elements; a later element of a name replaces an earlier one, a nested
    // record ends the walk.
    struct Fields {
        std::optional<std::string> provider, type, blob, name, identifier, data;
    } fields;
    // Member pointers let one loop fill whichever field an element's name selects.
    const std::pair<const char*, std::optional<std::string> Fields::*> kFieldNames[] = {
        {"provider", &Fields::provider},
        {"type", &Fields::type},
        {"blob", &Fields::blob},
        {"name", &Fields::name},
        {"identifier", &Fields::identifier},
        {"data", &Fields::data}};
    for (xmlNode* child = element->children; child != nullptr; child = child->next) {
        if (child->type != XML_ELEMENT_NODE) continue;
        if (HasName(child, "record")) break;
        for (const auto& [elementName, field] : kFieldNames) {
            if (HasName(child, elementName)) fields.*field = TextOf(document, child);
        }
    }
    // Data is the only optional child.
    if (!fields.provider || !fields.type || !fields.blob || !fields.name || !fields.identifier)
        return kTkAddFailed;
    const std::string& type = *fields.type;
    const auto typeName = std::find_if(std::begin(kTypeNames), std::end(kTypeNames),
                                       [&](const TypeName& candidate) { return candidate.text == type; });
    // The type text must match exactly, case included, unlike the provider, identifier and name.
    if (typeName == std::end(kTypeNames)) return kTkAddFailed;

    std::u16string provider16, identifier16, name16;
    TkStatus status = Utf8ToUtf16(fields.provider->c_str(), provider16);
    if (status != kTkOk) return status;
    const int index = ProviderIndex(provider16);
    // The provider is matched without regard to case against the table.
    if (index < 0) return kTkBadArgument;
    status = Utf8ToUtf16(fields.identifier->c_str(), identifier16);
    if (status == kTkOk) status = Utf8ToUtf16(fields.name->c_str(), name16);
    if (status != kTkOk) return status;
    // An element that is present but converts to nothing gives kTkBadArgument, not kTkAddFailed.
    if (identifier16.empty() || name16.empty()) return kTkBadArgument;
    std::vector<uint8_t> blobBytes, dataBytes;
    status = DecodeRequired(*fields.blob, blobBytes);
    // Data, when present, must decode to at least one byte.
    if (status == kTkOk && fields.data) status = DecodeRequired(*fields.data, dataBytes);
    if (status != kTkOk) return status;

    record.provider = static_cast<uint8_t>(index);
    record.typeFlags = typeName->flag;
    record.identifier = std::move(identifier16);
    record.name = std::move(name16);
    record.blob = std::move(blobBytes);
    record.data = std::move(dataBytes);
    return kTkOk;
}

// `key` must point to 32 writable bytes.
TkStatus OpenPasswordRecord(const KeyRecord& record, const char* passwordUtf8, uint8_t key[32]) {
    if (passwordUtf8 == nullptr || key == nullptr) return kTkBadArgument;
    if (record.typeFlags != kKeyTypePassword) return kTkUnavailable;
    if (record.provider == kProviderInvalid || record.blob.empty() || record.data.empty()) return kTkNotReady;
    uint8_t kek[32];
    // The key-encryption key comes from the password and the record's data; only when that
    // succeeds is the blob unwrapped with it.
    TkStatus status = DerivePasswordKeyFromRecord(passwordUtf8, record.data.data(), record.data.size(), kek);
    if (status == kTkOk) status = UnwrapKey32(kek, record.blob.data(), record.blob.size(), key);
    // The key-encryption key is wiped whether or not deriving and unwrapping succeeded.
    SecureWipe(kek, sizeof(kek));
    // Any failure to unwrap (a wrong password, a blob of another length) is a wrong key; a record asking
    // more work than any this system writes is reported as such.
    return status == kTkOk || status == kTkBadArgument || status == kTkRequestTooLarge ? status : kTkBadData;
}

KeySet::~KeySet() {
    // Only the key-set key is wiped here.
    SecureWipe(key_, sizeof(key_));
}

KeyRecordListRef KeySet::GetList() {
    // A new KeySet holds no list, so List() returns null until GetList or SetList runs.
    if (list_ == nullptr) list_ = std::make_shared<KeyRecordList>();
    return list_;
}

void KeySet::SetList(KeyRecordListRef list) {
    list_ = std::move(list);
}

TkStatus KeySet::NewKeySetKey() {
    // Fills key_ with 32 fresh bytes from RandomKey32 and returns its status.
    return RandomKey32(key_);
}

TkStatus SerializeKeySet(KeySet& keySet) {
    if (keySet.list_ == nullptr) return kTkNotReady;
    // Cleared before validating, so any failure below leaves no document kept.
    keySet.document_.clear();
    TkStatus status = ValidateKeyRecordList(*keySet.list_);
    if (status != kTkOk) return status;
    InitXmlLibrary();
    XmlDocument document(xmlNewDoc(Xml(kVersion)));
    // A failed xmlNewDoc or xmlNewNode both become kTkNoMemory.
    xmlNode* root = document != nullptr ? xmlNewNode(nullptr, Xml("records")) : nullptr;
    if (root == nullptr) return kTkNoMemory;
    xmlDocSetRootElement(document.get(), root);
    status = AddTextChild(root, "ver", kVersion);
    // The loop condition stops at the first record that could not be written.
    for (size_t i = 0; status == kTkOk && i < keySet.list_->Size(); ++i) {
        xmlNode* element = xmlNewChild(root, nullptr, Xml("record"), nullptr);
        status = element != nullptr ? WriteKeyRecordXml(*keySet.list_->At(i), element) : kTkAddFailed;
    }
    if (status != kTkOk) return status;
    xmlChar* bytes = nullptr;
    int size = 0;
    // Format 0 writes without indentation; `size` is the byte count of the buffer libxml
    // allocates.
    xmlDocDumpFormatMemoryEnc(document.get(), &bytes, &size, "UTF-8", 0);
    if (bytes == nullptr) return kTkNoMemory;
    // A native header carries the document whole; one longer than any header a reader accepts is refused.
    if (static_cast<uint64_t>(size) > kNativeMaxDocumentLength) status = kTkRequestTooLarge;
    try {
        if (status == kTkOk) keySet.document_.assign(bytes, bytes + size);
    } catch (const std::bad_alloc&) {
        status = kTkNoMemory;
    }
    xmlFree(bytes);
    return status;
}

TkStatus ParseKeySet(KeySet& keySet, const uint8_t* bytes, size_t count, std::string* fault) {
    // Every refusal that explains itself goes through here, filling `fault` only when given;
    // running out of memory returns without a text.
    const auto refuse = [fault](TkStatus status, std::string text) {
        if (fault != nullptr) *fault = std::move(text);
        return status;
    };
    // An empty input is refused before the list is touched, so the old list stays.
    if (bytes == nullptr || count == 0) return refuse(kTkBadArgument, "the document is empty");
    // From here on any failure except kTkBadData leaves the set without a list.
    keySet.list_.reset();
    // xmlReadMemory takes its length as an int.
    if (count > INT_MAX) return refuse(kTkBadArgument, "the document is too long");
    InitXmlLibrary();
    // No network, no entity loading or substitution, and no document type: only the predefined entities and
    // character references can appear in the text.
    constexpr int kOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    XmlDocument document(xmlReadMemory(reinterpret_cast<const char*>(bytes), static_cast<int>(count), nullptr,
                                       nullptr, kOptions));
    xmlNode* root = document != nullptr ? xmlDocGetRootElement(document.get()) : nullptr;
    if (root == nullptr) return refuse(kTkBadArgument, "it is not well-formed XML");
    // Any document type declaration is refused, even one with no entities.
    if (document->intSubset != nullptr) return refuse(kTkBadArgument, "it declares a document type");
    if (!HasName(root, "records")) return refuse(kTkBadArgument, "its root element is not records");
    try {
        auto list = std::make_shared<KeyRecordList>();
        size_t index = 0;
        for (xmlNode* child = root->children; child != nullptr; child = child->next) {
            // Each "ver" element among the root's children must say "1.0"; a document with none is
            // accepted.
            if (HasName(child, "ver") && TextOf(document.get(), child) != kVersion)
                return refuse(kTkUnavailable, "its version is not 1.0");
            if (!HasName(child, "record")) continue;
            // Only record elements are counted, from 1, so the number in a fault matches the
            // record's place among them.
            ++index;
            auto record = std::make_shared<KeyRecord>();
            TkStatus status = ReadKeyRecordXml(*record, document.get(), child);
            if (status != kTkOk) return refuse(status, RecordFault(index, status));
            status = list->Add(std::move(record));
            if (status != kTkOk)
                return refuse(status, "record " + std::to_string(index) + " repeats an identifier");
        }
        // Attached before validation, so a list that then fails to validate stays with the set.
        keySet.list_ = std::move(list);
    } catch (const std::bad_alloc&) {
        return kTkNoMemory;
    }
    // Duplicates were already refused by Add; what is left to catch is an empty list or an
    // incomplete record.
    if (ValidateKeyRecordList(*keySet.list_) == kTkOk) return kTkOk;
    return refuse(kTkBadData, keySet.list_->Size() == 0 ? "it holds no key record"
                                                        : "a key record lacks what its type needs");
}
