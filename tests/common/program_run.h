#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "common/temp_dir.h"

// What a program run as a user runs it printed and how it ended.
struct ProgramRun {
    int status = -1;
    std::string output;  // standard output and standard error together
};

// Runs `program` with `arguments` (already quoted for the shell) in `folder`, `input` on its standard input.
inline ProgramRun RunProgram(const TempDir& folder, const std::string& program, const std::string& arguments,
                             const std::string& input = "") {
    const std::string inputPath = folder / ".stdin";
    WriteFileBytes(inputPath, {input.begin(), input.end()});
    const std::string command = "cd '" + folder.path().string() + "' && '" + program + "' " + arguments +
                                " <'" + inputPath + "' 2>&1";
    ProgramRun run;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe != nullptr) {
        char buffer[4096];
        for (size_t n; (n = fread(buffer, 1, sizeof(buffer), pipe)) != 0;) run.output.append(buffer, n);
        const int status = pclose(pipe);
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::filesystem::remove(inputPath);
    return run;
}
