// The run-path check on ELF files written out by hand: which entries the loader would resolve from the
// current folder, and files whose dynamic section does not fit them.

#include "admin/elf_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "admin/minimal_elf.h"
#include "common/temp_dir.h"

namespace {

struct RunPathCase {
    const char* name;
    RunPaths runPaths;
    bool accepted;
    const char* named;  // what the refusal names
};

TEST(ElfRunPaths, OnlyAbsoluteAndOriginEntriesAreAccepted) {
    const RunPathCase cases[] = {
        {"no run path", {}, true, ""},
        {"absolute", {{DT_RUNPATH, "/opt/carryvault/lib:/usr/lib"}}, true, ""},
        {"under $ORIGIN", {{DT_RUNPATH, "$ORIGIN/../lib/carryvault:${ORIGIN}:$ORIGIN"}}, true, ""},
        {"absolute RPATH", {{DT_RPATH, "/opt/lib"}}, true, ""},
        {"empty", {{DT_RUNPATH, ""}}, false, "an empty entry"},
        {"padded with empty entries", {{DT_RUNPATH, "/opt/lib:::::"}}, false, "an empty entry"},
        {"empty first", {{DT_RUNPATH, ":/opt/lib"}}, false, "an empty entry"},
        {"relative", {{DT_RUNPATH, "/opt/lib:lib"}}, false, "the relative entry \"lib\""},
        {"relative upwards", {{DT_RUNPATH, "../lib"}}, false, "the relative entry \"../lib\""},
        {"$ORIGIN as a prefix of a name", {{DT_RUNPATH, "$ORIGINlib"}}, false, "\"$ORIGINlib\""},
        {"$LIB, which expands to a relative folder", {{DT_RUNPATH, "$LIB"}}, false, "\"$LIB\""},
        {"relative RPATH", {{DT_RPATH, "lib"}}, false, "the relative entry \"lib\""},
        {"relative RUNPATH beside an absolute RPATH",
         {{DT_RPATH, "/opt/lib"}, {DT_RUNPATH, "plugins"}},
         false,
         "\"plugins\""},
    };
    const TempDir folder;
    // A file that is not dynamically linked has no run path.
    WriteFileBytes(folder / "static", MinimalElf({}, false));
    std::string error;
    EXPECT_TRUE(CheckElfRunPaths(folder / "static", error)) << error;
    for (const RunPathCase& test : cases) {
        const std::string path = folder / "file.so";
        WriteFileBytes(path, MinimalElf(test.runPaths));
        error.clear();
        EXPECT_EQ(CheckElfRunPaths(path, error), test.accepted) << test.name << ": " << error;
        EXPECT_NE(error.find(test.named), std::string::npos) << test.name << ": " << error;
    }
}

TEST(ElfRunPaths, AFileWhoseDynamicSectionDoesNotFitItIsRefused) {
    std::vector<uint8_t> cut = MinimalElf({{DT_RUNPATH, "/opt/lib"}});
    cut.resize(sizeof(Elf64_Ehdr) + 8);  // the program headers are cut off
    const std::vector<std::pair<const char*, std::vector<uint8_t>>> cases = {
        // The run path's end lies beyond the string table.
        {"a run path running past its table", MinimalElf({{DT_RUNPATH, "/opt/carryvault/lib"}}, true, 6)},
        {"a string table beyond the file", MinimalElf({{DT_RUNPATH, "/opt/lib"}}, true, uint64_t{1} << 40)},
        {"program headers cut off", cut},
        {"not an ELF file", {'#', '!', '/', 'b', 'i', 'n', '/', 's', 'h', '\n'}},
    };
    const TempDir folder;
    for (const auto& [name, bytes] : cases) {
        const std::string path = folder / "file.so";
        WriteFileBytes(path, bytes);
        std::string error;
        EXPECT_FALSE(CheckElfRunPaths(path, error)) << name;
        EXPECT_FALSE(error.empty()) << name;
    }
}

}  // namespace
