// cvault as a user runs it: a real process, real files, its output and exit status.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "common/temp_dir.h"

namespace {

struct CvaultRun {
    int status = -1;
    std::string output;  // standard output and standard error together
};

// Runs cvault with `arguments` (already quoted for the shell) in `folder`, standard input from `input`.
CvaultRun Cvault(const TempDir& folder, const std::string& arguments, const std::string& input = "") {
    const std::string inputPath = folder / ".stdin";
    WriteFileBytes(inputPath, {input.begin(), input.end()});
    const std::string command =
        "cd '" + folder.path().string() + "' && '" CV_CVAULT "' " + arguments + " <'" + inputPath + "' 2>&1";
    CvaultRun run;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof(buffer), pipe)) != 0;) run.output.append(buffer, n);
    const int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::filesystem::remove(inputPath);
    return run;
}

std::vector<uint8_t> Sample(size_t length) {
    std::vector<uint8_t> bytes(length);
    for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(i * 31 + i / 7);
    return bytes;
}

TEST(Cvault, EncryptsInspectsAndDecryptsAFile) {
    TempDir dir;
    const auto plaintext = Sample(5 * 1024 * 1024 + 3);
    WriteFileBytes(dir / "report.pdf", plaintext);
    WriteFileBytes(dir / "pw", {'s', 'e', 'c', 'r', 'e', 't', 's', 'a', 'u', 'c', 'e', '\n'});

    CvaultRun run = Cvault(dir, "encrypt --format container --password-file pw report.pdf");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_FALSE(std::filesystem::exists(dir / "report.pdf"));  // wiped once the container was written

    run = Cvault(dir, "info report.pdf.xml pw");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output, "report.pdf.xml: container (slots: password)\npw: plain\n");

    run = Cvault(dir, "decrypt --password-file - -o out report.pdf.xml", "secretsauce\n");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(ReadFileBytes(dir / "out/report.pdf"), plaintext);
}

TEST(Cvault, WrongPasswordsMissingFilesAndBadUsageHaveTheirStatuses) {
    TempDir dir;
    WriteFileBytes(dir / "a.txt", Sample(100));
    ASSERT_EQ(
        Cvault(dir, "encrypt --format container --keep --password-file - a.txt", "right password\n").status,
        0);
    EXPECT_EQ(ReadFileBytes(dir / "a.txt"), Sample(100));  // kept

    CvaultRun run = Cvault(dir, "decrypt --password-file - --in-place a.txt.xml", "wrong\n");
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.output, "cvault: a.txt.xml: wrong password\n");
    EXPECT_TRUE(std::filesystem::exists(dir / "a.txt.xml"));

    run = Cvault(dir, "info missing.xml");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, "cvault: missing.xml: no such file\n");

    EXPECT_EQ(Cvault(dir, "decrypt a.txt.xml").status, 2);  // neither -o nor --in-place
    EXPECT_EQ(Cvault(dir, "frobnicate").status, 2);
    EXPECT_EQ(Cvault(dir, "encrypt --format container --password-file - a.txt", "").status,
              3);  // no password
    // A new password must meet the policy's rules (an unissued copy asks for 8 characters at least).
    run = Cvault(dir, "encrypt --format container --password-file - a.txt", "short\n");
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.output.rfind("cvault: the password does not meet the policy's rules:\n", 0), 0u)
        << run.output;
    EXPECT_NE(run.output.find("Minimum password length required 8"), std::string::npos) << run.output;

    run = Cvault(dir, "decrypt --password-file - --in-place a.txt.xml", "right password\n");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_FALSE(std::filesystem::exists(dir / "a.txt.xml"));
    EXPECT_EQ(ReadFileBytes(dir / "a.txt"), Sample(100));
}

// A copy without a policy record writes native files: converted in place, keeping their names.
TEST(Cvault, NativeFilesByDefaultInPlaceAndThroughFolders) {
    TempDir dir;
    std::filesystem::create_directories(dir.path() / "docs/sub");
    const auto first = Sample(70000), second = Sample(1);
    WriteFileBytes(dir / "docs/a.bin", first);
    WriteFileBytes(dir / "docs/sub/b.bin", second);

    CvaultRun run = Cvault(dir, "encrypt --password-file - docs", "Correct horse 1\n");
    ASSERT_EQ(run.status, 0) << run.output;
    run = Cvault(dir, "info docs/a.bin docs/sub/b.bin");
    EXPECT_EQ(run.output,
              "docs/a.bin: native (records: password)\ndocs/sub/b.bin: native (records: password)\n");

    // One command, one key set: the same records (so the same key-set key) and a file key of each file's own.
    const auto headerA = ReadFileBytes(dir / "docs/a.bin"), headerB = ReadFileBytes(dir / "docs/sub/b.bin");
    ASSERT_GE(headerB.size(), 4096u);
    const size_t documentLength = headerA[16] | (headerA[17] << 8);
    EXPECT_TRUE(std::equal(headerA.begin() + 72, headerA.begin() + 72 + static_cast<long>(documentLength),
                           headerB.begin() + 72));
    EXPECT_FALSE(std::equal(headerA.begin() + 40, headerA.begin() + 72, headerB.begin() + 40));

    run = Cvault(dir, "encrypt --password-file - docs/a.bin", "Correct horse 1\n");
    EXPECT_EQ(run.output, "cvault: docs/a.bin: already encrypted; left as it is\n");

    run = Cvault(dir, "decrypt --password-file - --in-place docs/a.bin", "wrong\n");
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.output, "cvault: docs/a.bin: wrong password\n");

    run = Cvault(dir, "decrypt --password-file - -o out docs", "Correct horse 1\n");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(ReadFileBytes(dir / "out/docs/a.bin"), first);
    EXPECT_EQ(ReadFileBytes(dir / "out/docs/sub/b.bin"), second);

    run = Cvault(dir, "decrypt --password-file - --in-place docs", "Correct horse 1\n");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(ReadFileBytes(dir / "docs/a.bin"), first);
    EXPECT_EQ(ReadFileBytes(dir / "docs/sub/b.bin"), second);
    EXPECT_EQ(Cvault(dir, "info docs/a.bin").output, "docs/a.bin: plain\n");
}

}  // namespace
