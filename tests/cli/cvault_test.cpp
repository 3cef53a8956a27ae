// cvault as a user runs it: a real process, real files, its output and exit status.

#include <gtest/gtest.h>
#include <sys/wait.h>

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
    WriteFileBytes(dir / "pw", {'s', 'e', 'c', 'r', 'e', 't', '\n'});

    CvaultRun run = Cvault(dir, "encrypt --format container --password-file pw report.pdf");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_FALSE(std::filesystem::exists(dir / "report.pdf"));  // wiped once the container was written

    run = Cvault(dir, "info report.pdf.xml pw");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output, "report.pdf.xml: container (slots: password)\npw: plain\n");

    run = Cvault(dir, "decrypt --password-file - -o out report.pdf.xml", "secret\n");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(ReadFileBytes(dir / "out/report.pdf"), plaintext);
}

TEST(Cvault, WrongPasswordsMissingFilesAndBadUsageHaveTheirStatuses) {
    TempDir dir;
    WriteFileBytes(dir / "a.txt", Sample(100));
    ASSERT_EQ(Cvault(dir, "encrypt --keep --password-file - a.txt", "right\n").status, 0);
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
    EXPECT_EQ(Cvault(dir, "encrypt --password-file - a.txt", "").status, 3);  // no password

    run = Cvault(dir, "decrypt --password-file - --in-place a.txt.xml", "right\n");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_FALSE(std::filesystem::exists(dir / "a.txt.xml"));
    EXPECT_EQ(ReadFileBytes(dir / "a.txt"), Sample(100));
}

}  // namespace
