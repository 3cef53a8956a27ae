/*
 * Tests LoadPolicy and ReadPolicyRecord on program files built in a temporary folder: filler code,
 * then a record written by the byte oracle, its four-byte length and a magic. The fixture hands
 * LoadPolicy one store location, Policy and PasswordAttempts, and each test checks what the load
 * left in them, including the certificate folders under stores.root. The malformed, missing-record
 * and unreadable cases must leave the defaults that ExpectDefaults lists. The file ends with
 * direct checks of the Deserializer's bounds.
 */
#include "policy/policy_trailer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "common/test_certificate.h"
#include "policy/deserializer.h"
#include "policy_record_bytes.h"

namespace {

namespace fs = std::filesystem;

class PolicyTrailerTest : public ::testing::Test {
  protected:
    // A program file: some code, then the record, its length and the magic.
    fs::path WriteProgram(const std::vector<uint8_t>& record, uint32_t length, bool magic = true) {
        const fs::path path = temp.path() / "carryvault";
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << std::string(1000, '\x90');
        out.write(reinterpret_cast<const char*>(record.data()), static_cast<std::streamsize>(record.size()));
        RecordWriter tail;
        tail.U32(length);
        out.write(reinterpret_cast<const char*>(tail.bytes.data()), 4);
        out << (magic ? "TAV_VLK_1_0" : "TAV_VLK_1_1");
        return path;
    }
    fs::path WriteProgram(const std::vector<uint8_t>& record) {
        return WriteProgram(record, static_cast<uint32_t>(record.size()));
    }
    // Passes the expected status to LoadPolicy and returns the outcome it reports through its
    // pointer argument. The outcome starts value-initialised.
    PolicyOutcome Load(const fs::path& program, TkStatus expected = kTkOk) {
        PolicyOutcome outcome{};
        EXPECT_EQ(LoadPolicy(program, stores, policy, attempts, &outcome), expected);
        return outcome;
    }
    // The state an unissued copy runs with: minimum length 8 and no class minimums, protection
    // method 3, three remaining attempts, and an empty rule set and shutdown store.
    void ExpectDefaults() const {
        const Policy defaults;
        EXPECT_EQ(policy.minLength, 8);
        EXPECT_EQ(policy.minDigits + policy.minLowercase + policy.minSpecial + policy.minUppercase, 0);
        EXPECT_EQ(policy.maxAttempts, 0);
        EXPECT_EQ(policy.protectionMethod, 3);
        EXPECT_EQ(policy.encryptedNaming, 0);
        EXPECT_EQ(policy.specialChars, kSpecials30);
        EXPECT_TRUE(policy.ruleSpecialChars.empty());
        EXPECT_FALSE(policy.groupKeyEnabled);
        EXPECT_TRUE(policy.groupKeyId.empty());
        EXPECT_TRUE(policy.shutdownCertStore.empty());
        EXPECT_EQ(attempts.RemainingAttempts(), 3);
    }

    TempDir temp;
    // Certificate stores are created below this folder, so its existence shows whether anything
    // was installed.
    CertStoreLocation stores{temp.path() / "stores"};
    Policy policy;
    PasswordAttempts attempts;
};

TEST_F(PolicyTrailerTest, DefaultSpecialCharactersAreTheThirtyListed) {
    const char16_t expected[] = {0x21, 0x40, 0x23, 0x24, 0x25, 0x26, 0x2A, 0x2B, 0x3F, 0x3C,
                                 0x3E, 0x5E, 0x28, 0x29, 0x2D, 0x5F, 0x3D, 0x7B, 0x7D, 0x5B,
                                 0x5D, 0x7C, 0x5C, 0x3B, 0x3A, 0x27, 0x22, 0x2F, 0x2C, 0x2E};
    // A literal unit table, independent of kSpecials30, pins the default set to exactly thirty
    // units.
    EXPECT_EQ(Policy{}.specialChars, std::u16string(expected, 30));
}

TEST_F(PolicyTrailerTest, AppliesTheTypicalRecord) {
    const auto record = TypicalRecord().bytes;
    ASSERT_EQ(record.size(), 452u);
    const fs::path program = WriteProgram(record);
    // 1000 filler bytes plus the 467-byte trailer (452 record, 4 length, 11 magic).
    ASSERT_EQ(fs::file_size(program), 1000u + 467u);
    EXPECT_EQ(Load(program), PolicyOutcome::kApplied);
    EXPECT_EQ(policy.minDigits, 1);
    EXPECT_EQ(policy.minLength, 14);
    EXPECT_EQ(policy.minLowercase, 1);
    EXPECT_EQ(policy.minSpecial, 0);
    EXPECT_EQ(policy.minUppercase, 1);
    EXPECT_EQ(policy.specialChars, kSpecials30);
    // The record's set fills both specialChars and ruleSpecialChars, whereas the defaults leave
    // ruleSpecialChars empty.
    EXPECT_EQ(policy.ruleSpecialChars, kSpecials30);
    EXPECT_EQ(policy.maxAttempts, 5);
    EXPECT_EQ(attempts.RemainingAttempts(), 4);
    EXPECT_EQ(policy.reservedValue, 1);
    EXPECT_EQ(policy.protectionMethod, 1);
    EXPECT_EQ(policy.encryptedNaming, 1);
    EXPECT_TRUE(policy.groupKeyEnabled);
    EXPECT_EQ(policy.groupKeyData, kGroupData);
    EXPECT_EQ(policy.groupKeyPublic, kGroupPublic);
    EXPECT_EQ(policy.groupKeyId, kGroupId);
    // The certificate is not enabled: its fields are not copied and nothing is installed, yet the store named
    // in the record is the one removed at shutdown.
    EXPECT_FALSE(policy.masterCertEnabled);
    EXPECT_TRUE(policy.masterCertName.empty());
    EXPECT_TRUE(policy.masterCertStore.empty());
    EXPECT_EQ(policy.shutdownCertStore, u"Tollan Removable Storage");
    EXPECT_FALSE(fs::exists(stores.root));
}

TEST_F(PolicyTrailerTest, TrailingBytesAfterTheLastFieldAreIgnored) {
    auto record = TypicalRecord().bytes;
    // Five extra bytes follow encryptedNaming and the length covers them. The load still succeeds,
    // so the reader stops after the last field without requiring the record to end exactly there.
    record.insert(record.end(), {0xDE, 0xAD, 0xBE, 0xEF, 0x01});
    EXPECT_EQ(Load(WriteProgram(record)), PolicyOutcome::kApplied);
    EXPECT_EQ(policy.encryptedNaming, 1);
    EXPECT_EQ(attempts.RemainingAttempts(), 4);
}

TEST_F(PolicyTrailerTest, MalformedOrMissingRecordsLeaveEveryDefault) {
    const auto typical = TypicalRecord().bytes;
    // Ends inside field 16 (maxAttempts): two of its four bytes present.
    const size_t field16 = typical.size() - 16;
    const std::vector<uint8_t> cut(typical.begin(), typical.begin() + static_cast<long>(field16 + 2));
    EXPECT_EQ(Load(WriteProgram(cut)), PolicyOutcome::kMalformed);
    ExpectDefaults();

    // Same record and length, but the magic differs, so the file is treated as having no record
    // rather than a damaged one.
    EXPECT_EQ(Load(WriteProgram(typical, static_cast<uint32_t>(typical.size()), false)),
              PolicyOutcome::kNoRecord);
    ExpectDefaults();

    // A length pointing before the start of the file, and the largest length.
    EXPECT_EQ(Load(WriteProgram(typical, 1000 + 452 + 1)), PolicyOutcome::kMalformed);
    EXPECT_EQ(Load(WriteProgram(typical, 0xFFFFFFFF)), PolicyOutcome::kMalformed);
    ExpectDefaults();

    // A wide string whose count asks for more than the record holds.
    RecordWriter huge;
    // After the empty certificate bytes comes the certificate name. Its count asks for about two
    // billion units while no bytes follow.
    huge.Bool(false).Bytes({}).U32(0x7FFFFFFF);
    EXPECT_EQ(Load(WriteProgram(huge.bytes)), PolicyOutcome::kMalformed);
    ExpectDefaults();

    // Files too short for a trailer.
    const fs::path tiny = temp.path() / "tiny";
    // Eleven bytes that are exactly the magic have no room for the length before it and count as
    // damaged. The three-byte file cannot hold the magic and has no record.
    std::ofstream(tiny) << "TAV_VLK_1_0";
    EXPECT_EQ(Load(tiny), PolicyOutcome::kMalformed);
    std::ofstream(tiny, std::ios::trunc) << "TAV";
    EXPECT_EQ(Load(tiny), PolicyOutcome::kNoRecord);
    ExpectDefaults();
}

// A file that cannot be opened or read is not one without a policy: the caller learns so, and why.
TEST_F(PolicyTrailerTest, AFileThatCannotBeReadIsToldApartWithItsCause) {
    fs::create_directory(temp.path() / "folder");  // opens, but every read fails
    const struct {
        fs::path program;
        int cause;
    } cases[] = {{temp.path() / "missing", ENOENT}, {temp.path() / "folder", EISDIR}};
    for (const auto& c : cases) {
        // errno is cleared so the check below sees the cause set by this load, not one left by an
        // earlier call.
        errno = 0;
        EXPECT_EQ(Load(c.program), PolicyOutcome::kUnreadable) << c.program;
        EXPECT_EQ(errno, c.cause) << c.program;
        PolicyRecord record;
        // ReadPolicyRecord reports the same unreadable outcome for both paths.
        EXPECT_EQ(ReadPolicyRecord(c.program, record), PolicyOutcome::kUnreadable) << c.program;
    }
    ExpectDefaults();
}

TEST_F(PolicyTrailerTest, GroupKeyStringsAreNotCopiedWhenDisabled) {
    RecordWriter w;
    w.Bool(false).Bytes({}).Wide(u"").Wide(u"").Wide(u"");
    w.Bool(false).Wide(kGroupData).Wide(kGroupPublic).Wide(kGroupId);
    // All minimums 0, the set "!", maxAttempts 0, reserved 0, protection method 0 and naming 2.
    w.Int(0).Int(0).Int(0).Int(0).Int(0).Wide(u"!").Int(0).Int(0).Int(0).Int(2);
    EXPECT_EQ(Load(WriteProgram(w.bytes)), PolicyOutcome::kApplied);
    EXPECT_FALSE(policy.groupKeyEnabled);
    EXPECT_TRUE(policy.groupKeyData.empty());
    EXPECT_TRUE(policy.groupKeyPublic.empty());
    EXPECT_TRUE(policy.groupKeyId.empty());
    EXPECT_EQ(policy.encryptedNaming, 2);
    EXPECT_EQ(policy.minLength, 0);
    // maxAttempts 0: unlimited, and the record's protection method 0 replaces the unissued copy's 3.
    EXPECT_EQ(attempts.RemainingAttempts(), -1);
    EXPECT_EQ(policy.protectionMethod, 0);
    // With minSpecial 0, the record's one-unit set still becomes the rule set.
    EXPECT_EQ(policy.ruleSpecialChars, u"!");
}

// A record with the certificate enabled and the given DER bytes, minimum length 8, an empty set,
// protection method 3 and no group key. maxAttempts defaults to 3.
RecordWriter MasterRecord(const std::vector<uint8_t>& der, int32_t maxAttempts = 3) {
    RecordWriter w;
    w.Bool(true).Bytes(der).Wide(u"CN=Master").Wide(u"3412").Wide(u"Tollan Removable Storage");
    w.Bool(false).Wide(u"").Wide(u"").Wide(u"");
    w.Int(0).Int(8).Int(0).Int(0).Int(0).Wide(u"").Int(maxAttempts).Int(0).Int(3).Int(0);
    return w;
}

TEST_F(PolicyTrailerTest, InstallsTheMasterCertificate) {
    const auto der = MakeTestCertificateDer(0x1234);
    EXPECT_EQ(Load(WriteProgram(MasterRecord(der).bytes)), PolicyOutcome::kApplied);
    EXPECT_TRUE(policy.masterCertEnabled);
    EXPECT_EQ(policy.masterCertName, u"CN=Master");
    EXPECT_EQ(policy.masterCertSerial, u"3412");
    EXPECT_EQ(policy.masterCertStore, u"Tollan Removable Storage");
    const fs::path store = stores.root / "Tollan Removable Storage";
    ASSERT_TRUE(fs::is_directory(store));
    // Exactly one file is written to the named store, holding the certificate in PEM form whose
    // DER matches the record's bytes.
    ASSERT_EQ(std::distance(fs::directory_iterator(store), fs::directory_iterator()), 1);
    EXPECT_EQ(ReadPemCertificateDer(fs::directory_iterator(store)->path()), der);
}

TEST_F(PolicyTrailerTest, AnUndecodableMasterCertificateEndsStartUp) {
    // The truncated DER makes LoadPolicy return kTkBadData while still reporting the record as
    // applied, and no store folder is created.
    EXPECT_EQ(Load(WriteProgram(MasterRecord({0x30, 0x82, 0x01}).bytes), kTkBadData),
              PolicyOutcome::kApplied);
    EXPECT_FALSE(fs::exists(stores.root / "Tollan Removable Storage"));
}

TEST_F(PolicyTrailerTest, LowestMaxAttemptsDoesNotOverflow) {
    const auto der = MakeTestCertificateDer(1);
    // INT32_MIN allowed attempts must not wrap around to a large positive remaining count.
    EXPECT_EQ(Load(WriteProgram(MasterRecord(der, INT32_MIN).bytes)), PolicyOutcome::kApplied);
    EXPECT_LT(attempts.RemainingAttempts(), 0);
}

TEST(Deserializer, ChecksWhatRemainsBeforeEachRead) {
    // Read in order as a nonzero bool, a little-endian int32, a wide string of count 2 holding 'h'
    // and 'i', then two single bytes, 1 and 0.
    const uint8_t data[] = {0x02, 0x01, 0x00, 0x00, 0x80, 0x02, 0x00, 0x00, 0x00, 'h', 0, 'i', 0, 0x01, 0x00};
    Deserializer reader(data, sizeof(data));
    EXPECT_TRUE(reader.ReadBool());  // any nonzero byte
    EXPECT_EQ(reader.ReadInt32(), static_cast<int32_t>(0x80000001));
    EXPECT_EQ(reader.ReadWideString(), u"hi");
    // 1 + 4 + 4 + 2 * 2 = 13 bytes consumed, leaving two.
    EXPECT_EQ(reader.Position(), 13u);
    try {
        (void)reader.ReadInt32();  // two bytes left
        FAIL();
    } catch (const DeserializerError& error) {
        EXPECT_STREQ(error.what(), "More data requested than available in Deserializer::Read");
    }
    // A refused read throws without moving the position, so the two bytes stay readable as bools.
    EXPECT_EQ(reader.Position(), 13u);
    EXPECT_EQ(reader.ReadBool(), true);
    EXPECT_FALSE(reader.ReadBool());
    EXPECT_THROW((void)reader.ReadBool(), DeserializerError);
    // A null buffer claiming five bytes still makes ReadBytes throw.
    Deserializer empty(nullptr, 5);
    EXPECT_THROW((void)empty.ReadBytes(), DeserializerError);
}

}  // namespace
