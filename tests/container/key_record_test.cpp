/*
 * Tests key records and the XML records document that carries them. The MakeRecord helper builds
 * records through the public setters, and tests add them to a KeySet's list. SerializeKeySet fills
 * the set's Document, and ParseKeySet builds a fresh list from such bytes. Round-trip tests
 * serialize, parse into a second KeySet and compare field by field. Other tests hand-write
 * documents with the Record helper to pin the status each fault yields. Further tests cover list
 * rules (identifiers unique without regard to case), selection, validation of lists edited after
 * adding, and opening a password record.
 */
#include "container/key_record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "container/native_file.h"
#include "crypto/password_key.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Builds a shared record through the setters, so every test record passes their checks; EXPECT
// rather than ASSERT lets a failing setter be reported while the record is still returned. Data is
// set only when non-empty, which is how records without a data element are made.
KeyRecordRef MakeRecord(std::u16string_view provider, uint8_t type, std::u16string_view identifier,
                        std::u16string_view name, Bytes blob, Bytes data = {}) {
    auto record = std::make_shared<KeyRecord>();
    EXPECT_EQ(record->SetProvider(provider, type), kTkOk);
    EXPECT_EQ(record->SetIdentifier(identifier), kTkOk);
    EXPECT_EQ(record->SetName(name), kTkOk);
    EXPECT_EQ(record->SetBlob(blob.data(), blob.size()), kTkOk);
    if (!data.empty()) {
        EXPECT_EQ(record->SetData(data.data(), data.size()), kTkOk);
    }
    return record;
}

// Copies serialized bytes into a string so the document can be compared with literal text.
std::string Text(const std::vector<uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// Passes the string's bytes without its terminating null, since size() excludes it.
TkStatus Parse(KeySet& keySet, const std::string& document) {
    return ParseKeySet(keySet, reinterpret_cast<const uint8_t*>(document.data()), document.size());
}

// Pins the exact bytes. Provider text given in lower case ("nuvce") is written upper case, and the
// type is written as a word. '&' in the name becomes "&amp;". Base64 shows its three padding
// cases: {1,2,3} gives AQID, {4,5} gives BAU= and {0xFF} gives /w==. A record without data has no
// data element. Records appear in the order they were added.
TEST(RecordsDocument, LayoutWrittenOutByHand) {
    KeySet keySet;
    ASSERT_EQ(keySet.GetList()->Add(
                  MakeRecord(u"nuvce", kKeyTypePassword, u"PASSWORD", u"alice & bob", {1, 2, 3}, {4, 5})),
              kTkOk);
    ASSERT_EQ(keySet.GetList()->Add(MakeRecord(u"mscapi", kKeyTypeGroup, u"G1", u"GROUP", {0xFF})), kTkOk);
    ASSERT_EQ(SerializeKeySet(keySet), kTkOk);
    EXPECT_EQ(Text(keySet.Document()),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<records><ver>1.0</ver>"
              "<record><type>password</type><provider>NUVCE</provider><identifier>PASSWORD</identifier>"
              "<name>alice &amp; bob</name><blob>AQID</blob><data>BAU=</data></record>"
              "<record><type>groupkey</type><provider>MSCAPI</provider><identifier>G1</identifier>"
              "<name>GROUP</name><blob>/w==</blob></record>"
              "</records>\n");
}

// Names that XML cannot carry (a user or group name with a control character, a noncharacter or a lone
// surrogate) are written with U+FFFD in their place, so that the document reads back.
TEST(RecordsDocument, NamesXmlCannotCarryStillReadBack) {
    // Each of the four unrepresentable units becomes one U+FFFD, while "al", "ice" and "!"
    // survive.
    KeySet written;
    // The NUL is appended separately because constructing from a literal stops at the first NUL.
    // The lone surrogate is written as a hex escape because a universal character name may not
    // denote a surrogate.
    const std::u16string name = std::u16string(u"al\u0001ice\uffff") + u'\0' + u"\xd800!";
    ASSERT_EQ(written.GetList()->Add(MakeRecord(u"NUVCE", kKeyTypePassword, u"PASS\u001bWORD", name,
                                                Bytes(40, 7), Bytes(24, 1))),
              kTkOk);
    ASSERT_EQ(SerializeKeySet(written), kTkOk);
    KeySet read;
    ASSERT_EQ(ParseKeySet(read, written.Document().data(), written.Document().size()), kTkOk);
    EXPECT_EQ(read.List()->At(0)->name, u"al\ufffdice\ufffd\ufffd\ufffd!");
    // The identifier is sanitized the same way, so its ESC (U+001B) is replaced too.
    EXPECT_EQ(read.List()->At(0)->identifier, u"PASS\ufffdWORD");
}

// A document too long for any native header a reader accepts is refused when it is made.
TEST(RecordsDocument, ADocumentBeyondTheLargestHeaderIsRefused) {
    KeySet keySet;
    // Base64 of n bytes takes 4*ceil(n/3) characters. For n = L/4*3 + 3 with L the maximum, that
    // is 4*(L/4 + 1) = L/4*4 + 4. This exceeds L because L/4*4 is at least L - 3.
    const size_t blobLength = kNativeMaxDocumentLength / 4 * 3 + 3;  // its base64 alone is longer
    ASSERT_EQ(
        keySet.GetList()->Add(MakeRecord(u"MSCAPI", kKeyTypeCertificate, u"C", u"n", Bytes(blobLength, 1))),
        kTkOk);
    EXPECT_EQ(SerializeKeySet(keySet), kTkRequestTooLarge);
    // A refused serialization leaves no partial document behind.
    EXPECT_TRUE(keySet.Document().empty());
}

// Covers all four types. A non-ASCII name such as "émile" must survive the UTF-8 round trip.
TEST(RecordsDocument, EveryKindRoundTrips) {
    KeySet written;
    const auto list = written.GetList();
    ASSERT_EQ(
        list->Add(MakeRecord(u"NUVCE", kKeyTypePassword, u"PASSWORD", u"émile", Bytes(40, 7), Bytes(24, 1))),
        kTkOk);
    ASSERT_EQ(list->Add(MakeRecord(u"MSCAPI", kKeyTypeCertificate, u"030201", u"Alice", Bytes(300, 9))),
              kTkOk);
    ASSERT_EQ(list->Add(MakeRecord(u"MSCNG", kKeyTypeKey, u"KEY", u"key", Bytes(33, 2))), kTkOk);
    ASSERT_EQ(
        list->Add(MakeRecord(u"NUVSDK", kKeyTypeGroup, u"GROUPID", u"GROUP", Bytes(80, 3), Bytes(15, 4))),
        kTkOk);
    ASSERT_EQ(SerializeKeySet(written), kTkOk);

    KeySet read;
    ASSERT_EQ(ParseKeySet(read, written.Document().data(), written.Document().size()), kTkOk);
    ASSERT_EQ(read.List()->Size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        // Comparing by index also checks that parsing keeps record order.
        const KeyRecordRef a = list->At(i), b = read.List()->At(i);
        EXPECT_EQ(a->provider, b->provider);
        EXPECT_EQ(a->typeFlags, b->typeFlags);
        EXPECT_EQ(a->identifier, b->identifier);
        EXPECT_EQ(a->name, b->name);
        EXPECT_EQ(a->blob, b->blob);
        EXPECT_EQ(a->data, b->data);
    }
    // Serializing the parsed set must reproduce the first document byte for byte, which shows that
    // serialization is deterministic and parsing loses nothing.
    ASSERT_EQ(SerializeKeySet(read), kTkOk);
    EXPECT_EQ(read.Document(), written.Document());
}

// The XML declaration exactly as the serializer writes it.
const std::string kHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// Builds a record element by text with a fixed name "n" and blob AQID. Passing withData = false
// omits the data element, which is how a password record lacking data is made.
std::string Record(const std::string& type, const std::string& provider, const std::string& identifier,
                   bool withData = true) {
    return "<record><type>" + type + "</type><provider>" + provider + "</provider><identifier>" + identifier +
           "</identifier><name>n</name><blob>AQID</blob>" + (withData ? "<data>BAU=</data>" : "") +
           "</record>";
}

TEST(RecordsDocument, ParseStatuses) {
    struct Case {
        const char* what;
        std::string document;
        TkStatus expected;
    };
    const std::string ok = Record("password", "NUVCE", "PASSWORD");
    // The duplicate and type-case documents carry no ver element yet still reach the record
    // checks, so ver is optional. Of the entity cases, the expansion one does carry ver 1.0, so
    // its refusal comes from the document type and entities alone.
    const Case cases[] = {
        {"valid", kHead + "<records><ver>1.0</ver>" + ok + "</records>", kTkOk},
        {"password without data",
         kHead + "<records><ver>1.0</ver>" + Record("password", "NUVCE", "P", false) + "</records>",
         kTkBadData},
        {"identifiers equal but for case",
         kHead + "<records>" + Record("key", "NUVCE", "abc") + Record("key", "NUVCE", "ABC") + "</records>",
         kTkDuplicateItem},
        {"version 2.0", kHead + "<records><ver>2.0</ver>" + ok + "</records>", kTkUnavailable},
        {"no records", kHead + "<records><ver>1.0</ver></records>", kTkBadData},
        {"another root", kHead + "<keys>" + ok + "</keys>", kTkBadArgument},
        {"not XML", "records", kTkBadArgument},
        {"type text is case-sensitive", kHead + "<records>" + Record("Password", "NUVCE", "P") + "</records>",
         kTkAddFailed},
        {"unknown provider", kHead + "<records>" + Record("key", "OTHER", "P") + "</records>",
         kTkBadArgument},
        {"empty blob",
         kHead + "<records><record><type>key</type><provider>NUVCE</provider><identifier>i"
                 "</identifier><name>n</name><blob></blob></record></records>",
         kTkBadArgument},
        {"bad base64",
         kHead + "<records><record><type>key</type><provider>NUVCE</provider><identifier>i"
                 "</identifier><name>n</name><blob>A*ID</blob></record></records>",
         kTkBadData},
        {"entity expansion through a document type",
         kHead +
             "<!DOCTYPE records [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">]>"
             "<records><ver>1.0</ver>" +
             Record("key", "NUVCE", "&b;") + "</records>",
         kTkBadArgument},
        {"external entity",
         kHead + "<!DOCTYPE records [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><records>" +
             Record("key", "NUVCE", "&x;") + "</records>",
         kTkBadArgument},
    };
    for (const Case& c : cases) {
        KeySet keySet;
        EXPECT_EQ(Parse(keySet, c.document), c.expected) << c.what;
        // Failures other than kTkBadData must leave the set without a list, so no partial list
        // remains after them. kTkBadData cases are not checked for this.
        if (c.expected != kTkOk && c.expected != kTkBadData) {
            EXPECT_EQ(keySet.List(), nullptr) << c.what;
        }
    }
}

// Provider "mscapi" is accepted and written back as "MSCAPI".
TEST(RecordsDocument, ProviderTextIsMatchedWithoutCaseAndWrittenCanonically) {
    KeySet keySet;
    ASSERT_EQ(Parse(keySet,
                    kHead + "<records><ver>1.0</ver>" + Record("certificate", "mscapi", "ab") + "</records>"),
              kTkOk);
    ASSERT_EQ(SerializeKeySet(keySet), kTkOk);
    EXPECT_NE(Text(keySet.Document()).find("<provider>MSCAPI</provider>"), std::string::npos);
}

TEST(KeyRecordList, AddRemoveCountAndSelect) {
    KeyRecordList list;
    ASSERT_EQ(list.Add(MakeRecord(u"NUVCE", kKeyTypePassword, u"PASSWORD", u"alice", {1}, {2})), kTkOk);
    ASSERT_EQ(list.Add(MakeRecord(u"MSCAPI", kKeyTypeCertificate, u"0A0B", u"Alice", {3})), kTkOk);
    ASSERT_EQ(list.Add(MakeRecord(u"MSCAPI", kKeyTypeCertificate, u"0C0D", u"Bob", {4})), kTkOk);
    ASSERT_EQ(list.Add(MakeRecord(u"NUVCE", kKeyTypeGroup, u"GID", u"GROUP", {5})), kTkOk);
    // "gid" clashes with "GID" even though type and name differ, so uniqueness holds across the
    // whole list and ignores case.
    EXPECT_EQ(list.Add(MakeRecord(u"NUVCE", kKeyTypeKey, u"gid", u"x", {6})), kTkDuplicateItem);
    EXPECT_EQ(list.Add(std::make_shared<KeyRecord>()), kTkBadArgument) << "no identifier";
    // CountOfType takes a mask: certificate|password counts 2 + 1 = 3, and a mask matching none of
    // these four records gives 0.
    EXPECT_EQ(list.CountOfType(kKeyTypeCertificate), 2u);
    EXPECT_EQ(list.CountOfType(kKeyTypeCertificate | kKeyTypePassword), 3u);
    EXPECT_EQ(list.CountOfType(0x0F), 0u);

    // Type 0x10 and a name matching a certificate record select the password record and that certificate
    // record.
    KeyRecordListRef selection;
    // The password record is picked by type, and "Bob" by a name match that ignores case. Results
    // follow list order, and the selection shares the list's record objects instead of copies.
    ASSERT_EQ(SelectKeyRecords(list, kKeyTypePassword, u"", u"", u"BOB", selection), kTkOk);
    ASSERT_EQ(selection->Size(), 2u);
    EXPECT_EQ(selection->At(0)->identifier, u"PASSWORD");
    EXPECT_EQ(selection->At(1)->identifier, u"0C0D");
    EXPECT_EQ(selection->At(1), list.At(2)) << "the same record, shared";

    KeyRecordListRef none;
    // When nothing matches, the out parameter is left null; type 0 with every filter empty is
    // refused as an argument fault.
    EXPECT_EQ(SelectKeyRecords(list, kKeyTypeKey, u"", u"", u"", none), kTkNoSuchItem);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(SelectKeyRecords(list, 0, u"", u"", u"", none), kTkBadArgument);
    // With type 0, the provider alone selects, matched without case, which gives the two
    // certificate records.
    ASSERT_EQ(SelectKeyRecords(list, 0, u"msCAPI", u"", u"", none), kTkOk);
    EXPECT_EQ(none->Size(), 2u);

    // Removal matches identifiers without case: "0a0b" removes "0A0B", a second try finds nothing,
    // and 4 - 1 = 3 remain.
    EXPECT_EQ(list.RemoveByIdentifier(u"0a0b"), kTkOk);
    EXPECT_EQ(list.RemoveByIdentifier(u"0a0b"), kTkNoSuchItem);
    EXPECT_EQ(list.Size(), 3u);
}

TEST(KeyRecord, SettersRefuseEmptyValues) {
    KeyRecord record;
    // A type mask matching no known type is refused, as is an unknown provider.
    EXPECT_EQ(record.SetProvider(u"NUVCE", 0x0F), kTkBadArgument);
    EXPECT_EQ(record.SetProvider(u"OTHER", kKeyTypeKey), kTkBadArgument);
    EXPECT_EQ(record.SetName(u""), kTkBadArgument);
    EXPECT_EQ(record.SetIdentifier(u""), kTkBadArgument);
    const uint8_t byte = 1;
    // A zero length is refused even with a valid pointer, and a null pointer is refused even with
    // a nonzero length.
    EXPECT_EQ(record.SetBlob(&byte, 0), kTkBadArgument);
    EXPECT_EQ(record.SetData(nullptr, 1), kTkBadArgument);
}

TEST(KeyRecordList, ValidationNamesTheFault) {
    KeyRecordList empty;
    EXPECT_EQ(ValidateKeyRecordList(empty), kTkNotReady);
    KeyRecordList noData;
    auto record = MakeRecord(u"NUVCE", kKeyTypePassword, u"P", u"n", {1});
    ASSERT_EQ(noData.Add(record), kTkOk);
    // A password record without data makes the list not ready; setting data through the shared
    // record makes it valid.
    EXPECT_EQ(ValidateKeyRecordList(noData), kTkNotReady);
    const uint8_t data = 2;
    ASSERT_EQ(record->SetData(&data, 1), kTkOk);
    EXPECT_EQ(ValidateKeyRecordList(noData), kTkOk);
    // Identifiers assigned directly bypass Add's uniqueness check, so "Q" and "q" coexist until
    // validation reports the clash.
    record->identifier = u"Q";
    ASSERT_EQ(noData.Add(MakeRecord(u"NUVCE", kKeyTypeKey, u"X", u"n", {1})), kTkOk);
    noData.At(1)->identifier = u"q";  // changed after adding: only validation sees it
    EXPECT_EQ(ValidateKeyRecordList(noData), kTkDuplicateItem);
}

TEST(PasswordRecord, OpensWithTheRightPasswordOnly) {
    uint8_t keySetKey[32];
    for (int i = 0; i < 32; ++i) keySetKey[i] = static_cast<uint8_t>(i * 5);
    uint8_t kek[32];
    Bytes parameters(24);
    size_t size = parameters.size();
    // The password yields the wrapping key and fills the 24-byte parameters, with size passed in
    // and out; the parameters become the record's data.
    ASSERT_EQ(DerivePasswordKeyNew("Tr0ub4dor&3", kek, parameters.data(), &size), kTkOk);
    Bytes wrapped(40);
    size = wrapped.size();
    // Wraps the 32-byte key into the 40-byte buffer; the wrapped key becomes the record's blob.
    ASSERT_EQ(WrapKey32(kek, keySetKey, wrapped.data(), &size), kTkOk);
    const KeyRecordRef record =
        MakeRecord(u"NUVCE", kKeyTypePassword, u"PASSWORD", u"alice", wrapped, parameters);

    uint8_t opened[32] = {};
    ASSERT_EQ(OpenPasswordRecord(*record, "Tr0ub4dor&3", opened), kTkOk);
    EXPECT_EQ(Bytes(opened, opened + 32), Bytes(keySetKey, keySetKey + 32));
    // A password differing only in case fails to unwrap and gives kTkBadData.
    EXPECT_EQ(OpenPasswordRecord(*record, "tr0ub4dor&3", opened), kTkBadData);
    EXPECT_EQ(OpenPasswordRecord(*record, nullptr, opened), kTkBadArgument);
    KeyRecord certificate = *record;
    certificate.typeFlags = kKeyTypeCertificate;
    EXPECT_EQ(OpenPasswordRecord(certificate, "Tr0ub4dor&3", opened), kTkUnavailable);
    KeyRecord invalid = *record;
    invalid.provider = kProviderInvalid;
    EXPECT_EQ(OpenPasswordRecord(invalid, "Tr0ub4dor&3", opened), kTkNotReady);
    // A record asking 2^31 - 1 iterations is refused before any work, and the refusal comes through.
    KeyRecord greedy = *record;
    // Bytes 4..7 become FF FF FF 7F, which read little-endian is 0x7FFFFFFF, the 2^31 - 1 of the
    // comment above.
    greedy.data[4] = greedy.data[5] = greedy.data[6] = 0xFF;
    greedy.data[7] = 0x7F;
    EXPECT_EQ(OpenPasswordRecord(greedy, "Tr0ub4dor&3", opened), kTkRequestTooLarge);
}

}  // namespace
