/*
 * Tests the whole container: creating one for a plain file, adding password slots and encrypting
 * the payload to disk, then opening the header, trying a password and decrypting. The payload is
 * checked against OpenSSL AES-CBC, run chunk by chunk with ChunkIv. HandContainer builds
 * containers independently of the writer, so reading is tested on its own. The fixture keeps every
 * file in a TempDir, and the failure tests check that existing files stay as they were and that no
 * partial output remains. Some run in a child process with a user's rights or a file-size limit.
 */
#include "container/encrypted_container.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "container/payload_cipher.h"
#include "container_test_support.h"
#include "crypto/container_key.h"
#include "encoding/encodings.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Holds one reference to a new container.
struct ContainerRef {
    // Copying is deleted, so each reference taken here is released once, when the holder goes out
    // of scope.
    ContainerRef() { EXPECT_EQ(NewEncryptedContainer(&container), kTkOk); }
    ~ContainerRef() { ReleaseContainer(container); }
    ContainerRef(const ContainerRef&) = delete;
    ContainerRef& operator=(const ContainerRef&) = delete;
    EncryptedContainer& operator*() const { return *container; }
    EncryptedContainer* operator->() const { return container; }
    EncryptedContainer* container = nullptr;
};

Bytes RandomPlaintext(size_t length) {
    // Seeded by length, so equal lengths give equal bytes in every run.
    std::mt19937 random(static_cast<unsigned>(length));
    Bytes bytes(length);
    for (auto& b : bytes) b = static_cast<uint8_t>(random());
    return bytes;
}

// The payload as OpenSSL encrypts it: 512-byte chunks, each AES-CBC from its chunk IV, the last padded with
// zeros to whole blocks.
Bytes OpensslPayload(const uint8_t* key, size_t keyLength, Bytes plaintext) {
    // The last block is zero-padded: 1500 bytes become 1504.
    plaintext.resize((plaintext.size() + 15) / 16 * 16, 0);
    Bytes out(plaintext.size());
    for (size_t offset = 0; offset < plaintext.size(); offset += 512) {
        uint8_t iv[16];
        // Each 512-byte chunk restarts CBC from the IV for its index, so chunks encrypt
        // independently.
        ChunkIv(static_cast<uint32_t>(offset / 512), iv);
        std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(),
                                                                                EVP_CIPHER_CTX_free);
        // A 16-byte key selects AES-128 and any other length AES-256.
        EXPECT_EQ(EVP_EncryptInit_ex(context.get(), keyLength == 16 ? EVP_aes_128_cbc() : EVP_aes_256_cbc(),
                                     nullptr, key, iv),
                  1);
        // With padding off and whole blocks in, EncryptUpdate writes every byte, so no
        // EncryptFinal call is needed.
        EVP_CIPHER_CTX_set_padding(context.get(), 0);
        // The last chunk may be short: for 1504 bytes the third chunk is 1504 - 1024 = 480.
        const int length = static_cast<int>(std::min<size_t>(512, plaintext.size() - offset));
        int written = 0;
        EXPECT_EQ(EVP_EncryptUpdate(context.get(), out.data() + offset, &written, plaintext.data() + offset,
                                    length),
                  1);
    }
    return out;
}

class EncryptedContainerTest : public ::testing::Test {
  protected:
    // Encrypts plain.txt as it is into `destination` with the given passwords.
    TkStatus EncryptPlainFile(const std::vector<std::u16string>& passwords, const std::string& destination,
                              Bytes* key = nullptr) {
        ContainerRef container;
        TkStatus status = CreateContainer(*container, plainPath_);
        // Each step runs only while the previous ones succeeded, and the first failure is
        // returned.
        for (const auto& password : passwords) {
            if (status == kTkOk) status = AddPasswordSlot(*container, password);
        }
        // Copies the container's file key so the test can rebuild the payload with OpenSSL.
        if (key != nullptr) key->assign(container->fileKey, container->fileKey + container->fileKeyLength);
        return status == kTkOk ? EncryptPayload(*container, {destination, true}) : status;
    }

    // Writes `plaintext` to plain.txt and encrypts it.
    TkStatus Encrypt(const Bytes& plaintext, const std::vector<std::u16string>& passwords,
                     const std::string& destination, Bytes* key = nullptr) {
        WriteFileBytes(plainPath_, plaintext);
        return EncryptPlainFile(passwords, destination, key);
    }

    // Opens `path`, tries `password` with `selector` and decrypts into `destination`.
    TkStatus Decrypt(const std::string& path, std::u16string_view password, const std::string& destination,
                     uint32_t selector = 0) {
        ContainerRef container;
        TkStatus status = OpenContainerHeader(*container, path, false);
        // Selector 0 accepts the password in any slot; a slot bit tries that slot alone.
        if (status == kTkOk) status = TryPassword(*container, password, selector);
        if (status == kTkOk) status = DecryptPayload(*container, {destination, true});
        return status;
    }

    TempDir dir_;
    std::string plainPath_ = dir_ / "plain.txt";
    std::string containerPath_ = dir_ / "plain.txt.xml";
    std::string outputPath_ = dir_ / "out.txt";
};

TEST(ChunkIv, MatchesKnownValues) {
    uint8_t iv[16];
    ChunkIv(0, iv);
    EXPECT_EQ(HexBytes(iv, 16), "393000007E16DC53DF2704272C1C6556");
    ChunkIv(1, iv);
    EXPECT_EQ(HexBytes(iv, 16), "A67EC641E7B07E1694E481273D9B6B44");
}

TEST_F(EncryptedContainerTest, RoundTripsWithEverySlotAndTheExactLayout) {
    const std::vector<std::u16string> passwords = {u"first", u"second p\u00E4ss", u"third"};
    // Sizes sit on and beside the 16-byte block and 512-byte chunk boundaries, plus a payload of
    // many chunks.
    for (size_t size : {0, 1, 15, 16, 511, 512, 513, 3 * 1024 * 1024 + 5}) {
        for (size_t slots = 1; slots <= 3; ++slots) {
            SCOPED_TRACE(testing::Message() << size << " bytes, " << slots << " slots");
            const Bytes plaintext = RandomPlaintext(size);
            Bytes key;
            ASSERT_EQ(
                Encrypt(plaintext, {passwords.begin(), passwords.begin() + slots}, containerPath_, &key),
                kTkOk);
            const Bytes written = ReadFileBytes(containerPath_);
            ContainerRef container;
            ASSERT_EQ(OpenContainerHeader(*container, containerPath_, true), kTkOk);
            const size_t payloadOffset = container->header.payloadOffset;
            // 0 gives 0, 1 gives 15, 16 gives 0 and 513 gives 15.
            const size_t padCount = (16 - size % 16) % 16;
            EXPECT_EQ(container->header.padCount, padCount);
            // Slots fill from the lowest bit: three slots give 7.
            EXPECT_EQ(GetKeySlotMask(container->header), (1u << slots) - 1);
            // The file is the header region followed by the plaintext rounded up to whole blocks.
            ASSERT_EQ(written.size(), payloadOffset + size + padCount);
            EXPECT_EQ(Bytes(written.begin() + static_cast<long>(payloadOffset), written.end()),
                      OpensslPayload(key.data(), key.size(), plaintext));

            // A wrong password is kTkBadData and leaves the container holding no file key.
            EXPECT_EQ(TryPassword(*container, u"wrong", 0), kTkBadData);
            EXPECT_EQ(container->fileKeyLength, 0u);
            if (slots < 3) {
                // Bit 4 is the third password slot; when that slot is empty the call is
                // kTkNoSuchItem.
                EXPECT_EQ(TryPassword(*container, passwords[0], 4), kTkNoSuchItem);
            }
            for (size_t slot = 0; slot < slots; ++slot) {
                EXPECT_EQ(TryPassword(*container, passwords[slot], 1u << slot), kTkOk);
                EXPECT_EQ(TryPassword(*container, passwords[slot], 0), kTkOk);
            }
            // Removing the earlier output means the comparison reads this iteration's result.
            std::filesystem::remove(outputPath_);
            ASSERT_EQ(DecryptPayload(*container, {outputPath_, true}), kTkOk);
            EXPECT_EQ(ReadFileBytes(outputPath_), plaintext);
        }
    }
    // Only the three expected files remain, so no temporary file is left behind.
    EXPECT_EQ(dir_.Names(), (std::vector<std::string>{"out.txt", "plain.txt", "plain.txt.xml"}));
}

// A file name with characters XML cannot carry (U+0001, U+FFFE) still gives a container that opens; its
// header names the file alone, with U+FFFD for those characters, and none of its folders.
TEST_F(EncryptedContainerTest, NamesXmlCannotCarryAndFoldersStayOutOfTheHeader) {
    std::filesystem::create_directory(dir_ / "Salaries 2024");
    const std::string source = dir_ / "Salaries 2024/na\x01me\xEF\xBF\xBE.txt";
    const Bytes plaintext = RandomPlaintext(700);
    WriteFileBytes(source, plaintext);
    {
        ContainerRef container;
        ASSERT_EQ(CreateContainer(*container, source), kTkOk);
        ASSERT_EQ(AddPasswordSlot(*container, u"pw"), kTkOk);
        ASSERT_EQ(EncryptPayload(*container, containerPath_), kTkOk);
    }
    ASSERT_EQ(Decrypt(containerPath_, u"pw", outputPath_), kTkOk);
    EXPECT_EQ(ReadFileBytes(outputPath_), plaintext);
    const Bytes written = ReadFileBytes(containerPath_);
    std::string header;
    ASSERT_EQ(Utf16ToUtf8(reinterpret_cast<const char16_t*>(written.data()), header), kTkOk);
    EXPECT_NE(header.find("<filename>na\xEF\xBF\xBDme\xEF\xBF\xBD.txt</filename>"), std::string::npos)
        << header;
    // Neither the folder's name nor the temporary directory's path appears anywhere in the header.
    EXPECT_EQ(header.find("Salaries"), std::string::npos);
    EXPECT_EQ(header.find(dir_.path().string()), std::string::npos);
}

TEST_F(EncryptedContainerTest, AFourthPasswordSlotIsRefused) {
    ContainerRef container;
    WriteFileBytes(plainPath_, {1, 2, 3});
    ASSERT_EQ(CreateContainer(*container, plainPath_), kTkOk);
    for (auto password : {u"a", u"b", u"c"}) ASSERT_EQ(AddPasswordSlot(*container, password), kTkOk);
    EXPECT_EQ(AddPasswordSlot(*container, u"d"), kTkDuplicateItem);
    EXPECT_EQ(GetKeySlotMask(container->header), 7u);
}

TEST_F(EncryptedContainerTest, NothingIsWrittenWithoutASlotOrAKey) {
    ContainerRef container;
    EXPECT_EQ(AddPasswordSlot(*container, u"a"), kTkNotReady);
    EXPECT_EQ(EncryptPayload(*container, {containerPath_, true}), kTkNotReady);
    WriteFileBytes(plainPath_, {1, 2, 3});
    ASSERT_EQ(CreateContainer(*container, plainPath_), kTkOk);
    EXPECT_EQ(EncryptPayload(*container, {containerPath_, true}), kTkNotReady);
    // plain.txt holds 3 bytes, under 32, so it is refused as an argument before its content is
    // read.
    EXPECT_EQ(OpenContainerHeader(*container, plainPath_, false), kTkBadArgument);  // under 32 bytes
    EXPECT_EQ(DecryptPayload(*container, {outputPath_, true}), kTkNotReady);
    // None of the refused calls created a file.
    EXPECT_EQ(dir_.Names(), std::vector<std::string>{"plain.txt"});
}

// A container written by hand: the header body `body` with %WRAPPED% and %CHECK% replaced, then the payload.
Bytes HandContainer(std::string body, uint32_t digestMode, std::u16string_view password, const Bytes& key,
                    const Bytes& plaintext) {
    uint8_t check[32];
    // The check value is the key's digest in that mode, and the wrapped key comes from WrapFileKey
    // under the password; both go into the body in base64.
    EXPECT_EQ(ContainerDigest(digestMode, key.data(), key.size(), check, sizeof(check)), kTkOk);
    Bytes wrapped(key.size());
    EXPECT_EQ(WrapFileKey(digestMode, password, key.data(), key.size(), wrapped.data()), kTkOk);
    std::string wrappedText, checkText;
    EXPECT_EQ(Base64Encode(wrapped.data(), wrapped.size(), wrappedText), kTkOk);
    EXPECT_EQ(Base64Encode(check, sizeof(check), checkText), kTkOk);
    // 9 and 7 are the lengths of "%WRAPPED%" and "%CHECK%".
    body.replace(body.find("%WRAPPED%"), 9, wrappedText);
    body.replace(body.find("%CHECK%"), 7, checkText);
    // Size 0 makes the region end exactly at the payload offset, so the payload follows it
    // directly; the pad count matches the OpenSSL zero padding.
    Bytes file = HandHeader(body, static_cast<uint16_t>((16 - plaintext.size() % 16) % 16), true, 0);
    const Bytes payload = OpensslPayload(key.data(), key.size(), plaintext);
    file.insert(file.end(), payload.begin(), payload.end());
    return file;
}

TEST_F(EncryptedContainerTest, OpensHandWrittenContainers) {
    const Bytes key = RandomPlaintext(32);
    const Bytes plaintext = RandomPlaintext(1500);
    struct Case {
        const char* what;
        uint32_t digestMode;
        std::string body;
    };
    // The second case's empty first Password element leaves the key only in the second slot, which
    // selector 0 must find.
    const Case cases[] = {
        {"legacy digest, no SHAFunction", kContainerDigestSha1Split,
         "<CVTEncryptedDataFile version=\"x.x.x\"><WrappedKeys hash=\"%CHECK%\"><Password "
         "hashmethod=\"kdf2\">"
         "<wrappedkey>%WRAPPED%</wrappedkey></Password></WrappedKeys></CVTEncryptedDataFile>"},
        {"only the second password slot holds a key", kContainerDigestSha256,
         "<CVTEncryptedDataFile><WrappedKeys SHAFunction=\"hash2\" hash=\"%CHECK%\"><Password/>"
         "<Password><wrappedkey>%WRAPPED%</wrappedkey></Password></WrappedKeys></CVTEncryptedDataFile>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFileBytes(containerPath_, HandContainer(c.body, c.digestMode, u"secret", key, plaintext));
        std::filesystem::remove(outputPath_);
        EXPECT_EQ(Decrypt(containerPath_, u"wrong", outputPath_), kTkBadData);
        ASSERT_EQ(Decrypt(containerPath_, u"secret", outputPath_), kTkOk);
        EXPECT_EQ(ReadFileBytes(outputPath_), plaintext);
    }
}

// A new plaintext written under an existing container's protection opens with that container's password, its
// payload is the new plaintext under the same file key, its iv is fresh and its slots are those it had (the
// legacy digest and a header without an iv included). A key that is not the header's is refused.
TEST_F(EncryptedContainerTest, AdoptsTheProtectionOfAnExistingContainer) {
    const Bytes key = RandomPlaintext(32);
    const std::string bodies[] = {
        "<CVTEncryptedDataFile version=\"x.x.x\"><WrappedKeys hash=\"%CHECK%\"><Password "
        "hashmethod=\"kdf2\"><wrappedkey>%WRAPPED%</wrappedkey></Password></WrappedKeys></"
        "CVTEncryptedDataFile>",
        "<CVTEncryptedDataFile><WrappedKeys SHAFunction=\"hash2\" hash=\"%CHECK%\" "
        "iv=\"AAAAAAAAAAAAAAAAAAAAAA==\">"
        "<Password/><Password><wrappedkey>%WRAPPED%</wrappedkey></Password></WrappedKeys></"
        "CVTEncryptedDataFile>",
    };
    const uint32_t modes[] = {kContainerDigestSha1Split, kContainerDigestSha256};
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(bodies[i]);
        const Bytes existing = HandContainer(bodies[i], modes[i], u"secret", key, RandomPlaintext(700));
        // The bytes before the payload; HandPayloadOffset rebuilds the same layout, whose offset
        // does not depend on the pad count.
        const Bytes region(existing.begin(),
                           existing.begin() + static_cast<long>(HandPayloadOffset(bodies[i])));
        const Bytes plaintext = RandomPlaintext(1234);
        WriteFileBytes(plainPath_, plaintext);

        ContainerRef wrong;
        ASSERT_EQ(CreateContainer(*wrong, plainPath_), kTkOk);
        Bytes otherKey = key;
        otherKey[0] ^= 1;
        // One flipped bit makes the key disagree with the header's check value, giving kTkBadData,
        // and the container gains no slot.
        EXPECT_EQ(AdoptProtection(*wrong, region, otherKey.data(), otherKey.size()), kTkBadData);
        EXPECT_EQ(EncryptPayload(*wrong, {containerPath_, true}), kTkNotReady) << "nothing is written";

        ContainerRef container;
        ASSERT_EQ(CreateContainer(*container, plainPath_), kTkOk);
        // The iv made by CreateContainer is the one expected in the written header, not the
        // adopted region's.
        const Bytes freshIv = container->header.iv;
        ASSERT_EQ(AdoptProtection(*container, region, key.data(), key.size()), kTkOk);
        ASSERT_EQ(EncryptPayload(*container, {containerPath_, true}), kTkOk);

        ContainerRef written;
        ASSERT_EQ(OpenContainerHeader(*written, containerPath_, true), kTkOk);
        EXPECT_EQ(written->header.digestMode, modes[i]);
        EXPECT_EQ(written->header.iv, freshIv);
        ContainerHeader before;
        ASSERT_EQ(ParseHeader(before, region.data(), region.size()), kTkOk);
        EXPECT_EQ(GetKeySlotMask(written->header), GetKeySlotMask(before));
        // Status and bytes are compared for both password slots, so an empty slot must stay empty.
        for (const uint32_t slot : {kSlotPassword1, kSlotPassword2}) {
            Bytes had, has;
            EXPECT_EQ(GetWrappedKey(before, slot, had), GetWrappedKey(written->header, slot, has));
            EXPECT_EQ(has, had);
        }
        const Bytes file = ReadFileBytes(containerPath_);
        EXPECT_EQ(Bytes(file.begin() + written->header.payloadOffset, file.end()),
                  OpensslPayload(key.data(), key.size(), plaintext));
        std::filesystem::remove(outputPath_);
        ASSERT_EQ(Decrypt(containerPath_, u"secret", outputPath_), kTkOk);
        EXPECT_EQ(ReadFileBytes(outputPath_), plaintext);
    }
}

TEST_F(EncryptedContainerTest, RecognisesContainersByContentAndExtension) {
    ASSERT_EQ(Encrypt({1, 2, 3}, {u"pw"}, containerPath_), kTkOk);
    // Copies under names that test the extension: upper case, a short ".xm" and a bare ".xml".
    for (const char* name : {"a.xml", "A.XML", "a.xm", ".xml"}) {
        std::filesystem::copy_file(containerPath_, dir_ / name);
    }
    // With true the name must end in .xml, in any case; with false the content alone decides, as
    // "a.xm" and plain.txt show.
    EXPECT_TRUE(IsContainerFile(dir_ / "a.xml", true));
    EXPECT_TRUE(IsContainerFile(dir_ / "A.XML", true));
    EXPECT_FALSE(IsContainerFile(dir_ / "a.xm", true));
    EXPECT_TRUE(IsContainerFile(dir_ / "a.xm", false));
    EXPECT_FALSE(IsContainerFile(".xml", true));  // only the extension: refused without reading
    EXPECT_FALSE(IsContainerFile(plainPath_, false));
    EXPECT_FALSE(IsContainerFile(dir_ / "missing.xml", true));
}

TEST_F(EncryptedContainerTest, EncryptingOntoALongerContainerReplacesIt) {
    ASSERT_EQ(Encrypt(RandomPlaintext(5000), {u"old"}, containerPath_), kTkOk);
    const Bytes plaintext = RandomPlaintext(700);
    ASSERT_EQ(Encrypt(plaintext, {u"new"}, containerPath_), kTkOk);
    ContainerRef container;
    ASSERT_EQ(OpenContainerHeader(*container, containerPath_, false), kTkOk);
    // 700 % 16 = 12 gives a pad of 4, and the file ends there, without the older 5000-byte
    // payload.
    EXPECT_EQ(ReadFileBytes(containerPath_).size(), container->header.payloadOffset + 700u + 4u);
    ASSERT_EQ(Decrypt(containerPath_, u"new", outputPath_), kTkOk);
    EXPECT_EQ(ReadFileBytes(outputPath_), plaintext);
}

// Cuts at every region of a container: the header text, the padding, the pad count, the end of the header,
// the payload at a chunk boundary, inside a chunk on a block boundary and off one; and a changed last block.
// The plaintext (1500 bytes) leaves a pad of 4 zero bytes, so a cut or changed end no longer ends in them:
// only the whole container decrypts, and every other fails cleanly, leaving no output behind.
TEST_F(EncryptedContainerTest, CutOrChangedContainersFailCleanly) {
    const Bytes plaintext = RandomPlaintext(1500);
    ASSERT_EQ(Encrypt(plaintext, {u"pw"}, containerPath_), kTkOk);
    const Bytes whole = ReadFileBytes(containerPath_);
    ContainerRef probe;
    ASSERT_EQ(OpenContainerHeader(*probe, containerPath_, false), kTkOk);
    // 1500 % 16 = 12, so the pad is 16 - 12 = 4.
    ASSERT_EQ(probe->header.padCount, 4u);
    const size_t p = probe->header.payloadOffset;
    struct Case {
        size_t length;
        TkStatus status;
        size_t flip = SIZE_MAX;  // a byte changed
    };
    // Cuts under 32 bytes, or a payload that is not a whole number of blocks (7, or 1124 bytes),
    // are kTkBadArgument. Cuts at 200 and p - 20 fall in the header text or padding; p - 7 keeps
    // only the pad count's low byte. Block-aligned cuts at p + 512 and p + 1056 decrypt, but end
    // in random bytes rather than zero pad.
    const Case cases[] = {
        {0, kTkBadArgument},
        {31, kTkBadArgument},
        {200, kTkBadData},
        {p - 20, kTkBadData},
        {p - 7, kTkBadData},
        {p, kTkBadData},
        {p + 512, kTkBadData},
        {p + 1024 + 32, kTkBadData},
        {p + 1024 + 100, kTkBadArgument},
        {p + 7, kTkBadArgument},
        {whole.size(), kTkBadData, whole.size() - 1},
        {whole.size(), kTkBadData, whole.size() - 20},
        {whole.size(), kTkOk},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "cut at " << c.length << ", changed at " << c.flip);
        const std::string cut = dir_ / "cut.xml";
        Bytes bytes(whole.begin(), whole.begin() + static_cast<long>(c.length));
        if (c.flip != SIZE_MAX) bytes[c.flip] ^= 0x01;
        WriteFileBytes(cut, bytes);
        std::filesystem::remove(outputPath_);
        EXPECT_EQ(Decrypt(cut, u"pw", outputPath_), c.status);
        // A failed decryption leaves no output at the destination.
        if (c.status != kTkOk) {
            EXPECT_FALSE(std::filesystem::exists(outputPath_));
        } else {
            EXPECT_EQ(ReadFileBytes(outputPath_), plaintext);
        }
        // Decryption never changes the source container.
        EXPECT_EQ(ReadFileBytes(containerPath_), whole);
    }
    // cut.xml remains from the loop and out.txt from the final, successful case.
    EXPECT_EQ(dir_.Names(), (std::vector<std::string>{"cut.xml", "out.txt", "plain.txt", "plain.txt.xml"}));
}

// A payload cut off a block boundary fails with kTkBadArgument after the whole chunks; the existing file at
// the destination is kept as it was and no partial output remains.
TEST_F(EncryptedContainerTest, AFailedDecryptionKeepsTheExistingDestination) {
    ASSERT_EQ(Encrypt(RandomPlaintext(1500), {u"pw"}, containerPath_), kTkOk);
    const Bytes whole = ReadFileBytes(containerPath_);
    // Dropping 5 bytes leaves a payload of 1499, not a block multiple.
    WriteFileBytes(containerPath_, Bytes(whole.begin(), whole.end() - 5));
    WriteFileBytes(outputPath_, {9, 9, 9});
    EXPECT_EQ(Decrypt(containerPath_, u"pw", outputPath_), kTkBadArgument);
    EXPECT_EQ(ReadFileBytes(outputPath_), (Bytes{9, 9, 9}));
    EXPECT_EQ(dir_.Names(), (std::vector<std::string>{"out.txt", "plain.txt", "plain.txt.xml"}));
}

TEST_F(EncryptedContainerTest, ReadOnlyDestinationsAreRefusedAndKept) {
    ASSERT_EQ(Encrypt(RandomPlaintext(100), {u"pw"}, containerPath_), kTkOk);
    const Bytes old = ReadFileBytes(containerPath_);
    // A read-only container refuses the new encryption with kTkModeDenied and keeps its old bytes.
    ASSERT_EQ(chmod(containerPath_.c_str(), 0444), 0);
    EXPECT_EQ(Encrypt(RandomPlaintext(200), {u"pw"}, containerPath_), kTkModeDenied);
    EXPECT_EQ(ReadFileBytes(containerPath_), old);

    // A folder without write permission, as an ordinary user (a child process drops root's rights).
    const std::string folder = dir_ / "locked";
    ASSERT_EQ(mkdir(folder.c_str(), 0555), 0);
    // The directory and the plain file are opened up so the child, without root's rights, can
    // reach and read them; only the locked folder stops it.
    ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
    ASSERT_EQ(chmod(plainPath_.c_str(), 0644), 0);
    const int result = RunInChild([&] {
        if (!DropPrivileges()) return 2;
        return EncryptPlainFile({u"pw"}, folder + "/c.xml") == kTkModeDenied ? 0 : 1;
    });
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(std::filesystem::is_empty(folder));
}

// A full device (a file-size limit of 1 MiB in a child process) while encrypting 3 MiB onto an existing
// container and while decrypting it: kTkDiskFull, the old files kept, nothing else left.
TEST_F(EncryptedContainerTest, AFullDeviceLeavesEverythingAsItWas) {
    const Bytes plaintext = RandomPlaintext(3 * 1024 * 1024);
    ASSERT_EQ(Encrypt(plaintext, {u"pw"}, containerPath_), kTkOk);
    const Bytes old = ReadFileBytes(containerPath_);
    WriteFileBytes(outputPath_, {1});
    const int result = RunInChild([&] {
        // The 3 MiB payload cannot fit under the 1 MiB limit; the exit codes 2, 3 and 5 tell which
        // step went wrong.
        if (!LimitFileSize(1024 * 1024)) return 2;
        if (EncryptPlainFile({u"pw"}, containerPath_) != kTkDiskFull) return 3;
        return Decrypt(containerPath_, u"pw", outputPath_) == kTkDiskFull ? 0 : 5;
    });
    EXPECT_EQ(result, 0);
    // The parent checks that both the container and the earlier output file keep their contents.
    EXPECT_EQ(ReadFileBytes(containerPath_), old);
    EXPECT_EQ(ReadFileBytes(outputPath_), Bytes{1});
    EXPECT_EQ(ReadFileBytes(plainPath_), plaintext);
    EXPECT_EQ(dir_.Names(), (std::vector<std::string>{"out.txt", "plain.txt", "plain.txt.xml"}));
}

}  // namespace
