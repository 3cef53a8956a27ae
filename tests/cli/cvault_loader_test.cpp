// cvault started through the system's dynamic loader, as from a stick whose filesystem shows no execute bit:
// the loader is then the process's executable, yet the policy in force is the one appended to cvault's file.

#include <elf.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "common/program_run.h"
#include "common/temp_dir.h"
#include "policy/program_issue.h"

namespace {

namespace fs = std::filesystem;

// The program interpreter named by the ELF file `program` (its PT_INTERP segment); empty when it has none.
std::string Interpreter(const std::string& program) {
    std::ifstream in(program, std::ios::binary);
    Elf64_Ehdr header{};
    if (!in.read(reinterpret_cast<char*>(&header), sizeof header) ||
        std::string_view(reinterpret_cast<const char*>(header.e_ident), SELFMAG) != ELFMAG ||
        header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_phentsize != sizeof(Elf64_Phdr)) {
        return {};
    }
    for (unsigned i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr segment{};
        in.seekg(static_cast<std::streamoff>(header.e_phoff + i * sizeof segment));
        if (!in.read(reinterpret_cast<char*>(&segment), sizeof segment)) return {};
        if (segment.p_type != PT_INTERP || segment.p_filesz == 0 || segment.p_filesz > 4096) continue;
        std::string path(segment.p_filesz, '\0');
        in.seekg(static_cast<std::streamoff>(segment.p_offset));
        if (!in.read(path.data(), static_cast<std::streamsize>(path.size()))) return {};
        return path.substr(0, path.find('\0'));
    }
    return {};
}

TEST(CvaultThroughTheLoader, AnIssuedCopyAppliesItsOwnPolicy) {
    const std::string loader = Interpreter(CV_CVAULT);
    ASSERT_FALSE(loader.empty()) << CV_CVAULT << " names no program interpreter";
    TempDir dir;
    PolicyRecord record;
    record.minLength = 12;
    record.protectionMethod = kProtectPasswordOnly;
    PolicyOutcome found = PolicyOutcome::kNoRecord;
    ASSERT_EQ(IssueProgram(CV_CVAULT, record, dir / "issued", false, found), kTkOk);
    const std::vector<uint8_t> plain = {'p', 'l', 'a', 'i', 'n'};
    WriteFileBytes(dir / "a.txt", plain);
    const std::string encrypt = "encrypt --password-file - a.txt";
    const std::string nineCharacters = "nine char\n";

    const ProgramRun direct = RunProgram(dir, dir / "issued", encrypt, nineCharacters);
    EXPECT_EQ(direct.status, 3) << direct.output;
    EXPECT_NE(direct.output.find("Minimum password length required 12"), std::string::npos) << direct.output;

    // As a FAT stick may show it: no execute bit, so only the loader can start it.
    fs::permissions(dir / "issued", fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::remove);
    const ProgramRun loaded =
        RunProgram(dir, loader, "'" + (dir / "issued") + "' " + encrypt, nineCharacters);
    EXPECT_EQ(loaded.status, direct.status) << loaded.output;
    EXPECT_EQ(loaded.output, direct.output);
    EXPECT_EQ(ReadFileBytes(dir / "a.txt"), plain);
}

// In a drive folder whose name holds a line break, or the four characters "\012" as the kernel's map of the
// process writes one, the copy still finds its own file: it keeps its policy and refuses another copy's.
TEST(CvaultThroughTheLoader, AnIssuedCopyInAFolderWithAnEscapedNameKeepsItsPolicy) {
    const std::string loader = Interpreter(CV_CVAULT);
    ASSERT_FALSE(loader.empty()) << CV_CVAULT << " names no program interpreter";
    TempDir dir;
    PolicyRecord strict;
    strict.minLength = 12;
    strict.protectionMethod = kProtectPasswordOnly;
    PolicyRecord lax;
    lax.protectionMethod = kProtectPasswordOnly;
    PolicyOutcome found = PolicyOutcome::kNoRecord;
    ASSERT_EQ(IssueProgram(CV_CVAULT, lax, dir / "lax", false, found), kTkOk);
    const std::vector<uint8_t> plain = {'p', 'l', 'a', 'i', 'n'};
    WriteFileBytes(dir / "a.txt", plain);
    for (const char* folder : {"drive\nline", "drive\\012text", "both\\012and\nthis"}) {
        fs::create_directories(dir.path() / folder);
        const std::string issued = (dir.path() / folder / "cvault").string();
        ASSERT_EQ(IssueProgram(CV_CVAULT, strict, issued, false, found), kTkOk);
        const std::string run = "'" + issued + "' encrypt --password-file - ";

        ProgramRun result = RunProgram(dir, loader, run + "a.txt", "nine char\n");
        EXPECT_EQ(result.status, 3) << folder << result.output;
        EXPECT_NE(result.output.find("Minimum password length required 12"), std::string::npos)
            << folder << result.output;
        result = RunProgram(dir, loader, run + "--policy-from lax a.txt", "nine char\n");
        EXPECT_EQ(result.status, 2) << folder << result.output;
        EXPECT_NE(result.output.find("this copy carries its own policy"), std::string::npos)
            << folder << result.output;
        EXPECT_EQ(ReadFileBytes(dir / "a.txt"), plain) << folder;
    }
}

}  // namespace
