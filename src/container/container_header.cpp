/*
 * Builds, serialises and parses the XML header at the start of a container file.
 * BuildHeaderDocument makes a libxml2 document holding a size comment and a root with file
 * information, alignment and a WrappedKeys element; the Add*SlotElement calls append wrapped keys
 * to it, and SerializeHeader writes it as UTF-16LE with the final size in the comment. ParseHeader
 * goes the other way, from the first region of the file, checking its structure and reading
 * alignment, header size, payload offset, pad count, IV and check value into the ContainerHeader.
 * Slots are found by walking the tree each time, so GetKeySlotMask and GetWrappedKey read the
 * document itself, not cached fields.
 */
#include "container/container_header.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlsave.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "crypto/container_key.h"
#include "encoding/encodings.h"

namespace {

// Casts a C string to libxml2's xmlChar pointer for its calls; the bytes are not changed.
const auto* X(const char* text) {
    return reinterpret_cast<const xmlChar*>(text);
}

constexpr char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-16\"?>";
constexpr char kSizeCommentName[] = "CVTRSFileHeaderSize";
constexpr char kSizeCommentFormat[] = "CVTRSFileHeaderSize=0x%08x";
constexpr size_t kSizeCommentValueStart = 20;  // just after "CVTRSFileHeaderSize="
// Below this many bytes ParseHeader refuses before it looks at any text.
constexpr size_t kMinimumHeaderBytes = 32;
constexpr uint32_t kCipherBlockSize = 16;                 // an AES block: the payload is whole ones
constexpr uint32_t kMinimumAlignment = kCipherBlockSize;  // smaller chunks could not be decrypted
constexpr size_t kPadCountBack = 8;  // the pad count sits this many bytes before the payload

constexpr char kRootName[] = "CVTEncryptedDataFile";
constexpr char kWrappedKeysName[] = "WrappedKeys";
constexpr char kPasswordName[] = "Password";
constexpr char kWrappedKeyName[] = "wrappedkey";

// Sinks for libxml2's error callbacks, installed by InitXmlLibrary so that parse failures stay
// silent.
void IgnoreXmlError(void*, const char*, ...) {}
void IgnoreStructuredXmlError(void*, xmlErrorPtr) {}

// Returns `status`, and when the caller asked for it, says in `fault` which rule failed.
TkStatus Refuse(TkStatus status, std::string* fault, std::string text) {
    if (fault != nullptr) *fault = std::move(text);
    return status;
}

std::string FileEndsInside(size_t expected, size_t present) {
    return "the file ends inside its header (" + std::to_string(expected) + " bytes expected, " +
           std::to_string(present) + " present)";
}

bool HasName(const xmlNode* node, const char* name) {
    return node->type == XML_ELEMENT_NODE && xmlStrcmp(node->name, X(name)) == 0;
}

// The first element called `name` in a pre-order walk over `start`, its subtree, then its following siblings
// and theirs; never above `start`.
xmlNode* FindElement(xmlNode* start, const char* name) {
    // The recursion goes as deep as the document nests.
    for (xmlNode* node = start; node != nullptr; node = node->next) {
        if (HasName(node, name)) return node;
        if (xmlNode* found = FindElement(node->children, name)) return found;
    }
    return nullptr;
}

// Null when no document has been built or parsed into the header.
xmlNode* Root(const ContainerHeader& header) {
    return header.document == nullptr ? nullptr : xmlDocGetRootElement(header.document);
}

// The text of `node` with entities resolved, or an empty string.
std::string TextOf(const xmlNode* node) {
    // xmlNodeGetContent gives the concatenated text of the node and its descendants in memory
    // libxml2 allocated, hence the xmlFree.
    xmlChar* content = xmlNodeGetContent(node);
    std::string text = content == nullptr ? "" : reinterpret_cast<const char*>(content);
    xmlFree(content);
    return text;
}

// The value of attribute `name`, or nothing.
bool AttributeOf(xmlNode* node, const char* name, std::string& out) {
    xmlChar* value = xmlGetProp(node, X(name));
    if (value == nullptr) return false;
    out = reinterpret_cast<const char*>(value);
    xmlFree(value);
    return true;
}

// The Password element after `previous` (or the first one, from the root).
xmlNode* NextPassword(xmlNode* root, xmlNode* previous) {
    if (previous == nullptr) return FindElement(root, kPasswordName);
    // Searching from previous->next keeps `previous` from being found again; since the walk also
    // enters the subtrees of following siblings, a Password nested under a later sibling counts as
    // the next one.
    return previous->next == nullptr ? nullptr : FindElement(previous->next, kPasswordName);
}

// The slot element of one kSlot* value, or null.
xmlNode* SlotElement(xmlNode* root, uint32_t slot) {
    switch (slot) {
        case kSlotPassword1:
        case kSlotPassword2:
        case kSlotPassword3: {
            xmlNode* element = nullptr;
            // Each doubling of `bit` takes the next Password element, so the slot picks the n-th
            // Password in walk order, n being one plus the number of doublings from kSlotPassword1
            // to `slot`.
            for (uint32_t bit = kSlotPassword1; bit <= slot; bit <<= 1) {
                element = NextPassword(root, element);
                if (element == nullptr) return nullptr;
            }
            return element;
        }
        case kSlotCertificate:
            // Only the first Certificate or UPC element found is looked at.
            return FindElement(root, "Certificate");
        case kSlotUpc:
            return FindElement(root, "UPC");
        default:
            return nullptr;
    }
}

// The wrappedkey found from a slot element (the same walk: its subtree, then its following siblings).
xmlNode* WrappedKeyOf(xmlNode* slotElement) {
    return slotElement == nullptr ? nullptr : FindElement(slotElement, kWrappedKeyName);
}

// The root element serialised without formatting, as UTF-8 with libxml2's escaping.
TkStatus DumpRoot(const ContainerHeader& header, std::string& out) {
    xmlBuffer* buffer = xmlBufferCreate();
    if (buffer == nullptr) return kTkNoMemory;
    // Level 0 and format 0 write the root and its subtree only, unindented; the size comment, a
    // sibling of the root, is added separately by HeaderText.
    const int written = xmlNodeDump(buffer, header.document, Root(header), 0, 0);
    if (written >= 0)
        out.assign(reinterpret_cast<const char*>(xmlBufferContent(buffer)), xmlBufferLength(buffer));
    xmlBufferFree(buffer);
    return written < 0 ? kTkNoMemory : kTkOk;
}

std::string SizeComment(uint32_t headerSize) {
    // %08x of a 32-bit value prints exactly eight hex digits, so the text is always 30 characters
    // and fits this buffer; SerializeHeader relies on that fixed width.
    char text[sizeof(kSizeCommentFormat) + 8];
    std::snprintf(text, sizeof(text), kSizeCommentFormat, headerSize);
    return text;
}

// The header text: the declaration with no line break after it, the size comment, a line feed, the root
// element, then CR LF.
TkStatus HeaderText(const std::string& root, uint32_t headerSize, std::u16string& out) {
    // For an ASCII root this is 39 + 4 + 30 + 3 + 1 + root + 2 characters; non-ASCII characters in
    // the root give fewer UTF-16 units than UTF-8 bytes.
    const std::string text =
        std::string(kDeclaration) + "<!--" + SizeComment(headerSize) + "-->\n" + root + "\r\n";
    return Utf8ToUtf16(text.c_str(), out);
}

// The header text's size in bytes (without its terminator) and the region's, up to the payload offset.
TkStatus RegionSize(const ContainerHeader& header, size_t& headerSize, size_t& regionSize) {
    std::string root;
    std::u16string text;
    TkStatus status = DumpRoot(header, root);
    if (status == kTkOk) status = HeaderText(root, 0, text);
    if (status != kTkOk) return status == kTkNoInput ? kTkNoMemory : status;
    // Two bytes per UTF-16 unit, measured with a zero size in the comment, whose width matches the
    // final one. An ASCII root of 400 characters gives 479 units, 958 bytes.
    headerSize = 2 * text.size();
    const uint32_t alignment = header.alignment == 0 ? kContainerAlignment : header.alignment;
    // A header text longer than 16 bits is returned as its own region size, which SerializeHeader
    // refuses by its own check and AddSlotElement by the region limit.
    regionSize =
        headerSize > UINT16_MAX ? headerSize : PayloadOffsetFor(static_cast<uint32_t>(headerSize), alignment);
    return kTkOk;
}

TkStatus AddSlotElement(ContainerHeader& header, const char* name, const uint8_t* bytes, size_t length) {
    std::string text;
    TkStatus status = Base64Encode(bytes, length, text);
    if (status != kTkOk) return status;
    xmlNode* root = Root(header);
    xmlNode* wrappedKeys = root == nullptr ? nullptr : FindElement(root, kWrappedKeysName);
    if (wrappedKeys == nullptr) return kTkAddFailed;
    // xmlNewChild appends the slot as the last child of WrappedKeys, so Password slots keep the
    // order they were added in, the order NextPassword counts them.
    xmlNode* slot = xmlNewChild(wrappedKeys, nullptr, X(name), nullptr);
    if (slot == nullptr || xmlNewProp(slot, X("hashmethod"), X("kdf2")) == nullptr ||
        xmlNewTextChild(slot, nullptr, X(kWrappedKeyName), X(text.c_str())) == nullptr) {
        status = kTkAddFailed;
    }
    // Refused now rather than when the file is written: the whole region must fit the reader's buffer.
    size_t headerSize = 0, regionSize = 0;
    if (status == kTkOk) status = RegionSize(header, headerSize, regionSize);
    if (status == kTkOk && regionSize > kHeaderRegionMax) status = kTkRequestTooLarge;
    // On any failure after the slot was made it is unlinked and freed, leaving the document as it
    // was before the call.
    if (status != kTkOk && slot != nullptr) {
        xmlUnlinkNode(slot);
        xmlFreeNode(slot);
    }
    return status;
}

// Reads an unsigned number of `base` from `text`, all of it digits (an "0x" prefix allowed for base 16), at
// most `limit`.
bool ReadNumber(std::string text, int base, uint32_t limit, uint32_t& out) {
    while (!text.empty() && std::strchr(" \t\r\n", text.back()) != nullptr) text.pop_back();
    size_t start = text.find_first_not_of(" \t\r\n");
    if (start == std::string::npos) return false;
    if (base == 16 && text.compare(start, 2, "0x") == 0) start += 2;
    uint64_t value = 0;
    if (start == text.size()) return false;
    for (size_t i = start; i < text.size(); ++i) {
        const char c = text[i];
        int digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        if (digit < 0) return false;
        value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
        if (value > limit) return false;
    }
    out = static_cast<uint32_t>(value);
    return true;
}

// The header text's length in bytes up to the end of its last markup: the text ends at the first U+0000 unit
// (the terminator, or the pad-count field's high byte when that covers it) and is cut back to its last ">".
// `terminated` tells whether that U+0000 was found within the bytes given.
size_t HeaderTextLength(const uint8_t* bytes, size_t length, bool& terminated) {
    size_t end = 0;
    size_t lastClose = 0;
    terminated = false;
    // Units are read little-endian in pairs, and an odd last byte is not read. For text ending in
    // ">" CR LF then 00 00, lastClose lands just after the ">", so the trailing CR LF is not
    // parsed; no ">" before the U+0000 gives 0.
    for (; end + 1 < length; end += 2) {
        const uint16_t unit = static_cast<uint16_t>(bytes[end] | bytes[end + 1] << 8);
        if (unit == 0) {
            terminated = true;
            break;
        }
        if (unit == '>') lastClose = end + 2;
    }
    return lastClose;
}

// Reads the root element's values into `header` (the document is already there and has the right root).
TkStatus ReadHeaderValues(ContainerHeader& header, xmlNode* root, const uint8_t* bytes, size_t length,
                          std::string* fault) {
    // Without an AlignmentLength element, or with an empty one, kContainerAlignment stays.
    uint32_t alignment = kContainerAlignment;
    if (xmlNode* element = FindElement(root, "AlignmentLength"); element != nullptr && element->children) {
        // alignment & (alignment - 1) is zero only for powers of two: 512 passes, 768 fails (0x300
        // & 0x2FF = 0x200).
        if (!ReadNumber(TextOf(element), 10, kHeaderRegionMax, alignment) || alignment < kMinimumAlignment ||
            (alignment & (alignment - 1)) != 0) {
            return Refuse(kTkBadData, fault,
                          "the alignment \"" + TextOf(element) + "\" is not a power of two from 16 to 8192");
        }
    }
    header.alignment = static_cast<uint16_t>(alignment);

    // The size comment is looked for only as the document's first child, where BuildHeaderDocument
    // puts it; a first comment with other text is passed over, leaving headerSize 0, which
    // ParseHeader then refuses.
    const xmlNode* comment = header.document->children;
    if (comment != nullptr && comment->type == XML_COMMENT_NODE) {
        const std::string text = TextOf(comment);
        uint32_t headerSize = 0;
        if (text.compare(0, sizeof(kSizeCommentName) - 1, kSizeCommentName) == 0 &&
            (text.size() <= kSizeCommentValueStart ||
             !ReadNumber(text.substr(kSizeCommentValueStart), 16, UINT16_MAX, headerSize))) {
            return Refuse(kTkBadData, fault, "the header size in the size comment cannot be read");
        }
        header.headerSize = static_cast<uint16_t>(headerSize);
    }
    if (header.headerSize != 0) {
        const uint32_t payloadOffset = PayloadOffsetFor(header.headerSize, header.alignment);
        // The offset must lie within the bytes read, because the pad-count field before it is read
        // from them.
        if (payloadOffset > length || payloadOffset > UINT16_MAX)
            return Refuse(kTkBadData, fault, FileEndsInside(payloadOffset, length));
        header.payloadOffset = static_cast<uint16_t>(payloadOffset);
        // PayloadOffsetFor leaves at least eight bytes after the header text, so this field starts
        // at or after headerSize; it is a little-endian 16-bit count.
        const uint8_t* padField = bytes + payloadOffset - kPadCountBack;
        header.padCount = static_cast<uint16_t>(padField[0] | padField[1] << 8);
    }

    // digestMode is set only here, so a zero digestMode tells ParseHeader that no WrappedKeys
    // element was found; only SHAFunction "hash2" selects SHA-256, any other or missing value the
    // split SHA-1 mode.
    if (xmlNode* wrappedKeys = FindElement(root, kWrappedKeysName)) {
        std::string value;
        // An iv or hash attribute that does not decode is left empty rather than refused here;
        // ParseHeader refuses an empty check value afterwards.
        if (AttributeOf(wrappedKeys, "iv", value) && Base64Decode(value.c_str(), header.iv) != kTkOk) {
            header.iv.clear();
        }
        if (AttributeOf(wrappedKeys, "hash", value) &&
            Base64Decode(value.c_str(), header.checkValue) != kTkOk) {
            header.checkValue.clear();
        }
        header.digestMode = AttributeOf(wrappedKeys, "SHAFunction", value) && value == "hash2"
                                ? kContainerDigestSha256
                                : kContainerDigestSha1Split;
    }
    return kTkOk;
}

}  // namespace

bool HasXmlExtension(const std::string& path) {
    // At least one character must come before the extension, so ".xml" alone is refused; case is
    // ignored, so "A.XML" passes.
    constexpr size_t kExtension = 4;
    if (path.size() <= kExtension) return false;
    std::string tail = path.substr(path.size() - kExtension);
    for (auto& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return tail == ".xml";
}

ContainerHeader::~ContainerHeader() {
    // The header owns its libxml2 document and frees it through ResetHeader.
    ResetHeader(*this);
}

void InitXmlLibrary() {
    // std::call_once runs the setup once even when several threads read headers at the same time.
    static std::once_flag once;
    std::call_once(once, [] {
        xmlInitParser();
        // The program never wants libxml2 to write to standard error, on any thread; failures come back as
        // statuses.
        xmlSetGenericErrorFunc(nullptr, IgnoreXmlError);
        xmlSetStructuredErrorFunc(nullptr, IgnoreStructuredXmlError);
        xmlThrDefSetGenericErrorFunc(nullptr, IgnoreXmlError);
        xmlThrDefSetStructuredErrorFunc(nullptr, IgnoreStructuredXmlError);
    });
}

void ResetHeader(ContainerHeader& header) {
    if (header.document != nullptr) xmlFreeDoc(header.document);
    header.document = nullptr;
    // Zeroed fields mark an empty header: SerializeHeader takes a zero alignment as
    // kContainerAlignment, and a zero digestMode means no WrappedKeys was read.
    header.alignment = header.headerSize = header.payloadOffset = header.padCount = 0;
    header.iv.clear();
    header.checkValue.clear();
    header.digestMode = 0;
}

uint32_t PayloadOffsetFor(uint32_t headerSize, uint32_t alignment) {
    // The smallest multiple of the alignment greater than headerSize + 7, so at least eight bytes
    // follow the header text; the alignment must be a power of two. Example: headerSize 958,
    // alignment 512: (958 + 7 + 512) & ~511 = 1477 & ~511 = 1024.
    return (headerSize + 7 + alignment) & ~(alignment - 1);
}

TkStatus BuildHeaderDocument(ContainerHeader& header, const std::string& sourcePath,
                             const std::vector<uint8_t>& iv, const std::vector<uint8_t>& checkValue) {
    InitXmlLibrary();
    // Only the file's own name: the folders would be shown in clear to anyone holding the container. A name
    // that is not valid UTF-8 cannot be written.
    std::u16string name;
    // For a path without '/', find_last_of gives npos and npos + 1 wraps to 0, so the whole path
    // is taken as the name.
    TkStatus status = Utf8ToUtf16(sourcePath.substr(sourcePath.find_last_of('/') + 1).c_str(), name);
    std::string fileName;
    if (status == kTkOk) status = Utf16ToUtf8(XmlSafeText(name).c_str(), fileName);
    if (status != kTkOk) return status;
    std::string ivText, checkText;
    status = Base64Encode(iv.data(), iv.size(), ivText);
    if (status == kTkOk) status = Base64Encode(checkValue.data(), checkValue.size(), checkText);
    if (status != kTkOk) return status;

    // A document from an earlier call is freed first, so the header can be built again.
    if (header.document != nullptr) xmlFreeDoc(header.document);
    header.document = xmlNewDoc(X("1.0"));
    if (header.document == nullptr) return kTkNoMemory;
    // The comment must be the document's first child, added before the root, since
    // ReadHeaderValues and SerializeHeader look for it only there.
    xmlNode* comment = xmlNewDocComment(header.document, X(SizeComment(0).c_str()));
    if (comment == nullptr || xmlAddChild(reinterpret_cast<xmlNode*>(header.document), comment) == nullptr) {
        return kTkNoMemory;
    }
    xmlNode* root = xmlNewDocNode(header.document, nullptr, X(kRootName), nullptr);
    if (root == nullptr) return kTkNoMemory;
    xmlDocSetRootElement(header.document, root);
    if (xmlNewProp(root, X("version"), X("x.x.x")) == nullptr) return kTkNoMemory;

    // A FileInformation element that cannot be made is left out rather than failing the build, and
    // so is a date that cannot be formatted.
    if (xmlNode* information = xmlNewChild(root, nullptr, X("FileInformation"), nullptr)) {
        std::array<char, kGmtDateSize> date{};
        if (FormatGmtDate(date) == kTkOk &&
            xmlNewTextChild(information, nullptr, X("created"), X(date.data())) == nullptr) {
            return kTkNoMemory;
        }
        if (xmlNewTextChild(information, nullptr, X("filename"), X(fileName.c_str())) == nullptr) {
            return kTkNoMemory;
        }
    }
    if (xmlNewTextChild(root, nullptr, X("AlignmentLength"), X("512")) == nullptr) return kTkNoMemory;
    xmlNode* wrappedKeys = xmlNewChild(root, nullptr, X(kWrappedKeysName), nullptr);
    // "hash2" is the SHAFunction value that ReadHeaderValues reads back as kContainerDigestSha256.
    if (wrappedKeys == nullptr || xmlNewProp(wrappedKeys, X("SHAFunction"), X("hash2")) == nullptr ||
        xmlNewProp(wrappedKeys, X("iv"), X(ivText.c_str())) == nullptr ||
        xmlNewProp(wrappedKeys, X("hash"), X(checkText.c_str())) == nullptr) {
        return kTkNoMemory;
    }
    return kTkOk;
}

TkStatus AddPasswordSlotElement(ContainerHeader& header, const uint8_t* bytes, size_t length) {
    if (header.document == nullptr) return kTkNotReady;
    // At most three password slots: once the third Password holds a wrapped key, another is a
    // duplicate.
    if ((GetKeySlotMask(header) & kSlotPassword3) != 0) return kTkDuplicateItem;
    return AddSlotElement(header, kPasswordName, bytes, length);
}

TkStatus AddCertificateSlotElement(ContainerHeader& header, const uint8_t* bytes, size_t length) {
    if (header.document == nullptr) return kTkNotReady;
    // The whole mask is compared, so this refuses only when the certificate slot is present and no
    // other slot is.
    if (GetKeySlotMask(header) == kSlotCertificate) return kTkDuplicateItem;
    return AddSlotElement(header, "Certificate", bytes, length);
}

TkStatus SetHeaderIv(ContainerHeader& header, const std::vector<uint8_t>& iv) {
    xmlNode* root = Root(header);
    xmlNode* wrappedKeys = root == nullptr ? nullptr : FindElement(root, kWrappedKeysName);
    if (wrappedKeys == nullptr) return kTkNotReady;
    std::string text;
    const TkStatus status = Base64Encode(iv.data(), iv.size(), text);
    if (status != kTkOk) return status;
    // xmlSetProp replaces an existing iv attribute; header.iv changes only after the document has
    // the new value, so a failure leaves both as they were.
    if (xmlSetProp(wrappedKeys, X("iv"), X(text.c_str())) == nullptr) return kTkNoMemory;
    header.iv = iv;
    return kTkOk;
}

TkStatus SerializeHeader(ContainerHeader& header, uint8_t* buffer, size_t* capacity) {
    // *capacity is the buffer's size on entry; on kTkBufferShort it becomes the region size
    // needed, on success the header text's size without its two terminator bytes.
    if (buffer == nullptr || capacity == nullptr) return kTkBadArgument;
    if (header.document == nullptr || Root(header) == nullptr) return kTkNotReady;
    size_t headerSize = 0, needed = 0;
    TkStatus status = RegionSize(header, headerSize, needed);
    if (status != kTkOk) return status;
    const uint32_t alignment = header.alignment == 0 ? kContainerAlignment : header.alignment;
    // An oversized header and a short buffer both come back as kTkBufferShort with the needed
    // size.
    if (headerSize > UINT16_MAX || *capacity < needed) {
        *capacity = needed;
        return kTkBufferShort;
    }
    // The comment carries the final size; its text has a fixed width, so the length does not change.
    xmlNode* comment = header.document->children;
    if (comment == nullptr || comment->type != XML_COMMENT_NODE) return kTkAddFailed;
    const std::string sizeComment = SizeComment(static_cast<uint32_t>(headerSize));
    xmlNodeSetContent(comment, X(sizeComment.c_str()));
    std::string root;
    std::u16string text;
    status = DumpRoot(header, root);
    // The text is built again after the comment changed so that the bytes written carry the real
    // size; its length equals the one RegionSize measured.
    if (status == kTkOk) status = HeaderText(root, static_cast<uint32_t>(headerSize), text);
    if (status != kTkOk) return status == kTkNoInput ? kTkNoMemory : status;

    for (size_t i = 0; i < text.size(); ++i) {
        // UTF-16LE, low byte first. Only the text and its two-byte terminator are written; the
        // pad-count field before the payload offset is left to the caller.
        buffer[2 * i] = static_cast<uint8_t>(text[i]);
        buffer[2 * i + 1] = static_cast<uint8_t>(text[i] >> 8);
    }
    buffer[headerSize] = buffer[headerSize + 1] = 0;
    header.alignment = static_cast<uint16_t>(alignment);
    header.headerSize = static_cast<uint16_t>(headerSize);
    header.payloadOffset = static_cast<uint16_t>(needed);
    *capacity = headerSize;
    return kTkOk;
}

TkStatus ParseHeader(ContainerHeader& header, const uint8_t* bytes, size_t length, std::string* fault) {
    if (bytes == nullptr) return Refuse(kTkBadArgument, fault, "no header bytes were given");
    if (length < kMinimumHeaderBytes) return Refuse(kTkBadArgument, fault, FileEndsInside(32, length));
    // Emptied first so that nothing from an earlier parse survives a refusal.
    ResetHeader(header);
    InitXmlLibrary();
    bool terminated = false;
    // Scanning stops at the first U+0000 unit or at the end of the bytes given.
    const size_t textLength = HeaderTextLength(bytes, length, terminated);
    // Text running on to the end of a short file was cut; one filling the whole region never ends.
    if (!terminated && length < kHeaderRegionMax)
        return Refuse(kTkBadData, fault, "the file ends inside its header");
    if (!terminated) return Refuse(kTkBadData, fault, "the header text does not end within 8192 bytes");
    if (textLength == 0) return Refuse(kTkBadData, fault, "the header is not well-formed XML");
    // No network, no external or parameter entities loaded, no entity substitution; a document type is
    // refused below, so nothing but the predefined entities and character references can appear.
    constexpr int kOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    // Only textLength bytes reach the parser, so the pad count and payload after the text are
    // never read as XML, and the encoding is given as UTF-16LE.
    header.document = xmlReadMemory(reinterpret_cast<const char*>(bytes), static_cast<int>(textLength),
                                    nullptr, "UTF-16LE", kOptions);
    if (header.document == nullptr) return Refuse(kTkBadData, fault, "the header is not well-formed XML");
    if (header.document->intSubset != nullptr)
        return Refuse(kTkBadData, fault, "the header declares a document type");
    xmlNode* root = Root(header);
    if (root == nullptr || !HasName(root, kRootName))
        return Refuse(kTkBadData, fault, std::string("the root element is not ") + kRootName);
    const TkStatus status = ReadHeaderValues(header, root, bytes, length, fault);
    if (status != kTkOk) return status;
    // These checks follow ReadHeaderValues because they test what it found.
    if (header.headerSize == 0) return Refuse(kTkBadData, fault, "no header size comment");
    if (header.digestMode == 0) return Refuse(kTkBadData, fault, "no WrappedKeys element");
    if (header.checkValue.empty()) return Refuse(kTkBadData, fault, "no key check value");
    // The pad count must be less than one 16-byte cipher block, so 0 to 15 are accepted.
    if (header.padCount >= 16) {
        return Refuse(kTkBadData, fault,
                      "the pad count " + std::to_string(header.padCount) + " is out of range");
    }
    return kTkOk;
}

TkStatus CheckContainerPayloadLength(const ContainerHeader& header, uint64_t fileSize, std::string* fault) {
    // fileSize is the whole file. With payloadOffset 1024, a file of 1040 bytes has a 16-byte
    // payload and passes; one of 1050 bytes has 26 and is refused.
    if (fileSize < header.payloadOffset) return Refuse(kTkBadData, fault, "the file ends inside its header");
    const uint64_t payload = fileSize - header.payloadOffset;
    if (payload % kCipherBlockSize != 0) {
        return Refuse(kTkBadData, fault,
                      "the payload (" + std::to_string(payload) +
                          " bytes) is not a whole number of cipher blocks (cut short, or bytes were added)");
    }
    if (payload == 0 && header.padCount != 0) {
        return Refuse(
            kTkBadData, fault,
            "the file is cut short: nothing follows its header, which gives a last chunk padded with " +
                std::to_string(header.padCount) + " zero bytes");
    }
    return kTkOk;
}

TkStatus ReadContainerHeader(ContainerHeader& header, FileObject& file, const std::string& path,
                             bool requireXmlExtension) {
    if (path.empty()) return kTkBadArgument;
    // With requireXmlExtension, a path without ".xml" is turned away before any file is opened.
    if (requireXmlExtension && !HasXmlExtension(path)) return kTkUnavailable;
    // Whatever the file object had open is closed before `path` is opened, and the file is closed
    // again afterwards whether or not the header was read.
    FileClose(file, true);
    TkStatus status = FileOpenForReading(file, path);
    if (status == kTkOk) status = ReadContainerHeaderFrom(header, file);
    FileClose(file, false);
    return status;
}

TkStatus ReadHeaderRegion(const FileObject& file, std::vector<uint8_t>& bytes) {
    // The read finds the end of a shorter file: no need to ask for its size first.
    bytes.assign(kHeaderRegionMax, 0);
    size_t read = 0;
    const TkStatus status = FileReadUpTo(file, bytes.data(), bytes.size(), 0, read);
    // Cut back to the bytes read, so for a file shorter than kHeaderRegionMax ParseHeader's length
    // is the file's size, which it uses to tell a cut file from a header that never ends.
    bytes.resize(read);
    return status;
}

TkStatus ReadContainerHeaderFrom(ContainerHeader& header, const FileObject& file) {
    std::vector<uint8_t> bytes;
    TkStatus status = ReadHeaderRegion(file, bytes);
    // No fault string is passed, so the reason for a refusal is not kept here.
    if (status == kTkOk) status = ParseHeader(header, bytes.data(), bytes.size());
    return status;
}

uint32_t GetKeySlotMask(const ContainerHeader& header) {
    xmlNode* root = Root(header);
    if (root == nullptr) return 0;
    uint32_t mask = 0;
    xmlNode* password = nullptr;
    // Bits are given in document order, one per Password element found, and the walk stops at the
    // first missing one.
    for (uint32_t bit = kSlotPassword1; bit <= kSlotPassword3; bit <<= 1) {
        password = NextPassword(root, password);
        if (password == nullptr) break;
        if (WrappedKeyOf(password) != nullptr) mask |= bit;
    }
    for (uint32_t slot : {kSlotCertificate, kSlotUpc}) {
        // SlotElement gives null for a missing element and WrappedKeyOf passes null through, so
        // absent slots add no bit.
        if (WrappedKeyOf(SlotElement(root, slot)) != nullptr) mask |= slot;
    }
    return mask;
}

TkStatus GetWrappedKey(const ContainerHeader& header, uint32_t slot, std::vector<uint8_t>& out) {
    out.clear();
    // Any known slot bit passes this check, but SlotElement matches exact values only, so a
    // combination of bits finds no element and ends in kTkNoSuchItem.
    if ((slot & (kSlotPassword1 | kSlotPassword2 | kSlotPassword3 | kSlotCertificate | kSlotUpc)) == 0) {
        return kTkBadArgument;
    }
    if (header.document == nullptr) return kTkNotReady;
    xmlNode* root = Root(header);
    if (root == nullptr) return kTkBadData;
    xmlNode* wrappedKey = WrappedKeyOf(SlotElement(root, slot));
    // An empty wrappedkey element, or one whose text is empty, counts as no key; otherwise its
    // base64 text is decoded into `out`.
    if (wrappedKey == nullptr || wrappedKey->children == nullptr) return kTkNoSuchItem;
    const std::string text = TextOf(wrappedKey);
    if (text.empty()) return kTkNoSuchItem;
    return Base64Decode(text.c_str(), out);
}
