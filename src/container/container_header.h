#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "container/file_object.h"
#include "crypto/status.h"

// The portable container's header region: an XML document (libxml2 tree) serialised as UTF-16LE text with a
// comment that records its own length, a U+0000 terminator, zero padding up to the aligned payload offset and
// a 16-bit pad count eight bytes before it. Readable without any key; it carries the key check value and the
// file key wrapped for each password slot and for certificates.

struct _xmlDoc;

// The most a header region may take; at most this many bytes are read to open one.
inline constexpr size_t kHeaderRegionMax = 8192;
inline constexpr uint16_t kContainerAlignment = 512;

// Key slots, as GetKeySlotMask reports them and GetWrappedKey selects them.
inline constexpr uint32_t kSlotPassword1 = 1;
inline constexpr uint32_t kSlotPassword2 = 2;
inline constexpr uint32_t kSlotPassword3 = 4;
inline constexpr uint32_t kSlotCertificate = 8;
inline constexpr uint32_t kSlotUpc = 16;

struct ContainerHeader {
    _xmlDoc* document = nullptr;
    uint16_t alignment = 0;
    uint16_t headerSize = 0;     // bytes of header text, without the terminator
    uint16_t payloadOffset = 0;  // first payload byte
    uint16_t padCount = 0;       // zero bytes appended to the last chunk, 0..15
    std::vector<uint8_t> iv;
    std::vector<uint8_t> checkValue;
    uint32_t digestMode = 0;  // 0 none yet, then the ContainerDigest mode

    ContainerHeader() = default;
    ContainerHeader(const ContainerHeader&) = delete;
    ContainerHeader& operator=(const ContainerHeader&) = delete;
    ~ContainerHeader();
};

// Starts libxml2 once for the process; it is never torn down, since headers are read on any thread.
void InitXmlLibrary();

// Frees the document and the values and zeroes the numbers.
void ResetHeader(ContainerHeader& header);

// The payload offset for a header of `headerSize` bytes: (headerSize + 7 + alignment) rounded down to a
// multiple of the (power-of-two) alignment.
[[nodiscard]] uint32_t PayloadOffsetFor(uint32_t headerSize, uint32_t alignment);

// A new document naming the file of `sourcePath` (UTF-8), with the iv and the check value and no key slots
// yet. Only the file's own name is written, never its folders, with every character XML cannot carry replaced
// by U+FFFD; the element is informational and never read.
[[nodiscard]] TkStatus BuildHeaderDocument(ContainerHeader& header, const std::string& sourcePath,
                                           const std::vector<uint8_t>& iv,
                                           const std::vector<uint8_t>& checkValue);
// Appends a Password slot (at most three) or the Certificate slot holding `bytes` as base64. The header
// region has a hard size of kHeaderRegionMax bytes (a reader reads no more): a slot that would make the
// serialised header region larger is not added, and the call returns kTkRequestTooLarge. Large certificate
// envelopes (many recipients) meet this limit first.
[[nodiscard]] TkStatus AddPasswordSlotElement(ContainerHeader& header, const uint8_t* bytes, size_t length);
[[nodiscard]] TkStatus AddCertificateSlotElement(ContainerHeader& header, const uint8_t* bytes,
                                                 size_t length);

// Sets the iv of a header (its WrappedKeys element's attribute and `header.iv`), replacing any it had.
[[nodiscard]] TkStatus SetHeaderIv(ContainerHeader& header, const std::vector<uint8_t>& iv);

// Writes the header text and its terminator into `buffer`, sets headerSize and payloadOffset and stores
// headerSize in `*capacity`. The whole region up to the payload offset must fit: otherwise kTkBufferShort
// with the needed size in `*capacity`.
[[nodiscard]] TkStatus SerializeHeader(ContainerHeader& header, uint8_t* buffer, size_t* capacity);

// Reads a header from the first `length` bytes of a file. Anything that is not a well-formed header of this
// format, including documents with a DTD, is kTkBadData; fewer than 32 bytes (or none) is kTkBadArgument.
// On failure `fault`, when given, names the rule that failed in words ("the header is not well-formed XML",
// "no key check value", "the pad count 40 is out of range", "the file ends inside its header", ...).
[[nodiscard]] TkStatus ParseHeader(ContainerHeader& header, const uint8_t* bytes, size_t length,
                                   std::string* fault = nullptr);

// Checks the length of the payload that follows the parsed header's region in a file of `fileSize` bytes:
// whole cipher blocks, and at least one when the header gives a last chunk padded with zeros (a pad count).
// kTkBadData otherwise, `fault` saying so.
[[nodiscard]] TkStatus CheckContainerPayloadLength(const ContainerHeader& header, uint64_t fileSize,
                                                   std::string* fault = nullptr);

// Whether `path` is longer than four characters and ends in ".xml", whatever the case: a container's name.
[[nodiscard]] bool HasXmlExtension(const std::string& path);

// Points `file` at `path` and parses the header at its start (closing the file again, path kept). With
// `requireXmlExtension` a name not ending in ".xml" (any case) is kTkUnavailable without reading.
[[nodiscard]] TkStatus ReadContainerHeader(ContainerHeader& header, FileObject& file, const std::string& path,
                                           bool requireXmlExtension);
// The first bytes of the open file `file` that may hold its header: kHeaderRegionMax, or the whole of a
// shorter file.
[[nodiscard]] TkStatus ReadHeaderRegion(const FileObject& file, std::vector<uint8_t>& bytes);
// Parses the header at the start of the open file `file` (at most kHeaderRegionMax bytes are read).
[[nodiscard]] TkStatus ReadContainerHeaderFrom(ContainerHeader& header, const FileObject& file);

[[nodiscard]] uint32_t GetKeySlotMask(const ContainerHeader& header);
// The decoded bytes of one slot (one of the kSlot* values).
[[nodiscard]] TkStatus GetWrappedKey(const ContainerHeader& header, uint32_t slot, std::vector<uint8_t>& out);
