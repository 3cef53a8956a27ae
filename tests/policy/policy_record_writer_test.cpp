/*
 * Checks EncodePolicyRecord and EncodePolicyTrailer against the byte oracle in
 * policy_record_bytes.h. Decoding the typical record and encoding it again must give back the same
 * bytes, and the trailer must be those bytes followed by their length and the magic. A second test
 * encodes edge values, decodes them and encodes again, so any field the reader and writer disagree
 * on shows up as a byte difference.
 */
#include "policy/policy_record_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "policy/policy_trailer.h"
#include "policy_record_bytes.h"

namespace {

TEST(PolicyRecordWriter, WritesTheTypicalRecordByteForByte) {
    const std::vector<uint8_t> expected = TypicalRecord().bytes;
    PolicyRecord record;
    ASSERT_EQ(DecodePolicyRecord(expected.data(), expected.size(), record), kTkOk);
    std::vector<uint8_t> encoded;
    ASSERT_EQ(EncodePolicyRecord(record, encoded), kTkOk);
    // The 452 bytes are 1 + 4 + 30 + 4 + 52 for the certificate part, 1 + 44 + 108 + 108 for the
    // group key, then 20 + 64 + 16 for the numbers and the 30-unit set. Each string takes four
    // bytes of count plus two per unit.
    EXPECT_EQ(encoded.size(), 452u);
    EXPECT_EQ(encoded, expected);

    std::vector<uint8_t> trailer;
    ASSERT_EQ(EncodePolicyTrailer(record, trailer), kTkOk);
    // 467 = 452 record bytes + 4 length bytes + 11 magic bytes.
    ASSERT_EQ(trailer.size(), 467u);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), trailer.begin()));
    const uint8_t length[4] = {0xC4, 0x01, 0x00, 0x00};  // 452, little-endian
    EXPECT_EQ(std::memcmp(trailer.data() + 452, length, 4), 0);
    EXPECT_EQ(std::memcmp(trailer.data() + 456, "TAV_VLK_1_0", 11), 0);
}

TEST(PolicyRecordWriter, EveryFieldRoundTripsThroughTheReader) {
    PolicyRecord record;
    record.masterCertEnabled = true;
    record.masterCertDer = {0x30, 0x82, 0x00, 0xFF};
    record.masterCertName = u"CN=Master";
    record.masterCertSerial = u"0A1B";
    record.masterCertStore = u"Store";
    record.groupKeyEnabled = true;
    record.groupKeyData = u"AQID";
    record.groupKeyPublic = u"P\u00e9";  // a unit above 0xFF: both bytes written
    // An embedded zero unit must survive, since strings are stored by their count.
    record.groupKeyId = std::u16string(u"a\0b", 3);
    record.minDigits = -1;
    // Four distinct bytes, so a reversed byte order would decode to a different value.
    record.minLength = 0x01020304;
    record.minLowercase = 3;
    record.minSpecial = 4;
    record.minUppercase = 5;
    record.specialChars = u"\U0001F512";  // a surrogate pair: two units
    record.maxAttempts = INT32_MIN;
    record.reservedValue = INT32_MAX;
    record.protectionMethod = 2;
    record.encryptedNaming = 7;
    std::vector<uint8_t> encoded;
    ASSERT_EQ(EncodePolicyRecord(record, encoded), kTkOk);
    PolicyRecord decoded;
    ASSERT_EQ(DecodePolicyRecord(encoded.data(), encoded.size(), decoded), kTkOk);
    std::vector<uint8_t> again;
    ASSERT_EQ(EncodePolicyRecord(decoded, again), kTkOk);
    EXPECT_EQ(again, encoded);
    EXPECT_EQ(decoded.masterCertDer, record.masterCertDer);
    EXPECT_EQ(decoded.groupKeyPublic, record.groupKeyPublic);
    EXPECT_EQ(decoded.groupKeyId, record.groupKeyId);
    EXPECT_EQ(decoded.specialChars.size(), 2u);
    EXPECT_EQ(decoded.minLength, 0x01020304);
    EXPECT_EQ(decoded.maxAttempts, INT32_MIN);
    EXPECT_EQ(decoded.encryptedNaming, 7);
    // An empty record is 1 + 4 + 3 * 4 + 1 + 3 * 4 + 5 * 4 + 4 + 4 * 4 bytes.
    ASSERT_EQ(EncodePolicyRecord(PolicyRecord{}, encoded), kTkOk);
    EXPECT_EQ(encoded.size(), 70u);
}

}  // namespace
