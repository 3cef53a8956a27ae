/*
 * Tests IssueProgram, which copies a program file to a new file with a policy trailer appended.
 * SetUp writes 3000 filler bytes as the program and gives it mode 0751 so the copy's permissions
 * can be compared. first and second differ in minLength (12 and 20) and naming, so their trailers
 * are distinguishable. found receives what IssueProgram read from the source's own trailer.
 */
#include "policy/program_issue.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "policy/policy_record_writer.h"

namespace {

namespace fs = std::filesystem;

// Takes a by value so the caller's vector is left unchanged.
std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class ProgramIssueTest : public ::testing::Test {
  protected:
    void SetUp() override {
        WriteFileBytes(program, code);
        ASSERT_EQ(chmod(program.c_str(), 0751), 0);
        first.minLength = 12;
        second.minLength = 20;
        second.encryptedNaming = 2;
    }
    std::vector<uint8_t> Trailer(const PolicyRecord& record) {
        std::vector<uint8_t> trailer;
        EXPECT_EQ(EncodePolicyTrailer(record, trailer), kTkOk);
        return trailer;
    }

    TempDir temp;
    std::string program = temp / "carryvault";
    std::string issued = temp / "issued";
    std::vector<uint8_t> code = std::vector<uint8_t>(3000, 0x90);
    PolicyRecord first;
    PolicyRecord second;
    PolicyOutcome found{};
};

TEST_F(ProgramIssueTest, AppendsTheTrailerAndKeepsTheProgramsPermissions) {
    ASSERT_EQ(IssueProgram(program, first, issued, false, found), kTkOk);
    EXPECT_EQ(found, PolicyOutcome::kNoRecord);
    EXPECT_EQ(ReadFileBytes(issued), Concat(code, Trailer(first)));
    EXPECT_EQ(fs::status(issued).permissions(), static_cast<fs::perms>(0751));
    PolicyRecord read;
    ASSERT_EQ(ReadPolicyRecord(issued, read), PolicyOutcome::kApplied);
    EXPECT_EQ(read.minLength, 12);
}

TEST_F(ProgramIssueTest, AnIssuedProgramIsReplacedOnlyOnRequest) {
    ASSERT_EQ(IssueProgram(program, first, issued, false, found), kTkOk);
    const std::string again = temp / "again";
    // Without the replace flag, a source that already carries a policy is refused with
    // kTkDuplicateItem and nothing is written.
    EXPECT_EQ(IssueProgram(issued, second, again, false, found), kTkDuplicateItem);
    EXPECT_EQ(found, PolicyOutcome::kApplied);
    EXPECT_FALSE(fs::exists(again));

    // The old trailer is dropped, not stacked under the new one.
    ASSERT_EQ(IssueProgram(issued, second, again, true, found), kTkOk);
    EXPECT_EQ(ReadFileBytes(again), Concat(code, Trailer(second)));
    EXPECT_EQ(fs::status(again).permissions(), static_cast<fs::perms>(0751));

    // An existing copy is replaced only when the target allows it, and a program never by its own copy.
    const std::vector<uint8_t> issuedBytes = ReadFileBytes(issued);
    // again now exists, and a target without overwriting is refused, leaving its bytes those of
    // second.
    EXPECT_EQ(IssueProgram(program, second, again, false, found), kTkDuplicateItem);
    EXPECT_EQ(ReadFileBytes(again), Concat(code, Trailer(second)));
    ASSERT_EQ(IssueProgram(program, first, OutputTarget(again, true), false, found), kTkOk);
    EXPECT_EQ(ReadFileBytes(again), Concat(code, Trailer(first)));
    // When source and target are the same file, the issue is refused with kTkBadArgument even
    // though overwriting is allowed.
    EXPECT_EQ(IssueProgram(issued, second, OutputTarget(issued, true), true, found), kTkBadArgument);
    EXPECT_EQ(ReadFileBytes(issued), issuedBytes);
}

TEST_F(ProgramIssueTest, RefusesADamagedTrailerAndAMissingProgram) {
    // The magic with a length pointing before the start of the file: where the trailer begins is unknown.
    std::vector<uint8_t> damaged = code;
    // A length of 0xFFFF = 65535 before the magic, far beyond the 3015-byte file.
    const uint8_t tail[] = {0xFF, 0xFF, 0x00, 0x00, 'T', 'A', 'V', '_', 'V', 'L', 'K', '_', '1', '_', '0'};
    damaged.insert(damaged.end(), std::begin(tail), std::end(tail));
    WriteFileBytes(program, damaged);
    EXPECT_EQ(IssueProgram(program, first, issued, true, found), kTkBadData);
    EXPECT_EQ(found, PolicyOutcome::kMalformed);
    // A missing source gives kTkNoSuchFile and creates no output.
    EXPECT_EQ(IssueProgram(temp / "missing", first, issued, false, found), kTkNoSuchFile);
    EXPECT_FALSE(fs::exists(issued));
}

}  // namespace
