/*
 * Tests the container header from both sides. One side builds the document for a file path, iv and
 * check value, adds password and certificate slots, and serialises it into a UTF-16 region. The
 * other side parses regions back. Expected bytes are rebuilt independently, with Utf16Le and
 * HandHeader from the test support header, never with the serialiser. BuildAndSerialize is the
 * shared path for the tests that write. The parsing tests feed hand-made regions, including
 * malformed and hostile ones that must all give kTkBadData.
 */
#include "container/container_header.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "container_test_support.h"
#include "encoding/encodings.h"

namespace {

const std::vector<uint8_t> kIv(16, 0x11);
const std::vector<uint8_t> kCheck(32, 0x22);
const std::vector<uint8_t> kWrapped(32, 0x33);
// base64 of the three values above, worked out by hand.
constexpr char kIvText[] = "EREREREREREREREREREREQ==";
constexpr char kCheckText[] = "IiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiI=";
constexpr char kWrappedText[] = "MzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzM=";

// A header for `path`, with one password slot or none, serialised; `region` receives the whole header region.
TkStatus BuildAndSerialize(ContainerHeader& header, const std::string& path, std::vector<uint8_t>& region,
                           bool withSlot = true) {
    // The region starts at the largest header size so the serialiser has room; capacity passes
    // that size in and comes back changed.
    region.assign(kHeaderRegionMax, 0);
    TkStatus status = BuildHeaderDocument(header, path, kIv, kCheck);
    if (status == kTkOk && withSlot)
        status = AddPasswordSlotElement(header, kWrapped.data(), kWrapped.size());
    size_t capacity = region.size();
    if (status == kTkOk) status = SerializeHeader(header, region.data(), &capacity);
    // Trimming to payloadOffset leaves the header text, its padding and the pad count, exactly the
    // bytes before a payload.
    if (status == kTkOk) region.resize(header.payloadOffset);
    return status;
}

TEST(ContainerHeader, SerialisesByteForByte) {
    ContainerHeader header;
    std::vector<uint8_t> region;
    // The path carries folders, '&', '<' and a two-byte UTF-8 character; the expected filename
    // element holds the last part alone, with '&' and '<' escaped.
    const std::string path = "/media/stick/a&b<c \xC3\xA9.txt";
    ASSERT_EQ(BuildAndSerialize(header, path, region), kTkOk);

    // The creation date is the clock's; everything else is fixed.
    std::string utf8;
    ASSERT_EQ(Utf16ToUtf8(reinterpret_cast<const char16_t*>(region.data()), utf8), kTkOk);
    std::smatch date;
    // The date is captured from the written text so the expected body can reuse it; the pattern
    // only checks its shape.
    ASSERT_TRUE(std::regex_search(utf8, date,
                                  std::regex("<created>([A-Z][a-z]{2}, \\d\\d [A-Z][a-z]{2} \\d{4} "
                                             "\\d\\d:\\d\\d:\\d\\d GMT)</created>")));
    const std::string body =
        "\n<CVTEncryptedDataFile version=\"x.x.x\"><FileInformation><created>" + date[1].str() +
        "</created><filename>a&amp;b&lt;c \xC3\xA9.txt</filename>"
        "</FileInformation><AlignmentLength>512</AlignmentLength>"
        "<WrappedKeys SHAFunction=\"hash2\" iv=\"" +
        std::string(kIvText) + "\" hash=\"" + kCheckText + "\"><Password hashmethod=\"kdf2\"><wrappedkey>" +
        kWrappedText + "</wrappedkey></Password></WrappedKeys></CVTEncryptedDataFile>\r\n";
    const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-16\"?>";
    // The size comment always writes eight hex digits, so measuring it with zeros gives the same
    // length as the finished comment.
    const size_t commentLength = std::string("<!--CVTRSFileHeaderSize=0x00000000-->").size();
    std::u16string bodyText;
    ASSERT_EQ(Utf8ToUtf16(body.c_str(), bodyText), kTkOk);
    // The declaration and comment are ASCII, one UTF-16 unit per character; the body is converted
    // first because its non-ASCII character must be counted in units.
    const size_t hs = 2 * (declaration.size() + commentLength + bodyText.size());
    char comment[64];
    std::snprintf(comment, sizeof(comment), "<!--CVTRSFileHeaderSize=0x%08zx-->", hs);

    std::vector<uint8_t> expected = Utf16Le(declaration + comment + body);
    ASSERT_EQ(expected.size(), hs);
    // Rounds hs + 8 up to a multiple of 512, which always leaves 8 to 519 bytes after the text for
    // the pad count: 1000 gives 1024, 1016 gives 1024 and 1017 gives 1536.
    const size_t payloadOffset = (hs + 519) & ~size_t{511};
    expected.resize(payloadOffset, 0);  // terminator, zero padding, pad count 0 and its six zero bytes
    std::string expectedUtf8;
    ASSERT_EQ(Utf16ToUtf8(reinterpret_cast<const char16_t*>(expected.data()), expectedUtf8), kTkOk);
    EXPECT_EQ(utf8, expectedUtf8);
    EXPECT_EQ(region, expected);
    EXPECT_EQ(header.headerSize, hs);
    EXPECT_EQ(header.payloadOffset, payloadOffset);
    // The declaration is 39 characters, 78 bytes, so byte 78 is the low byte of the comment's '<'
    // and byte 79 its zero high byte.
    EXPECT_EQ(region[78], '<');  // no line feed after the declaration
    EXPECT_EQ(region[79], 0);
}

// Finds a path length giving `wanted` header bytes, then checks where the pad count lands and that the
// region opens again with it.
void CheckPadCountPosition(size_t wanted, size_t payloadOffset) {
    // Each 'p' adds two header bytes, so scanning path lengths reaches every even header size in
    // range.
    for (size_t length = 1; length < 600; ++length) {
        ContainerHeader header;
        std::vector<uint8_t> region;
        ASSERT_EQ(BuildAndSerialize(header, std::string(length, 'p'), region, false), kTkOk);
        if (header.headerSize != wanted) continue;
        ASSERT_EQ(header.payloadOffset, payloadOffset);
        // For 1000 the pad count lands in the zero padding 16 bytes past the text; the parser must
        // still read it at payloadOffset - 8, little-endian.
        region[payloadOffset - 8] = 15;  // over the terminator when wanted == payloadOffset - 8
        ContainerHeader parsed;
        ASSERT_EQ(ParseHeader(parsed, region.data(), region.size()), kTkOk);
        EXPECT_EQ(parsed.headerSize, wanted);
        EXPECT_EQ(parsed.payloadOffset, payloadOffset);
        EXPECT_EQ(parsed.padCount, 15);
        EXPECT_EQ(parsed.checkValue, kCheck);
        EXPECT_EQ(parsed.iv, kIv);
        // The header written by BuildHeaderDocument carries SHAFunction="hash2", which parses as
        // digest mode 2.
        EXPECT_EQ(parsed.digestMode, 2u);
        return;
    }
    FAIL() << "no path length gives " << wanted << " header bytes";
}

TEST(ContainerHeader, PadCountSitsEightBytesBeforeThePayload) {
    // Both sizes round to 1024: (1000 + 519) and (1016 + 519) both clear to 1024.
    CheckPadCountPosition(1000, 1024);
    CheckPadCountPosition(1016, 1024);  // the pad count covers the terminator
}

TEST(ContainerHeader, SlotsAreCountedAndAFourthPasswordRefused) {
    ContainerHeader header;
    ASSERT_EQ(BuildHeaderDocument(header, "a.txt", kIv, kCheck), kTkOk);
    // An empty document has mask 0; an absent slot reports kTkNoSuchItem, while 32, which no slot
    // uses, is kTkBadArgument.
    EXPECT_EQ(GetKeySlotMask(header), 0u);
    std::vector<uint8_t> wrapped;
    EXPECT_EQ(GetWrappedKey(header, kSlotPassword1, wrapped), kTkNoSuchItem);
    EXPECT_EQ(GetWrappedKey(header, 32, wrapped), kTkBadArgument);
    for (uint8_t i = 0; i < 3; ++i) {
        const std::vector<uint8_t> key(32, i);
        ASSERT_EQ(AddPasswordSlotElement(header, key.data(), key.size()), kTkOk);
    }
    // The fourth password reports kTkDuplicateItem and leaves the mask at 7, one bit per password
    // slot in the order added.
    EXPECT_EQ(AddPasswordSlotElement(header, kWrapped.data(), kWrapped.size()), kTkDuplicateItem);
    EXPECT_EQ(GetKeySlotMask(header), 7u);
    const std::vector<uint8_t> envelope = {1, 2, 3, 4, 5};
    // The certificate slot adds bit 8, giving 15, and hands back its envelope bytes unchanged.
    ASSERT_EQ(AddCertificateSlotElement(header, envelope.data(), envelope.size()), kTkOk);
    EXPECT_EQ(GetKeySlotMask(header), 15u);
    for (uint8_t i = 0; i < 3; ++i) {
        ASSERT_EQ(GetWrappedKey(header, 1u << i, wrapped), kTkOk);
        EXPECT_EQ(wrapped, std::vector<uint8_t>(32, i));
    }
    ASSERT_EQ(GetWrappedKey(header, kSlotCertificate, wrapped), kTkOk);
    EXPECT_EQ(wrapped, envelope);
    EXPECT_EQ(GetWrappedKey(header, kSlotUpc, wrapped), kTkNoSuchItem);
}

TEST(ContainerHeader, SerialisingIntoTooSmallABufferAsksForTheRegion) {
    ContainerHeader header;
    std::vector<uint8_t> region(100);
    size_t capacity = region.size();
    // Before a document exists the call is kTkNotReady; without a capacity pointer it is
    // kTkBadArgument.
    EXPECT_EQ(SerializeHeader(header, region.data(), &capacity), kTkNotReady);
    ASSERT_EQ(BuildHeaderDocument(header, "a.txt", kIv, kCheck), kTkOk);
    EXPECT_EQ(SerializeHeader(header, region.data(), nullptr), kTkBadArgument);
    EXPECT_EQ(SerializeHeader(header, region.data(), &capacity), kTkBufferShort);
    // A short buffer gives kTkBufferShort and sets capacity to the region size needed, which
    // equals the payload offset.
    ASSERT_GT(capacity, region.size());
    region.resize(capacity);
    const size_t needed = capacity;
    ASSERT_EQ(SerializeHeader(header, region.data(), &capacity), kTkOk);
    EXPECT_EQ(header.payloadOffset, needed);
    // On success capacity becomes the header text's size, not the padded region's.
    EXPECT_EQ(capacity, header.headerSize);
}

// A minimal WrappedKeys element with iv, check value and one password slot, without hashmethod.
const std::string kGoodKeys = "<WrappedKeys SHAFunction=\"hash2\" iv=\"" + std::string(kIvText) +
                              "\" hash=\"" + kCheckText + "\"><Password><wrappedkey>" + kWrappedText +
                              "</wrappedkey></Password></WrappedKeys>";

TEST(ContainerHeader, ParsesHandWrittenHeaders) {
    ContainerHeader header;
    // A legacy header: no SHAFunction, CRLF-free, an alignment written out.
    auto legacy =
        HandHeader("<CVTEncryptedDataFile><AlignmentLength>512</AlignmentLength><WrappedKeys hash=\"" +
                   std::string(kCheckText) + "\"/></CVTEncryptedDataFile>");
    // Without SHAFunction the digest mode is 1; without an iv attribute the iv stays empty; no
    // Password element leaves the mask 0.
    ASSERT_EQ(ParseHeader(header, legacy.data(), legacy.size()), kTkOk);
    EXPECT_EQ(header.digestMode, 1u);
    EXPECT_TRUE(header.iv.empty());
    EXPECT_EQ(GetKeySlotMask(header), 0u);

    auto good = HandHeader("<CVTEncryptedDataFile>" + kGoodKeys + "</CVTEncryptedDataFile>", 15);
    ASSERT_EQ(ParseHeader(header, good.data(), good.size()), kTkOk);
    EXPECT_EQ(header.padCount, 15);
    // This header has no AlignmentLength, so 512 here is the value the parser uses when none is
    // written.
    EXPECT_EQ(header.alignment, 512);
    EXPECT_EQ(GetKeySlotMask(header), 1u);
}

TEST(ContainerHeader, RefusesMalformedAndHostileHeaders) {
    const std::string root = "<CVTEncryptedDataFile>" + kGoodKeys + "</CVTEncryptedDataFile>";
    const std::string laughs =
        "<!DOCTYPE CVTEncryptedDataFile [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">"
        "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;\">]>";
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    // Bytes of i * 7 + 1 never spell the declaration, so parsing must fail on the content itself.
    std::vector<uint8_t> garbage(1024);
    for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<uint8_t>(i * 7 + 1);
    // Every case must give kTkBadData: pad count 16 is refused, as are an alignment of 500, which
    // is not a power of two, one of 65536, past the region, and DOCTYPE entities, expanding or
    // external.
    const Case cases[] = {
        {"garbage", garbage},
        {"zeros", std::vector<uint8_t>(1024, 0)},
        {"wrong root", HandHeader("<Other>" + kGoodKeys + "</Other>")},
        {"no size comment", HandHeader(root, 0, false)},
        {"no WrappedKeys", HandHeader("<CVTEncryptedDataFile/>")},
        {"no check value", HandHeader("<CVTEncryptedDataFile><WrappedKeys/></CVTEncryptedDataFile>")},
        {"pad count 16", HandHeader(root, 16)},
        {"alignment not a power of two",
         HandHeader("<CVTEncryptedDataFile><AlignmentLength>500</AlignmentLength>" + kGoodKeys +
                    "</CVTEncryptedDataFile>")},
        {"alignment beyond the region",
         HandHeader("<CVTEncryptedDataFile><AlignmentLength>65536</AlignmentLength>" + kGoodKeys +
                    "</CVTEncryptedDataFile>")},
        {"entity expansion",
         HandHeader(laughs + "<CVTEncryptedDataFile>&d;" + kGoodKeys + "</CVTEncryptedDataFile>")},
        {"external entity",
         HandHeader("<!DOCTYPE CVTEncryptedDataFile [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
                    "<CVTEncryptedDataFile>&x;" +
                    kGoodKeys + "</CVTEncryptedDataFile>")},
        {"unclosed root", HandHeader("<CVTEncryptedDataFile>" + kGoodKeys)},
    };
    for (const auto& c : cases) {
        ContainerHeader header;
        EXPECT_EQ(ParseHeader(header, c.bytes.data(), c.bytes.size()), kTkBadData) << c.what;
    }

    // A size comment whose payload offset lies past the bytes given, and one too large for 16 bits.
    auto far = HandHeader(root);
    // Both replacements are 30 characters, the same length as the comment text they overwrite;
    // 0x1ff0 = 8176 rounds to a payload offset of 8192, past the 1024 bytes given.
    const auto hugeComment = Utf16Le(std::string("CVTRSFileHeaderSize=0xffffffff"));
    const auto farComment = Utf16Le(std::string("CVTRSFileHeaderSize=0x00001ff0"));
    for (const auto* replacement : {&hugeComment, &farComment}) {
        auto bytes = far;
        // 78 + 8 skips the declaration's 78 bytes and the four UTF-16 units of "<!--".
        std::copy(replacement->begin(), replacement->end(), bytes.begin() + 78 + 8);
        ContainerHeader header;
        EXPECT_EQ(ParseHeader(header, bytes.data(), bytes.size()), kTkBadData);
    }
    ContainerHeader header;
    // Too few bytes (31) or a null pointer is kTkBadArgument, kept apart from kTkBadData for bad
    // content.
    EXPECT_EQ(ParseHeader(header, far.data(), 31), kTkBadArgument);
    EXPECT_EQ(ParseHeader(header, nullptr, 1024), kTkBadArgument);
}

}  // namespace
