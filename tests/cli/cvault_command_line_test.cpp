// cvault's command lines: what each is taken to mean, which are usage errors and what they print where.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "common/temp_dir.h"

namespace {

// Exit status and the two streams of one cvault run, each stream captured to its own file.
struct Streams {
    // Stays -1 unless the child exited normally, so a run that was killed, or whose fork or wait
    // failed, matches no expected status.
    int status = -1;
    std::string out;
    std::string err;
};

// Turns the raw bytes of a captured stream into text for comparison.
std::string ReadText(const std::string& path) {
    const auto bytes = ReadFileBytes(path);
    return {bytes.begin(), bytes.end()};
}

// Runs cvault in `folder` with exactly these arguments (no shell in between), standard input empty, and keeps
// standard output and standard error apart.
Streams Cvault(const TempDir& folder, const std::vector<std::string>& arguments) {
    // The capture files sit in the test's own folder. Each call truncates them, reads them back,
    // then removes them.
    const std::string outPath = folder / ".out", errPath = folder / ".err";
    // argv is built before fork so the child only opens, duplicates and execs without allocating.
    // The const_cast suits execv's signature, and the pointers stay valid because `arguments`
    // outlives the call.
    std::vector<char*> argv{const_cast<char*>(CV_CVAULT)};
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    // execv needs a null-terminated argument array.
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        // An empty standard input means a prompt for a password reads end of file instead of
        // waiting forever.
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // The files are opened before chdir, so they resolve to the same paths the parent later
        // reads. Any failed step exits 127, a status no row expects.
        if (in < 0 || out < 0 || err < 0 || chdir(folder.path().c_str()) != 0 || dup2(in, 0) < 0 ||
            dup2(out, 1) < 0 || dup2(err, 2) < 0)
            _exit(127);
        // argv[0] is the program's own path, so the usage it prints names it consistently across
        // runs.
        execv(CV_CVAULT, argv.data());
        // Reached only when execv fails.
        _exit(127);
    }
    Streams run;
    int status = 0;
    // A wait that fails or ends by a signal leaves run.status at -1.
    if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status))
        run.status = WEXITSTATUS(status);
    // Both streams are read whatever the status, so a failed expectation shows what cvault
    // printed.
    run.out = ReadText(outPath);
    run.err = ReadText(errPath);
    std::filesystem::remove(outPath);
    std::filesystem::remove(errPath);
    return run;
}

// Builds the trace label for a row, for example {"info", "-h"} gives cvault 'info' '-h'. Arguments
// are quoted for display only, not escaped.
std::string Shown(const std::vector<std::string>& arguments) {
    std::string shown = "cvault";
    for (const auto& argument : arguments) shown += " '" + argument + "'";
    return shown;
}

// The usage a line prints is the one `cvault COMMAND --help` prints; these name it.
enum class Usage { kNone, kAll, kInfo, kEncrypt, kDecrypt, kCerts };

// Indexed by Usage, so its order must match the enum. The kNone entry is empty, which makes the
// loop below skip running it.
const std::vector<std::string> kHelpOf[] = {
    {}, {"--help"}, {"info", "--help"}, {"encrypt", "--help"}, {"decrypt", "--help"}, {"certs", "--help"}};

struct Row {
    std::vector<std::string> arguments;
    // The exit status expected: 0 for help, 2 for a usage error, 1 when the arguments reach the
    // files.
    int status;
    std::string message;  // what standard error says after "cvault: " (nothing for help)
    Usage usage;          // printed on standard output for help, after the message for a usage error
};

using enum Usage;

TEST(CvaultCommandLine, UsageErrorsHelpAndWhatOptionsEnd) {
    TempDir dir;
    // Each message is given without the "cvault: " prefix and the final line break, which the
    // check adds.
    const Row rows[] = {
        // Help on standard output, status 0, whatever else is on the line before "--".
        {{"--help"}, 0, "", kAll},
        {{"-h", "whatever"}, 0, "", kAll},
        {{"help"}, 0, "", kAll},
        {{"info", "-h"}, 0, "", kInfo},
        {{"encrypt", "--help"}, 0, "", kEncrypt},
        {{"decrypt", "-h"}, 0, "", kDecrypt},  // neither -o nor --in-place, no PATH
        {{"encrypt", "--bogus", "--format", "zip", "--help"}, 0, "", kEncrypt},
        {{"encrypt", "--help", "--password-file"}, 0, "", kEncrypt},
        {{"encrypt", "--keep=1", "-h"}, 0, "", kEncrypt},
        {{"certs", "-h"}, 0, "", kCerts},
        {{"certs", "import", "--help"}, 0, "", kCerts},
        {{"certs", "remove", "-h"}, 0, "", kCerts},
        {{"certs", "nonsense", "--help"}, 0, "", kCerts},

        // Usage errors: one line on standard error, then the command's usage; status 2.
        {{}, 2, "no command given", kAll},
        {{"frobnicate"}, 2, "unknown command: frobnicate", kAll},
        {{"--format", "native", "encrypt", "a"}, 2, "unknown command: --format", kAll},
        {{"info"}, 2, "no PATH given", kInfo},
        {{"encrypt", "--keep"}, 2, "no PATH given", kEncrypt},
        {{"info", "--bogus", "a"}, 2, "info has no option --bogus", kInfo},
        {{"info", "a", "--bogus=1"}, 2, "info has no option --bogus", kInfo},  // options may follow PATHs
        {{"info", "--password-file", "pw", "a"}, 2, "info has no option --password-file", kInfo},
        {{"decrypt", "--keep", "--in-place", "a"}, 2, "decrypt has no option --keep", kDecrypt},
        {{"decrypt", "--format", "native", "-o", "out", "a"}, 2, "decrypt has no option --format", kDecrypt},
        {{"encrypt", "--pin-file", "pin", "a"}, 2, "encrypt has no option --pin-file", kEncrypt},
        {{"certs", "import", "--pin-file", "pin", "a.p12"},
         2,
         "certs import has no option --pin-file",
         kCerts},
        {{"encrypt", "--recipients", "71", "a"}, 2, "encrypt has no option --recipients", kEncrypt},
        {{"encrypt", "-5", "a"}, 2, "encrypt has no option -5", kEncrypt},  // not a PATH before "--"
        {{"encrypt", "---keep", "a"}, 2, "encrypt has no option ---keep", kEncrypt},
        {{"encrypt", "a", "--password-file"}, 2, "--password-file needs a value", kEncrypt},
        {{"encrypt", "--password-file=", "a"}, 2, "--password-file needs a value", kEncrypt},
        {{"decrypt", "--in-place", "a", "--policy-from"}, 2, "--policy-from needs a value", kDecrypt},
        {{"decrypt", "--in-place", "a", "-o"}, 2, "-o needs a value", kDecrypt},
        {{"decrypt", "--in-place", "a", "--pin-file"}, 2, "--pin-file needs a value", kDecrypt},
        {{"decrypt", "--pin-file=", "--in-place", "a"}, 2, "--pin-file needs a value", kDecrypt},
        {{"encrypt", "--keep=0", "a"}, 2, "--keep takes no value", kEncrypt},
        {{"decrypt", "--in-place=yes", "a"}, 2, "--in-place takes no value", kDecrypt},
        {{"encrypt", "--format", "zip", "a"}, 2, "--format must be native or container", kEncrypt},
        {{"encrypt", "--format=Native", "a"}, 2, "--format must be native or container", kEncrypt},
        {{"encrypt", "--format", "", "a"}, 2, "--format must be native or container", kEncrypt},
        {{"encrypt", "--recipient", "", "a"}, 2, "--recipient needs a certificate's serial", kEncrypt},
        {{"encrypt", "--recipient", "71", "--recipient", "\xff", "a"},
         2,
         "--recipient needs a certificate's serial",
         kEncrypt},
        {{"decrypt", "a"}, 2, "give exactly one of -o DIR and --in-place", kDecrypt},
        {{"decrypt", "-o", "out", "--in-place", "a"},
         2,
         "give exactly one of -o DIR and --in-place",
         kDecrypt},
        {{"decrypt", "--in-place"}, 2, "no PATH given", kDecrypt},
        {{"decrypt", "--password-file", "-", "--pin-file=-", "--in-place", "a"},
         2,
         "--password-file and --pin-file cannot both read standard input",
         kDecrypt},
        {{"certs", "bogus"}, 2, "unknown certs action: bogus", kCerts},
        {{"certs", "--bogus"}, 2, "certs has no option --bogus", kCerts},
        {{"certs", "import"}, 2, "certs import takes one FILE", kCerts},
        {{"certs", "import", "a.p12", "b.p12"}, 2, "certs import takes one FILE", kCerts},
        {{"certs", "import", "-x"}, 2, "certs import has no option -x", kCerts},
        {{"certs", "import", "a.p12", "--password-file"}, 2, "--password-file needs a value", kCerts},
        {{"certs", "remove"}, 2, "certs remove takes one SERIAL", kCerts},
        {{"certs", "remove", "71", "72"}, 2, "certs remove takes one SERIAL", kCerts},
        {{"certs", "remove", "\xff"}, 2, "the serial is not valid UTF-8", kCerts},

        // "--" ends the options, and an option's value is taken whatever it looks like: these reach the
        // files.
        {{"info", "--", "--help"}, 1, "--help: no such file", kNone},
        {{"info", "--", "-5", "--"}, 1, "-5: no such file\ncvault: --: no such file", kNone},
        {{"info", "-"}, 1, "-: no such file", kNone},
        {{"certs", "import", "--", "-x"}, 1, "-x: no such file", kNone},
        {{"certs", "import", "--password-file", "-h", "missing.p12"}, 1, "missing.p12: no such file", kNone},
        {{"decrypt", "--pin-file", "-h", "--in-place", "missing"}, 1, "missing: no such file", kNone},
        {{"decrypt", "--pin-file", "-", "--password-file=pw", "-o", "out", "missing"},
         1,
         "missing: no such file",
         kNone},
    };
    std::vector<std::string> usages;
    // Each help text is taken from cvault itself once. The rows therefore check that every usage
    // error and help request prints the same text as `COMMAND --help`, not what that text says.
    // kNone gets the empty string.
    for (const auto& help : kHelpOf) usages.push_back(help.empty() ? "" : Cvault(dir, help).out);
    for (const Row& row : rows) {
        SCOPED_TRACE(Shown(row.arguments));
        const Streams run = Cvault(dir, row.arguments);
        // Casting the enum to an index relies on the enum and kHelpOf sharing one order.
        const std::string& usage = usages[static_cast<size_t>(row.usage)];
        EXPECT_EQ(run.status, row.status);
        // Help must go wholly to standard output. Anything else must leave standard output empty.
        if (row.status == 0) {
            EXPECT_EQ(run.out, usage);
            EXPECT_EQ(run.err, "");
        } else {
            EXPECT_EQ(run.out, "");
            // The prefix is added once. So the row with "-5: no such file\ncvault: --: no such
            // file" expects two lines, "cvault: -5: no such file\ncvault: --: no such file\n",
            // followed by no usage.
            EXPECT_EQ(run.err, "cvault: " + row.message + "\n" + usage);
        }
    }
}

// Each help starts with its command's usage line, and help without a command, however asked for, holds them
// all.
TEST(CvaultCommandLine, EachHelpIsItsCommandsUsage) {
    TempDir dir;
    // The help taken from --help serves as the reference the other two spellings must equal.
    const std::string all = Cvault(dir, {"--help"}).out;
    EXPECT_EQ(Cvault(dir, {"-h"}).out, all);
    EXPECT_EQ(Cvault(dir, {"help"}).out, all);
    // Each expected start is matched as a prefix. The encrypt entry ends without a line break, so
    // further options may follow on that usage line.
    const std::pair<const char*, const char*> commands[] = {
        {"info", "usage: cvault info PATH...\n"},
        {"encrypt",
         "usage: cvault encrypt [--format native|container] [--password-file F] [--recipient SERIAL]"},
        {"decrypt",
         "usage: cvault decrypt [--password-file F] [--pin-file F] [--force] [--policy-from PROGRAM]\n"
         "                      (-o DIR | --in-place) PATH...\n"},
        {"certs",
         "usage: cvault certs\n       cvault certs import [--password-file F] FILE\n       cvault certs "
         "remove "
         "SERIAL\n"},
    };
    for (const auto& [command, start] : commands) {
        const std::string usage = Cvault(dir, {command, "--help"}).out;
        // rfind with position 0 is a starts-with test. The help text is printed when it fails.
        EXPECT_EQ(usage.rfind(start, 0), 0u) << usage;
        // The combined help must contain every command's usage start somewhere.
        EXPECT_NE(all.find(start), std::string::npos) << command;
    }
    // The decrypt help must also hold a line that begins with the --pin-file option.
    EXPECT_NE(Cvault(dir, {"decrypt", "--help"}).out.find("\n--pin-file F "), std::string::npos);
}

// Values attached with "=" or to -o, options after PATHs, and the last of a repeated value.
TEST(CvaultCommandLine, AttachedValuesRepeatedValuesAndOptionsAfterPaths) {
    TempDir dir;
    const std::vector<uint8_t> plain{'p', 'l', 'a', 'i', 'n', '\n'};
    WriteFileBytes(dir / "a.txt", plain);
    // The password file ends in a line break, which the run must accept when it reads the
    // password.
    WriteFileBytes(dir / "pw", {'L', 'o', 'n', 'g', ' ', 'e', 'n', 'o', 'u', 'g', 'h', ' ', '1', '\n'});

    // --format is given twice and the later "container" must win, as the .xml output shows. --keep
    // and --password-file come after the PATH and must still apply.
    Streams run = Cvault(dir, {"encrypt", "--format=native", "a.txt", "--keep", "--password-file=pw",
                               "--format", "container"});
    ASSERT_EQ(run.status, 0) << run.err;
    // --keep leaves the source untouched beside its container.
    EXPECT_EQ(ReadFileBytes(dir / "a.txt"), plain);  // kept
    EXPECT_EQ(Cvault(dir, {"info", "a.txt.xml"}).out, "a.txt.xml: container (slots: password)\n");

    // A PIN file is read only when a token asks: a missing one does not hold up a password's decryption.
    run =
        Cvault(dir, {"decrypt", "-oout", "--password-file=pw", "a.txt.xml", "-o", "dest", "--pin-file=none"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ReadFileBytes(dir / "dest/a.txt"), plain);
    // Proves the first -o value was dropped rather than used as well.
    EXPECT_FALSE(std::filesystem::exists(dir / "out"));
}

}  // namespace
