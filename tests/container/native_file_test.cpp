/*
 * Tests the native file layout and the stream encryption and decryption behind it.
 * EncryptNativeStream writes a header first: fixed fields, the records document from offset 72,
 * and a file key wrapped under the key-set key. Then come 512-byte sectors of plaintext plus
 * length-encoding padding, and a trailer. The layout test decrypts this with OpenSSL alone,
 * independent of the toolkit's reader. Fixture helpers pass through real files: Encrypt writes the
 * plaintext and opens a new destination exclusively, Decrypt reads into a pre-created empty file,
 * and CheckFile runs ReadNativeHeader alone. Other tests cover header sizing, the document limit,
 * sizes at chunk boundaries, wrong keys, key type 4, an unencrypted mode word and damaged files.
 */
#include "container/native_file.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "crypto/cipher.h"
#include "crypto/shared_context.h"
#include "encoding/encodings.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Reads a little-endian 32-bit field, as the header fields are stored.
uint32_t Le32(const Bytes& bytes, size_t offset) {
    return uint32_t{bytes[offset]} | (uint32_t{bytes[offset + 1]} << 8) |
           (uint32_t{bytes[offset + 2]} << 16) | (uint32_t{bytes[offset + 3]} << 24);
}

// Seeded, so a later call with the same length and seed rebuilds the expected plaintext.
Bytes Pattern(size_t length, uint32_t seed) {
    std::mt19937 generator(seed);
    Bytes bytes(length);
    for (auto& b : bytes) b = static_cast<uint8_t>(generator());
    return bytes;
}

// OpenSSL AES-256 over whole blocks without padding.
Bytes OpenSslAes(const EVP_CIPHER* cipher, const uint8_t* key, const uint8_t* iv, const Bytes& in,
                 bool decrypt) {
    // One update and no final call, with padding off, so the input must be whole 16-byte blocks
    // and the output has the same size. decrypt selects direction 0.
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    Bytes out(in.size());
    int length = 0;
    EVP_CipherInit_ex(ctx, cipher, nullptr, key, iv, decrypt ? 0 : 1);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_CipherUpdate(ctx, out.data(), &length, in.data(), static_cast<int>(in.size()));
    EVP_CIPHER_CTX_free(ctx);
    return out;
}

class NativeFile : public ::testing::Test {
  protected:
    void SetUp() override {
        for (int i = 0; i < 32; ++i) keySetKey_[i] = static_cast<uint8_t>(0xA0 + i);
        document_.assign(kDocument.begin(), kDocument.end());
    }

    // Encrypts `plain` from a file into a new file and returns the encrypted bytes.
    Bytes Encrypt(const Bytes& plain, const Bytes& document) {
        WriteFileBytes(dir_ / "plain", plain);
        FileObject source, destination;
        EXPECT_EQ(FileSetPath(source, dir_ / "plain", kFileKindFile), kTkOk);
        EXPECT_EQ(FileOpen(source, 0), kTkOk);
        EXPECT_EQ(FileSetPath(destination, dir_ / "native", kFileKindFile), kTkOk);
        EXPECT_EQ(FileOpen(destination, kFileCreate | kFileWrite | kFileExclusive), kTkOk);
        EXPECT_EQ(EncryptNativeStream(source, keySetKey_, document, destination), kTkOk);
        FileClose(destination, false);
        return ReadFileBytes(dir_ / "native");
    }

    TkStatus Decrypt(const Bytes& native, Bytes& plain, const uint8_t* key = nullptr) {
        WriteFileBytes(dir_ / "in", native);
        // The output is pre-created empty and opened without create, so it stays empty when
        // decryption refuses before writing.
        WriteFileBytes(dir_ / "out", {});
        FileObject source, destination;
        EXPECT_EQ(FileSetPath(source, dir_ / "in", kFileKindFile), kTkOk);
        EXPECT_EQ(FileOpen(source, 0), kTkOk);
        EXPECT_EQ(FileSetPath(destination, dir_ / "out", kFileKindFile), kTkOk);
        EXPECT_EQ(FileOpen(destination, kFileWrite | kFileExclusive), kTkOk);
        const TkStatus status = DecryptNativeStream(source, key != nullptr ? key : keySetKey_, destination);
        FileClose(destination, false);
        plain = ReadFileBytes(dir_ / "out");
        return status;
    }

    TkStatus CheckFile(const Bytes& native) {
        WriteFileBytes(dir_ / "check", native);
        FileObject file;
        EXPECT_EQ(FileSetPath(file, dir_ / "check", kFileKindFile), kTkOk);
        EXPECT_EQ(FileOpen(file, 0), kTkOk);
        NativeHeader header;
        // Only the header is read and checked, so damage to the sectors is not seen here.
        return ReadNativeHeader(file, &header, nullptr);
    }

    static inline const std::string kDocument = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<records/>\n";
    TempDir dir_;
    uint8_t keySetKey_[32];
    Bytes document_;
};

// Every byte of the layout, read back with OpenSSL only: header fields, the file key under AES-256-CBC with a
// zero IV, each sector as CBC from IV_n = E(nonce || 0^64 xor BE64(n)), the padding and the trailer length.
TEST_F(NativeFile, LayoutWrittenOutByHand) {
    struct Case {
        size_t size;
        size_t padding;
        size_t trailer;
    };
    // Padding is never zero and rounds size + padding up to whole sectors. Size 1 takes 511, so 1
    // sector; size 512 takes a full extra 512, so 2 sectors; size 1000 takes 24, so 2 sectors. The
    // file is always header + size + 512. The trailer is the remainder: 4096+1000+512 - 4096 -
    // 1024 = 488 for size 1000, and 0 for size 512.
    for (const Case& c : {Case{1, 511, 1}, Case{512, 512, 0}, Case{513, 511, 1}, Case{1000, 24, 488}}) {
        const Bytes plain = Pattern(c.size, static_cast<uint32_t>(c.size));
        const Bytes file = Encrypt(plain, document_);
        const size_t t = 4096;
        ASSERT_EQ(file.size(), t + c.size + 512) << c.size;
        EXPECT_EQ(Le32(file, 0), 0x78454646u);
        EXPECT_EQ(Le32(file, 4), 1u);
        EXPECT_EQ(Le32(file, 8), 0x00050003u);
        EXPECT_EQ(Le32(file, 12), t);
        // The document length, then a CRC of the document taken with Crc32Zero; the next two words
        // must be zero.
        EXPECT_EQ(Le32(file, 16), document_.size());
        EXPECT_EQ(Le32(file, 20), Crc32Zero(document_.data(), document_.size()));
        EXPECT_EQ(Le32(file, 24), 0u);
        EXPECT_EQ(Le32(file, 28), 0u);
        EXPECT_EQ(Bytes(file.begin() + 72, file.begin() + 72 + static_cast<long>(document_.size())),
                  document_);

        const uint8_t zeroIv[16] = {};
        // The wrapped file key occupies bytes 40..72; CBC with a zero IV under the key-set key
        // recovers it.
        const Bytes fileKey = OpenSslAes(EVP_aes_256_cbc(), keySetKey_, zeroIv,
                                         Bytes(file.begin() + 40, file.begin() + 72), true);
        const size_t sectors = (c.size + c.padding) / 512;
        Bytes decrypted;
        for (size_t n = 0; n < sectors; ++n) {
            Bytes ivBlock(16, 0);
            // The 8-byte nonce at offset 32 fills the block's first half. Sector n is XORed
            // big-endian into the last 8 bytes, so n = 1 sets byte 15 to 1. Encrypting this block
            // with ECB under the file key gives the sector's IV.
            std::copy(file.begin() + 32, file.begin() + 40, ivBlock.begin());
            for (int i = 0; i < 8; ++i) ivBlock[15 - i] ^= static_cast<uint8_t>(n >> (8 * i));
            const Bytes iv = OpenSslAes(EVP_aes_256_ecb(), fileKey.data(), nullptr, ivBlock, false);
            const Bytes sector(file.begin() + static_cast<long>(t + 512 * n),
                               file.begin() + static_cast<long>(t + 512 * (n + 1)));
            const Bytes plainSector = OpenSslAes(EVP_aes_256_cbc(), fileKey.data(), iv.data(), sector, true);
            decrypted.insert(decrypted.end(), plainSector.begin(), plainSector.end());
        }
        EXPECT_EQ(Bytes(decrypted.begin(), decrypted.begin() + static_cast<long>(c.size)), plain);
        // padding - 1 copies of its low byte, then its high byte. 511 = 0x1FF gives 510 bytes 0xFF
        // then 0x01; 24 gives 23 bytes 0x18 then 0x00.
        Bytes expectedPadding(c.padding - 1, static_cast<uint8_t>(c.padding & 0xFF));
        expectedPadding.push_back(static_cast<uint8_t>(c.padding >> 8));
        EXPECT_EQ(Bytes(decrypted.begin() + static_cast<long>(c.size), decrypted.end()), expectedPadding)
            << c.size;
        EXPECT_EQ(file.size() - t - 512 * sectors, c.trailer);
    }
}

TEST_F(NativeFile, OneBytePaddingIsASingleFF) {
    // 511 bytes leave exactly one byte of padding, the shortest case of the length encoding.
    const Bytes file = Encrypt(Pattern(511, 3), document_);
    Bytes plain;
    ASSERT_EQ(Decrypt(file, plain), kTkOk);
    EXPECT_EQ(plain, Pattern(511, 3));
}

TEST_F(NativeFile, EmptyPlaintextIsTheHeaderAlone) {
    const Bytes file = Encrypt({}, document_);
    EXPECT_EQ(file.size(), 4096u);
    Bytes plain = {1};
    ASSERT_EQ(Decrypt(file, plain), kTkOk);
    EXPECT_TRUE(plain.empty());
}

TEST_F(NativeFile, HeaderSizeFollowsTheDocument) {
    // 72 + 4024 = 4096 fits exactly; one more byte rounds the header up to the next 4096 multiple,
    // 8192.
    EXPECT_EQ(NativeHeaderSize(4024), 4096u);
    EXPECT_EQ(NativeHeaderSize(4025), 8192u);
    Bytes longDocument(4025, 'x');
    const Bytes file = Encrypt(Pattern(10, 1), longDocument);
    ASSERT_EQ(file.size(), 8192u + 10 + 512);
    EXPECT_EQ(Le32(file, 12), 8192u);
    Bytes plain;
    ASSERT_EQ(Decrypt(file, plain), kTkOk);
    EXPECT_EQ(plain, Pattern(10, 1));
}

// When 72 + B is a multiple of 4096 the document fills the header to its end and no random bytes follow it.
TEST_F(NativeFile, ADocumentThatFillsTheHeaderRoundTrips) {
    // 72 + 4024 = 4096 and 72 + 8120 = 8192, so the header size field equals 72 + length.
    for (const size_t length : {size_t{4024}, size_t{8120}}) {
        const Bytes document(length, 'd');
        const Bytes file = Encrypt(Pattern(700, 2), document);
        const size_t t = 72 + length;
        ASSERT_EQ(file.size(), t + 700 + 512) << length;
        EXPECT_EQ(Le32(file, 12), t);
        EXPECT_EQ(Bytes(file.begin() + 72, file.begin() + static_cast<long>(t)), document);
        Bytes plain;
        ASSERT_EQ(Decrypt(file, plain), kTkOk) << length;
        EXPECT_EQ(plain, Pattern(700, 2));
    }
}

// A document longer than any header a reader accepts is refused before anything is written.
TEST_F(NativeFile, ADocumentBeyondTheLargestHeaderIsRefused) {
    WriteFileBytes(dir_ / "plain", Pattern(10, 1));
    FileObject source, destination;
    ASSERT_EQ(FileOpenForReading(source, dir_ / "plain"), kTkOk);
    ASSERT_EQ(FileSetPath(destination, dir_ / "native", kFileKindFile), kTkOk);
    ASSERT_EQ(FileOpen(destination, kFileCreate | kFileWrite | kFileExclusive), kTkOk);
    // One byte over the limit is refused, and the destination stays empty.
    const Bytes document(kNativeMaxDocumentLength + 1, 'x');
    EXPECT_EQ(EncryptNativeStream(source, keySetKey_, document, destination), kTkRequestTooLarge);
    FileClose(destination, false);
    EXPECT_TRUE(ReadFileBytes(dir_ / "native").empty());
}

TEST_F(NativeFile, RoundTripsAcrossChunks) {
    for (size_t size :
         {size_t{0}, size_t{1}, size_t{65535}, size_t{65536}, (size_t{1} << 20) + 700, (size_t{3} << 20)}) {
        const Bytes original = Pattern(size, static_cast<uint32_t>(size + 1));
        Bytes plain;
        ASSERT_EQ(Decrypt(Encrypt(original, document_), plain), kTkOk) << size;
        EXPECT_EQ(plain, original) << size;
    }
}

TEST_F(NativeFile, WrongKeySetKeyFailsBeforeWriting) {
    const Bytes file = Encrypt(Pattern(5000, 9), document_);
    uint8_t wrong[32];
    std::copy(keySetKey_, keySetKey_ + 32, wrong);
    wrong[0] ^= 1;
    Bytes plain;
    EXPECT_EQ(Decrypt(file, plain, wrong), kTkBadData);
    // A one-bit change of the key-set key is detected before any plaintext is written.
    EXPECT_TRUE(plain.empty());
}

// A key type 4 file (sector mode 1), built here from the toolkit's sector cipher, decrypts.
TEST_F(NativeFile, ReadsKeyTypeFour) {
    Bytes file = Encrypt(Pattern(700, 4), document_);
    const uint8_t zeroIv[16] = {};
    const Bytes fileKey =
        OpenSslAes(EVP_aes_256_cbc(), keySetKey_, zeroIv, Bytes(file.begin() + 40, file.begin() + 72), true);
    Bytes data = Pattern(700, 4);
    // 1024 - 700 = 324 = 0x144 bytes of padding: 323 bytes 0x44, then 0x01.
    data.resize(1024);
    std::fill(data.begin() + 700, data.end() - 1, 324 & 0xFF);
    data.back() = 324 >> 8;
    TkSectorCipher* eme = nullptr;
    ASSERT_EQ(TkNewSectorCipher(SharedToolkitContext(), kTkSectorModeEme, &eme), kTkOk);
    uint8_t ivBase[16] = {};
    // The IV base is the nonce followed by zeros. Both sectors are encrypted in one call starting
    // at sector 0, then copied over the original sectors.
    std::copy(file.begin() + 32, file.begin() + 40, ivBase);
    ASSERT_EQ(TkSectorCipherInit(eme, ivBase, fileKey.data()), kTkOk);
    ASSERT_EQ(TkSectorEncrypt(SharedToolkitContext(), eme, data.data(), data.size(), data.data(), 0), kTkOk);
    TkFreeObject(&eme->header);
    std::copy(data.begin(), data.end(), file.begin() + 4096);
    file[10] = 4;  // mode word (4 << 16) + 3
    Bytes plain;
    ASSERT_EQ(Decrypt(file, plain), kTkOk);
    EXPECT_EQ(plain, Pattern(700, 4));
}

TEST_F(NativeFile, UnencryptedModePassesTheCheckButDoesNotDecrypt) {
    Bytes file = Encrypt(Pattern(100, 5), document_);
    // Mode word 0x0000FFFF: the header check accepts it, but decryption reports kTkUnavailable.
    file[8] = 0xFF;
    file[9] = 0xFF;
    file[10] = 0;
    EXPECT_EQ(CheckFile(file), kTkOk);
    Bytes plain;
    EXPECT_EQ(Decrypt(file, plain), kTkUnavailable);
}

TEST_F(NativeFile, DamagedFilesAreRefused) {
    const Bytes good = Encrypt(Pattern(3000, 6), document_);
    auto with = [&](size_t offset, uint8_t value) {
        Bytes damaged = good;
        damaged[offset] = value;
        return damaged;
    };
    struct Case {
        const char* what;
        Bytes file;
    };
    const Case cases[] = {
        {"a document byte changed", with(80, good[80] ^ 1)},
        {"wrong magic", with(0, 'G')},
        {"document length 0",
         [&] {
             Bytes b = good;
             std::fill(b.begin() + 16, b.begin() + 20, 0);
             return b;
         }()},
        {"header size not matching the document", with(13, 0x20)},
        {"huge document length",
         [&] {
             Bytes b = good;
             // Byte 19 raises the document length to at least 0x7F000000, and the header-size
             // field becomes 0x80000000.
             b[19] = 0x7F;
             b[12] = 0;
             b[13] = 0;
             b[14] = 0;
             b[15] = 0x80;
             return b;
         }()},
        {"bad mode word", with(8, 0x04)},
        {"shorter than its header", Bytes(good.begin(), good.begin() + 4000)},
        {"cut inside its first sector", Bytes(good.begin(), good.begin() + 4096 + 100)},
        {"cut after its first sector", Bytes(good.begin(), good.begin() + 4096 + 512)},
        {"header longer than the file",
         [&] {
             // An 8192-byte header cut down to 5000 bytes.
             Bytes b = Encrypt(Pattern(10, 1), Bytes(4025, 'x'));
             b.resize(5000);
             return b;
         }()},
    };
    for (const Case& c : cases) EXPECT_EQ(CheckFile(c.file), kTkBadData) << c.what;

    Bytes plain;
    Bytes lyingPadding = good;
    // Ciphertext block 30 of the last sector: garbles plaintext block 30 and flips a bit of block 31, both
    // padding.
    lyingPadding[4096 + 2560 + 490] ^= 0x40;
    EXPECT_EQ(Decrypt(lyingPadding, plain), kTkBadData);
    Bytes cut = good;
    // A good file is 4096 + 3000 + 512 = 7608 bytes with a 440-byte trailer; cutting one byte
    // leaves 439.
    cut.resize(good.size() - 1);  // the trailer no longer matches the size the padding gives
    EXPECT_EQ(Decrypt(cut, plain), kTkBadData);
}

}  // namespace
