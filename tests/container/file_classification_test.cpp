/*
 * Tests that ClassifyFile sorts a file into plain, native, container or a damaged native or
 * container kind, and that its fault text names the first header rule a damaged file breaks. The
 * fixture writes a plain file and builds one good native file and one good container from it with
 * the real writers. Each case copies those bytes, breaks one field, writes the result to a probe
 * file, classifies it, and compares the kind and the fault. Separate tests check that random bytes
 * stay plain, that CheckNativeHeader reports the wrong magic that classification cannot, and that
 * VerifyEncryptedOutput refuses outputs a reader could not open.
 */
#include "container/file_classification.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "container/encrypted_container.h"
#include "container/key_record.h"
#include "container/native_file.h"
#include "container_test_support.h"
#include "crypto/byte_order.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One good file of each format, made by the writers; the corrupt files below are generated from them, one
// per rule of the header checks (each generator breaks exactly that rule).
class FileClassificationTest : public ::testing::Test {
  protected:
    // The order is needed: the plain file must exist before NativeFileOf and CreateContainer read
    // it, and the key set must be serialized before its Document is taken.
    void SetUp() override {
        WriteFileBytes(dir_ / "plain.txt", Bytes(3000, 'p'));

        KeySet keySet;
        auto record = std::make_shared<KeyRecord>();
        const Bytes blob(40, 7), data(24, 9);
        ASSERT_EQ(record->SetProvider(u"NUVCE", kKeyTypePassword), kTkOk);
        ASSERT_EQ(record->SetIdentifier(u"PASSWORD"), kTkOk);
        ASSERT_EQ(record->SetName(u"alice"), kTkOk);
        ASSERT_EQ(record->SetBlob(blob.data(), blob.size()), kTkOk);
        ASSERT_EQ(record->SetData(data.data(), data.size()), kTkOk);
        ASSERT_EQ(keySet.GetList()->Add(record), kTkOk);
        // Serializing fills the key set's document, which NativeFileOf embeds as the native file's
        // records document.
        ASSERT_EQ(SerializeKeySet(keySet), kTkOk);
        native_ = NativeFileOf(keySet.Document());

        EncryptedContainer* container = nullptr;
        ASSERT_EQ(NewEncryptedContainer(&container), kTkOk);
        ASSERT_EQ(CreateContainer(*container, dir_ / "plain.txt"), kTkOk);
        ASSERT_EQ(AddPasswordSlot(*container, u"secret"), kTkOk);
        ASSERT_EQ(EncryptPayload(*container, dir_ / "plain.txt.xml"), kTkOk);
        // The payload offset is copied while the container is still held, so that later cases can
        // cut and patch bytes relative to the payload start.
        payloadOffset_ = container->header.payloadOffset;
        ReleaseContainer(container);
        container_ = ReadFileBytes(dir_ / "plain.txt.xml");
    }

    // A native file of the plain file under `document`.
    Bytes NativeFileOf(const Bytes& document) {
        FileObject source, destination;
        EXPECT_EQ(FileOpenForReading(source, dir_ / "plain.txt"), kTkOk);
        EXPECT_EQ(FileSetPath(destination, dir_ / "native", kFileKindFile), kTkOk);
        EXPECT_EQ(FileOpen(destination, kFileCreate | kFileWrite | kFileExclusive), kTkOk);
        // A fixed key makes every fixture build the same native file; only its first byte is set.
        const uint8_t keySetKey[32] = {1};
        EXPECT_EQ(EncryptNativeStream(source, keySetKey, document, destination), kTkOk);
        // The destination is closed before its bytes are read back through the path.
        FileClose(destination, false);
        return ReadFileBytes(dir_ / "native");
    }

    // Each probe goes through a real file at the same path, which is overwritten on every call, so
    // ClassifyFile reads the bytes as a reader would. A failed open or classify is recorded as a
    // test failure, but the default-constructed result is still returned.
    FileClassification Classify(const Bytes& bytes) {
        WriteFileBytes(dir_ / "probe", bytes);
        FileObject file;
        EXPECT_EQ(FileOpenForReading(file, dir_ / "probe"), kTkOk);
        FileClassification found;
        EXPECT_EQ(ClassifyFile(file, found), kTkOk);
        return found;
    }

    // The native file with `document` in place of its records document, its checksum made to match.
    Bytes WithDocument(const std::string& document) {
        // The records document starts at offset 72, its length is stored little-endian at 16 and
        // its checksum at 20. The file is never shrunk, so the old document's bytes remain after a
        // shorter one. For example, "not a document" sets the length to 14, and Crc32Zero then
        // covers bytes 72 to 85.
        Bytes file = native_;
        std::copy(document.begin(), document.end(), file.begin() + 72);
        tk::StoreLe32(&file[16], static_cast<uint32_t>(document.size()));
        // The checksum is recomputed so that the case passes the checksum rule and reaches the
        // document reader.
        tk::StoreLe32(&file[20], Crc32Zero(&file[72], document.size()));
        return file;
    }

    TempDir dir_;
    Bytes native_;
    Bytes container_;
    size_t payloadOffset_ = 0;
};

// Overwrites bytes starting at offset on a copy and leaves the source unchanged. The offset plus
// the value count must lie inside the buffer, because std::copy does not check bounds.
Bytes With(Bytes bytes, size_t offset, std::initializer_list<uint8_t> values) {
    std::copy(values.begin(), values.end(), bytes.begin() + static_cast<long>(offset));
    return bytes;
}

// Used only to shorten a file. A larger length would pad it with zero bytes.
Bytes Cut(Bytes bytes, size_t length) {
    bytes.resize(length);
    return bytes;
}

// The UTF-16LE offset of `text` in a container's header.
size_t OffsetOf(const Bytes& file, const std::string& text) {
    // If the text is absent, std::search returns end, so the result is file.size(), one past the
    // last byte.
    const Bytes needle = Utf16Le(text);
    return static_cast<size_t>(std::search(file.begin(), file.end(), needle.begin(), needle.end()) -
                               file.begin());
}

TEST_F(FileClassificationTest, EachBrokenRuleIsReportedWithItsFault) {
    // A minimal WrappedKeys body with a hash and a password-wrapped key, reused inside hand-built
    // container headers.
    const std::string keys =
        "<WrappedKeys SHAFunction=\"hash2\" hash=\"IiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiI=\">"
        "<Password><wrappedkey>MzMz</wrappedkey></Password></WrappedKeys>";
    const std::string root = "<CVTEncryptedDataFile>" + keys + "</CVTEncryptedDataFile>";
    // The real document length, which the header-size mismatch fault quotes.
    const size_t documentLength = tk::LoadLe32(&native_[16]);
    struct Case {
        const char* what;
        Bytes file;
        FileKind kind;
        std::string fault;
    };
    // The cases that follow have these worked values. Writing 0x20 at byte 13 turns the header
    // size 4096 (bytes 00 10 00 00) into 0x2000, which is 8192. The eight bytes written at 12 set
    // the header size to 0x10001000 (268439552) and the document length to 0x10000FB8, which is 72
    // less, so the case reaches the read limit. Bytes 3,0,6,0 at 8 read as 0x00060003. Offset 100
    // lies inside the document, so flipping it breaks the checksum. Writing '=' at the offset of
    // "<WrappedKeys" replaces its '<'. Writing 'z' at the offset of "0x0000" spoils the hex size.
    // A 4200-character comment takes 8400 UTF-16LE bytes, which is past 8192. A payload of 520
    // bytes is not a multiple of the cipher block, but 528 is.
    const Case cases[] = {
        // Native: the rules in the order they are checked.
        {"native cut inside its header", Cut(native_, 1800), FileKind::kDamagedNative,
         "the file ends inside its header (4096 bytes expected, 1800 present)"},
        {"native document length 0", With(native_, 16, {0, 0, 0, 0}), FileKind::kDamagedNative,
         "the records document's length is 0"},
        {"native header size flipped", With(native_, 13, {0x20}), FileKind::kDamagedNative,
         "the header size 8192 does not match the records document's length (" +
             std::to_string(documentLength) + " bytes)"},
        {"native header beyond what is read", With(native_, 12, {0, 0x10, 0, 0x10, 0xB8, 0x0F, 0, 0x10}),
         FileKind::kDamagedNative,
         "the header size 268439552 is beyond the largest header read (16777216 bytes)"},
        {"native mode word", With(native_, 8, {3, 0, 6, 0}), FileKind::kDamagedNative,
         "the mode word 0x00060003 is not a known encryption mode"},
        {"native document byte flipped", With(native_, 100, {static_cast<uint8_t>(native_[100] ^ 0x20)}),
         FileKind::kDamagedNative, "the records document's checksum does not match"},
        {"native checksum flipped", With(native_, 20, {static_cast<uint8_t>(native_[20] ^ 1)}),
         FileKind::kDamagedNative, "the records document's checksum does not match"},
        {"native document not XML", WithDocument("not a document"), FileKind::kDamagedNative,
         "the records document cannot be read: it is not well-formed XML"},
        {"native document of another version", WithDocument("<records><ver>2.0</ver></records>"),
         FileKind::kDamagedNative, "the records document cannot be read: its version is not 1.0"},
        {"native document without records", WithDocument("<records><ver>1.0</ver></records>"),
         FileKind::kDamagedNative, "the records document cannot be read: it holds no key record"},
        // Native: what follows the header, none or at least 513 bytes (a sector, and a byte of trailer).
        {"native cut inside its first sector", Cut(native_, 4096 + 300), FileKind::kDamagedNative,
         "the file is cut short: 300 bytes follow its header, where a payload takes 513 or more"},
        {"native cut after its first sector", Cut(native_, 4096 + 512), FileKind::kDamagedNative,
         "the file is cut short: 512 bytes follow its header, where a payload takes 513 or more"},
        {"native cut after its first sector and a byte", Cut(native_, 4096 + 513), FileKind::kNative, ""},
        // Containers.
        {"container cut inside its text", Cut(container_, 300), FileKind::kDamagedContainer,
         "the file ends inside its header"},
        {"container cut before its payload", Cut(container_, payloadOffset_ - 4), FileKind::kDamagedContainer,
         "the file ends inside its header (" + std::to_string(payloadOffset_) + " bytes expected, " +
             std::to_string(payloadOffset_ - 4) + " present)"},
        {"container XML byte flipped", With(container_, OffsetOf(container_, "<WrappedKeys"), {'='}),
         FileKind::kDamagedContainer, "the header is not well-formed XML"},
        {"container pad count", With(container_, payloadOffset_ - 8, {40}), FileKind::kDamagedContainer,
         "the pad count 40 is out of range"},
        // Containers: what follows the header, whole cipher blocks and some when there is a pad.
        {"container cut at the end of its header", Cut(container_, payloadOffset_),
         FileKind::kDamagedContainer,
         "the file is cut short: nothing follows its header, which gives a last chunk padded with 8 zero "
         "bytes"},
        {"container cut off a cipher block", Cut(container_, payloadOffset_ + 520),
         FileKind::kDamagedContainer,
         "the payload (520 bytes) is not a whole number of cipher blocks (cut short, or bytes were added)"},
        {"container cut on a cipher block", Cut(container_, payloadOffset_ + 528), FileKind::kContainer, ""},
        {"container of an empty file", HandHeader(root, 0, true, 0), FileKind::kContainer, ""},
        {"container text without an end",
         HandHeader(root + "<!--" + std::string(4200, 'x') + "-->", 0, true, 9000),
         FileKind::kDamagedContainer, "the header text does not end within 8192 bytes"},
        {"container with a document type", HandHeader("<!DOCTYPE CVTEncryptedDataFile []>" + root),
         FileKind::kDamagedContainer, "the header declares a document type"},
        {"container of another root", HandHeader("<Other>" + keys + "</Other>"), FileKind::kDamagedContainer,
         "the root element is not CVTEncryptedDataFile"},
        {"container alignment",
         HandHeader("<CVTEncryptedDataFile><AlignmentLength>500</AlignmentLength>" + keys +
                    "</CVTEncryptedDataFile>"),
         FileKind::kDamagedContainer, "the alignment \"500\" is not a power of two from 16 to 8192"},
        {"container size comment unreadable", With(container_, OffsetOf(container_, "0x0000"), {'z', 0}),
         FileKind::kDamagedContainer, "the header size in the size comment cannot be read"},
        {"container size comment not first",
         HandHeader(root + "<!--CVTRSFileHeaderSize=0x00000400-->", 0, false), FileKind::kDamagedContainer,
         "no header size comment"},
        {"container without WrappedKeys", HandHeader("<CVTEncryptedDataFile/>"), FileKind::kDamagedContainer,
         "no WrappedKeys element"},
        {"container without check value",
         HandHeader("<CVTEncryptedDataFile><WrappedKeys/></CVTEncryptedDataFile>"),
         FileKind::kDamagedContainer, "no key check value"},
        // Good files, and files that only look like one.
        {"native", native_, FileKind::kNative, ""},
        {"container", container_, FileKind::kContainer, ""},
        {"plain", Bytes(5000, 'p'), FileKind::kPlain, ""},
        {"empty", Bytes(), FileKind::kPlain, ""},
        {"plain UTF-16 XML",
         Utf16Le(std::string("<?xml version=\"1.0\" encoding=\"UTF-16\"?><note>x</note>")), FileKind::kPlain,
         ""},
        {"plain UTF-16 XML cut like a container", Cut(Utf16Le(std::string("<?xml version=\"1.0\"?>")), 20),
         FileKind::kPlain, ""},
    };
    // Each case classifies through a file. The what text identifies a failing case, since every
    // case shares one loop.
    for (const Case& c : cases) {
        const FileClassification found = Classify(c.file);
        EXPECT_EQ(found.kind, c.kind) << c.what;
        EXPECT_EQ(found.fault, c.fault) << c.what;
    }
}

TEST_F(FileClassificationTest, RandomBytesStayPlain) {
    // A fixed seed keeps the bytes repeatable. The sizes run from far below the 4096-byte native
    // header to many sectors past it.
    std::mt19937 random(11);
    for (size_t size : {size_t{3}, size_t{600}, size_t{5000}, size_t{70000}}) {
        Bytes bytes(size);
        for (auto& b : bytes) b = static_cast<uint8_t>(random());
        EXPECT_EQ(Classify(bytes).kind, FileKind::kPlain) << size;
    }
}

// The magic is the one rule classification cannot show (without it a file is plain); the header check
// names it.
TEST_F(FileClassificationTest, TheHeaderCheckNamesAWrongMagic) {
    std::string fault;
    // Only the first magic byte changes, which is enough for classification to call the file
    // plain.
    const Bytes file = With(native_, 0, {'G'});
    EXPECT_EQ(CheckNativeHeader(file.data(), 512, nullptr, nullptr, &fault), kTkBadData);
    EXPECT_EQ(fault, "the header does not start with \"FFEx\"");
    // With 100 bytes present the check expects 512, whereas classifying a native file cut at 1800
    // reports the full 4096.
    EXPECT_EQ(CheckNativeHeader(native_.data(), 100, nullptr, nullptr, &fault), kTkBadData);
    EXPECT_EQ(fault, "the file ends inside its header (512 bytes expected, 100 present)");
}

TEST_F(FileClassificationTest, VerifiesWrittenOutputs) {
    WriteFileBytes(dir_ / "probe", native_);
    FileObject file;
    ASSERT_EQ(FileOpenForReading(file, dir_ / "probe"), kTkOk);
    // The kind must match: a good native file is refused when it is checked as a container.
    EXPECT_EQ(VerifyEncryptedOutput(file, FileKind::kNative), kTkOk);
    EXPECT_EQ(VerifyEncryptedOutput(file, FileKind::kContainer), kTkBadData);
    // The check reads a native output's header alone, and still refuses one a reader could not open.
    const std::pair<const char*, Bytes> damaged[] = {
        {"cut inside its header", Cut(native_, 1800)},
        {"checksum", With(native_, 20, {0})},
        {"records unreadable", WithDocument("<records><ver>2.0</ver></records>")},
        {"cut inside its first sector", Cut(native_, 4096 + 300)},
    };
    // Each file breaks a different stage (length, checksum, document, payload tail), and each must
    // be refused with kTkBadData.
    for (const auto& [name, bytes] : damaged) {
        WriteFileBytes(dir_ / "damaged", bytes);
        FileObject written;
        ASSERT_EQ(FileOpenForReading(written, dir_ / "damaged"), kTkOk);
        EXPECT_EQ(VerifyEncryptedOutput(written, FileKind::kNative), kTkBadData) << name;
    }
    // A container cut inside its text is refused as well.
    WriteFileBytes(dir_ / "probe", Cut(container_, 300));
    FileObject cut;
    ASSERT_EQ(FileOpenForReading(cut, dir_ / "probe"), kTkOk);
    EXPECT_EQ(VerifyEncryptedOutput(cut, FileKind::kContainer), kTkBadData);
}

}  // namespace
