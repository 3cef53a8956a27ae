// cvault-admin: the administrator's console. Issues copies of the program with a policy record, shows the
// record of a copy, makes group keys and recovers native files with a group's private key. Argument parsing
// and messages live here; the work is the library's.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "admin/drive_bundle.h"
#include "admin/elf_file.h"
#include "admin/file_words.h"
#include "admin/group_key_file.h"
#include "admin/policy_json.h"
#include "app/conversion/file_operations.h"
#include "app/conversion/jobs.h"
#include "app/run/exit_codes.h"
#include "container/file_classification.h"
#include "container/file_object.h"
#include "container/source_file.h"
#include "crypto/group_key.h"
#include "crypto/shared_context.h"
#include "crypto/wipe.h"
#include "host/process_protection.h"
#include "policy/group_record.h"
#include "policy/group_recovery.h"
#include "policy/policy_trailer.h"
#include "policy/program_issue.h"

namespace fs = std::filesystem;

namespace {

using app::kExitCredentials;
using app::kExitFailure;
using app::kExitOk;
using app::kExitUsage;

// Declared ahead so kCommands can point at them; they are defined further down.
int Issue(const std::vector<std::string>& args);
int ShowPolicy(const std::vector<std::string>& args);
int GroupKey(const std::vector<std::string>& args);
int Recover(const std::vector<std::string>& args);

// Each subcommand: its synopsis and what it does (`cvault-admin --help` prints them all, `cvault-admin
// SUBCOMMAND --help` its own), and what runs it.
struct Command {
    // Compared exactly with the first command-line argument in main.
    const char* name;
    const char* synopsis;
    const char* description;
    // Receives only the arguments after the subcommand name and returns the process exit status.
    int (*run)(const std::vector<std::string>& args);
};

// The order here is both the order of the usage text and the order of the lookup in main. Each
// '\n' in a description is where UsageText starts a new indented line, so the wrapping is done by
// hand.
constexpr Command kCommands[] = {
    {"issue", "issue --policy POLICY.json (PROGRAM DEST [--replace] | --drive DIR) [--force]",
     "copies PROGRAM to DEST (another file; an existing one only with --force) with the policy record\n"
     "appended; a PROGRAM that already carries a record is refused unless --replace. With --drive DIR it\n"
     "writes the portable Carryvault onto the drive folder DIR instead: the folder Carryvault (carryvault\n"
     "and cvault from beside cvault-admin, with the policy appended, and every library and Qt plugin they\n"
     "need that a desktop does not provide), the launcher carryvault.sh and a read-me; an existing\n"
     "Carryvault folder is replaced only with --force. POLICY.json has one key "
     "per policy field; a missing\n"
     "key takes the record's default (protectionMethod: 3). masterCertDer names a PEM or DER certificate\n"
     "file relative to POLICY.json. Allowed values: minDigits, minLength, minLowercase, minSpecial and\n"
     "minUppercase 0 to 127 (the four class minimums 127 together); maxAttempts 0 or more (0: no limit);\n"
     "protectionMethod 1, 2 or 3; encryptedNaming 0, 1 or 2. With masterCertEnabled, a missing\n"
     "masterCertSerial, masterCertName and masterCertStore are taken from the certificate (the store:\n"
     "\"Tollan Removable Storage\"); a masterCertSerial that is not the certificate's is refused.\n"
     "A program or library whose run path holds an empty or relative folder (where the loader would look\n"
     "for libraries in the current folder) is refused, and so is a drive folder whose path holds ':', ';'\n"
     "or a line break.",
     Issue},
    {"show-policy", "show-policy PROGRAM",
     "prints the policy record of an issued copy as JSON, or \"no policy\"; serial numbers in the form\n"
     "cvault certs prints and --recipient takes",
     ShowPolicy},
    {"group-key", "group-key new PRIVATE.pem",
     "writes a new P-256 group private key to PRIVATE.pem (never overwriting a file, readable by you only)\n"
     "and prints its 52-character public text for groupKeyPublic",
     GroupKey},
    {"recover", "recover --group-key PRIVATE.pem [--force] (-o DIR | --in-place) PATH...",
     "decrypts native files through their group record, without any password; folders recurse; with -o DIR\n"
     "the plain files found in folders are copied unchanged and existing files in DIR are replaced only "
     "with\n"
     "--force; portable containers are reported, not copied",
     Recover},
};

constexpr char kExitStatuses[] =
    "exit status: 0 success, 1 failure, 2 usage error, 3 the group key opens no group record\n";

// The usage of one subcommand, or of all when `only` is null.
std::string UsageText(const Command* only) {
    std::string text;
    for (const auto& command : kCommands) {
        if (only != nullptr && only != &command) continue;
        // The first synopsis line starts with "usage: " and each later one with seven spaces, so
        // every "cvault-admin" lines up in one column.
        text += std::string(text.empty() ? "usage: " : "       ") + "cvault-admin " + command.synopsis + "\n";
    }
    text += "\n";
    for (const auto& command : kCommands) {
        if (only != nullptr && only != &command) continue;
        text += std::string(command.name) + ":\n";
        std::string_view rest = command.description;
        // Splits the description at each '\n' and indents every piece by two spaces, so "a\nb"
        // becomes "  a\n  b\n". On the last piece, with no '\n', end equals the rest's size and
        // exactly that much is removed, since end + 1 would go past it.
        for (size_t end; !rest.empty(); rest.remove_prefix(end == rest.size() ? end : end + 1)) {
            end = std::min(rest.find('\n'), rest.size());
            text += "  " + std::string(rest.substr(0, end)) + "\n";
        }
        text += "\n";
    }
    return text + kExitStatuses;
}

int Usage(const std::string& message) {
    // Any usage error prints the usage of every subcommand, not only the one given, and it all
    // goes to standard error.
    std::fprintf(stderr, "cvault-admin: %s\n%s", message.c_str(), UsageText(nullptr).c_str());
    return kExitUsage;
}

// Returns the status it was given, so a caller can report and return, or report and pass the
// status to ExitStatus::Fail, in one expression.
int Error(const std::string& subject, const std::string& message, int status = kExitFailure) {
    std::fprintf(stderr, "cvault-admin: %s: %s\n", subject.c_str(), message.c_str());
    return status;
}

// One line about a failed file operation, in words.
std::string Describe(TkStatus status) {
    // Bad data and bad argument from a file operation both mean the same thing to the
    // administrator, and so get the same words. Every other status takes the application's own
    // description.
    if (status == kTkBadData || status == kTkBadArgument) return "the file is damaged";
    if (status == kTkUnavailable) return "the file's encryption mode is not supported";
    return app::DescribeStatus(status);
}

// Starts the toolkit for the commands that use it and stops it at the end.
class Toolkit {
  public:
    // The && short-circuits, so AcquireToolkit is not tried when TkInit fails; ok_ is true only
    // when both succeeded.
    Toolkit() : ok_(TkInit() == kTkOk && AcquireToolkit() == kTkOk) {}
    // TkShutdown runs even after a failed start, while ReleaseToolkit runs only after a successful
    // acquire. Copying is deleted so no second object can shut the toolkit down twice.
    ~Toolkit() {
        if (ok_) ReleaseToolkit();
        TkShutdown();
    }
    Toolkit(const Toolkit&) = delete;
    Toolkit& operator=(const Toolkit&) = delete;
    [[nodiscard]] bool ok() const { return ok_; }

  private:
    bool ok_;
};

// Checks that `path` names a regular file (symbolic links followed); false with the cause in words.
bool IsRegularFile(const std::string& path, struct stat& info, std::string& error) {
    // stat follows symbolic links: a link to a regular file passes, and a dangling link fails here
    // with the cause from errno.
    if (stat(path.c_str(), &info) != 0) {
        error = admin::ErrnoWords(errno);
        return false;
    }
    if (S_ISDIR(info.st_mode))
        error = "is a folder";
    else if (!S_ISREG(info.st_mode))
        error = "not a regular file";
    // On success `error` is left as it was.
    return S_ISREG(info.st_mode);
}

// Bytes per MiB, for the sizes printed while issuing onto a drive.
constexpr double kMiB = 1024.0 * 1024.0;

// Writes the portable program onto `drive` and says what it wrote.
int IssueOntoDrive(const PolicyRecord& record, const std::string& drive, bool force) {
    std::error_code code;
    // The console's own path through /proc. Its folder becomes programFolder, from where, as the
    // help says, the program files beside cvault-admin are taken.
    const fs::path self = fs::read_symlink("/proc/self/exe", code);
    if (code) return Error("cvault-admin", "its own folder cannot be found");
    DriveIssue issue;
    issue.programFolder = self.parent_path().string();
    issue.drive = drive;
    issue.record = record;
    // --force is what lets an existing Carryvault folder on the drive be replaced.
    issue.replace = force;
    // Gets the bytes needed and the bytes free on the drive and prints both in MiB; for example,
    // 94371840 needed shows as 90.0 MiB. `drive` is captured by reference, which holds because
    // IssueDrive runs within this call.
    issue.onSpace = [&drive](uint64_t needed, uint64_t available) {
        std::printf("Carryvault takes %.1f MiB on %s (%.1f MiB free)\n", static_cast<double>(needed) / kMiB,
                    drive.c_str(), static_cast<double>(available) / kMiB);
        // Some 100 files and 90 MB: a slow stick takes a while.
        if (needed <= available && isatty(STDOUT_FILENO))
            std::printf("writing Carryvault onto %s ...\n", drive.c_str());
        // Flushed so the lines show before the long write starts, even when standard output is a
        // pipe or a file.
        std::fflush(stdout);
    };
    std::vector<BundledFile> written;
    std::string error;
    if (!IssueDrive(issue, written, error)) return Error(drive, error);
    uint64_t total = 0;
    for (const BundledFile& file : written) total += file.size;
    std::printf("wrote %zu files (%.1f MiB) onto %s; start Carryvault with: sh \"%s\"\n", written.size(),
                static_cast<double>(total) / kMiB, drive.c_str(), (fs::path(drive) / kLauncherName).c_str());
    return kExitOk;
}

int Issue(const std::vector<std::string>& args) {
    std::optional<std::string> policyPath;
    std::optional<std::string> drive;
    bool replace = false;
    bool force = false;
    std::vector<std::string> files;
    // A later repeat of an option wins. An option whose value is missing falls to the
    // unknown-option branch because it starts with '-', while a lone "-" is taken as a file.
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--policy" && i + 1 < args.size()) {
            policyPath = args[++i];
        } else if (args[i] == "--drive" && i + 1 < args.size()) {
            drive = args[++i];
        } else if (args[i] == "--replace") {
            replace = true;
        } else if (args[i] == "--force") {
            force = true;
        } else if (args[i].size() > 1 && args[i][0] == '-') {
            return Usage("unknown option or missing value: " + args[i]);
        } else {
            files.push_back(args[i]);
        }
    }
    if (!policyPath) return Usage("issue: --policy POLICY.json is required");
    // --drive and the PROGRAM DEST form exclude each other; --force is allowed in both, with a
    // different meaning in each.
    if (drive && (!files.empty() || replace))
        return Usage("issue: --drive DIR takes no PROGRAM, DEST or --replace");
    if (!drive && files.size() != 2) return Usage("issue: give PROGRAM and DEST, or --drive DIR");

    std::vector<uint8_t> text;
    std::string error;
    // The policy is read and parsed before the toolkit starts, so a bad policy is reported without
    // any crypto start-up.
    if (!admin::ReadWholeFile(*policyPath, admin::kInputFileLimit, text, error))
        return Error(*policyPath, error);
    PolicyRecord record;
    // Passing the policy's folder makes a masterCertDer name resolve relative to POLICY.json, not
    // to the current folder.
    if (!admin::PolicyFromJson(std::string(text.begin(), text.end()), fs::path(*policyPath).parent_path(),
                               record, error))
        return Error(*policyPath, error);

    const Toolkit toolkit;
    if (!toolkit.ok()) return Error("cvault-admin", "the crypto toolkit failed its start-up checks");
    // Group key settings are checked before anything is written. A key import failure points at
    // groupKeyPublic, and any other failing status at groupKeyId or groupKeyData.
    if (record.groupKeyEnabled) {
        const TkStatus status =
            CheckGroupKeySettings(record.groupKeyPublic, record.groupKeyId, record.groupKeyData);
        if (status == kTkKeyImportFailed)
            return Error(*policyPath, "\"groupKeyPublic\" is not the public text of a group key");
        if (status != kTkOk) {
            return Error(
                *policyPath,
                "the group key cannot be used: \"groupKeyId\" must not be empty and \"groupKeyData\" "
                "must be non-empty base64");
        }
    }
    // The drive form returns here, so the PROGRAM and DEST checks below apply only to a single
    // copy.
    if (drive) return IssueOntoDrive(record, *drive, force);

    const std::string& program = files[0];
    const std::string& destination = files[1];
    struct stat source {};
    if (!IsRegularFile(program, source, error)) return Error(program, error);
    // Issuing onto the program itself would change the source of every later copy; names do not tell, the
    // file's identity does (a link, "./", another hard link).
    struct stat target {};
    // A DEST that does not exist yet passes. An existing one is refused only as a folder or as
    // PROGRAM itself; overwriting it is IssueProgram's decision, based on --force.
    if (stat(destination.c_str(), &target) == 0) {
        if (S_ISDIR(target.st_mode)) return Error(destination, "is a folder");
        if (IsSameFile(target, source)) return Error(destination, "PROGRAM and DEST are the same file");
    }
    // A copy whose run path reaches the current folder loads whatever library lies where it is started.
    if (HasElfMagic(program) && !CheckElfRunPaths(program, error)) return Error(program, error);

    // Passed to IssueProgram and read afterwards, to tell apart the two meanings of
    // kTkDuplicateItem below.
    PolicyOutcome found = PolicyOutcome::kNoRecord;
    const TkStatus status = IssueProgram(program, record, OutputTarget(destination, force), replace, found);
    // A duplicate while a record was applied and --replace was not given is the program's own
    // record. Any other duplicate is reported as an existing DEST without --force.
    if (status == kTkDuplicateItem && found == PolicyOutcome::kApplied && !replace)
        return Error(program, "already carries a policy record (give --replace to replace it)");
    if (status == kTkDuplicateItem)
        return Error(destination, "already exists; left as it is (give --force to replace it)");
    // A damaged trailing record is reported on PROGRAM rather than as a write failure of DEST.
    if (status == kTkBadData && found == PolicyOutcome::kMalformed)
        return Error(program, "ends with a damaged policy record; issue from an unissued copy");
    if (status != kTkOk)
        return Error(destination, "cannot write the copy: " +
                                      app::DescribeFailure(app::Failed(status, app::Step::kOutput)));
    return kExitOk;
}

int ShowPolicy(const std::vector<std::string>& args) {
    // Exactly one argument; options are not parsed here.
    if (args.size() != 1) return Usage("show-policy: give one PROGRAM");
    const std::string& program = args[0];
    struct stat info {};
    std::string error;
    if (!IsRegularFile(program, info, error)) return Error(program, error);
    PolicyRecord record;
    // Only kApplied reaches the JSON output. "no policy" still succeeds, because an unissued
    // program is not an error.
    switch (ReadPolicyRecord(program, record)) {
        case PolicyOutcome::kNoRecord:
            std::fputs("no policy\n", stdout);
            return kExitOk;
        case PolicyOutcome::kMalformed:
            return Error(program, "the policy record is damaged");
        case PolicyOutcome::kUnreadable:
            // errno as left by the failed read of the program.
            return Error(program, std::string("cannot be read (") + std::strerror(errno) + ")");
        case PolicyOutcome::kApplied:
            break;
    }
    std::fputs(admin::PolicyToJson(record).c_str(), stdout);
    return kExitOk;
}

int GroupKey(const std::vector<std::string>& args) {
    // Exactly two arguments, the word "new" and the file to create.
    if (args.size() != 2 || args[0] != "new") return Usage("group-key: give new PRIVATE.pem");
    const Toolkit toolkit;
    if (!toolkit.ok()) return Error("cvault-admin", "the crypto toolkit failed its start-up checks");
    uint8_t scalar[32];
    std::string publicText;
    std::string error;
    const TkStatus status = NewGroupKey(scalar, publicText);
    // The file is written only when generation succeeded.
    const bool written = status == kTkOk && admin::WriteGroupKeyFile(args[1], scalar, error);
    // The scalar is wiped before either failure is reported, so no return path keeps it in memory.
    SecureWipe(scalar, sizeof(scalar));
    if (status != kTkOk) return Error("group-key", Describe(status));
    if (!written) return Error(args[1], error);
    // The public text is printed only after the private key is on disk, so a printed key always
    // has its private half saved.
    std::printf("%s\n", publicText.c_str());
    return kExitOk;
}

// Tells why the file `path` (of `kind`, once classified) was not recovered to `destination`, and gives the
// exit status: `recovery` is what its group records said, when they were tried.
int RecoveryFailure(const std::string& path, const std::string& destination, std::optional<FileKind> kind,
                    const std::optional<RecoveryOutcome>& recovery, const app::Outcome& outcome) {
    // The checks run in order, from most to least specific: a damaged container, the file's kind,
    // the step its group record reached, and then output or damage. An earlier match hides every
    // later one.
    if (outcome.problem == app::Problem::kDamagedContainer)
        return Error(path, "is a damaged portable container: " + outcome.detail);
    // `kind` is unset when the file was never classified, so neither kind check matches then.
    if (kind == FileKind::kContainer)
        return Error(path, "is a portable container; the group key opens native files only");
    if (kind == FileKind::kPlain) return Error(path, app::DescribeFailure(outcome));
    // For a file found not to be native, bad data means it is simply not in native form; any other
    // status is described as it is.
    if (recovery && recovery->step == RecoveryStep::kNotNative)
        return Error(path, recovery->status == kTkBadData ? "not a native encrypted file"
                                                          : Describe(recovery->status));
    if (recovery && recovery->step == RecoveryStep::kNoGroupRecord)
        return Error(path, "has no group record (it was encrypted without a group key)");
    if (recovery && recovery->step == RecoveryStep::kWrongGroupKey)
        return Error(path, "this group key does not open its group record", kExitCredentials);
    // The key was recovered: what is left is the file's own damage or its output.
    if (recovery) {
        if (outcome.problem == app::Problem::kOutputExists)
            return Error(path, destination + " already exists; left as it is (give --force to replace it)");
        if (outcome.problem == app::Problem::kDamagedNative) return Error(path, Describe(kTkBadData));
        if (outcome.problem != app::Problem::kNone) return Error(path, app::DescribeFailure(outcome));
        return Error(path, Describe(outcome.status));
    }
    // With no recovery outcome the file never reached the key step, so any native damage found was
    // met before it.
    if (outcome.problem == app::Problem::kDamagedNative)
        return Error(path, "is a damaged native file: " + outcome.detail);
    return Error(path, outcome.problem != app::Problem::kNone ? app::DescribeFailure(outcome)
                                                              : Describe(outcome.status));
}

int Recover(const std::vector<std::string>& args) {
    std::optional<std::string> keyPath;
    std::optional<std::string> output;
    bool inPlace = false;
    bool force = false;
    std::vector<std::string> paths;
    // Options are parsed as in issue, and "--" ends them: everything after it is a path, even
    // names starting with '-'.
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--group-key" && i + 1 < args.size()) {
            keyPath = args[++i];
        } else if (args[i] == "--force") {
            force = true;
        } else if (args[i] == "-o" && i + 1 < args.size()) {
            output = args[++i];
        } else if (args[i] == "--in-place") {
            inPlace = true;
        } else if (args[i] == "--") {
            paths.insert(paths.end(), args.begin() + static_cast<long>(i) + 1, args.end());
            break;
        } else if (args[i].size() > 1 && args[i][0] == '-') {
            return Usage("unknown option or missing value: " + args[i]);
        } else {
            paths.push_back(args[i]);
        }
    }
    if (!keyPath) return Usage("recover: --group-key PRIVATE.pem is required");
    // The values are equal when both or neither were given, and both cases are refused.
    if (output.has_value() == inPlace) return Usage("recover: give exactly one of -o DIR and --in-place");
    if (paths.empty()) return Usage("recover: no PATH given");

    const Toolkit toolkit;
    if (!toolkit.ok()) return Error("cvault-admin", "the crypto toolkit failed its start-up checks");
    uint8_t scalar[32];
    std::string error;
    // The key file is read only after the toolkit has started. The scalar then lives until it is
    // wiped after the last job.
    if (!admin::ReadGroupKeyFile(*keyPath, scalar, error)) return Error(*keyPath, error);

    std::vector<app::Job> jobs;
    app::ExitStatus exit;
    // Each path that cannot be collected is reported through Error with its status discarded, and
    // the run is marked failed. The jobs that were collected are still processed.
    if (!app::CollectJobs(
            paths, jobs, [](const std::string& path, const std::string& message) { Error(path, message); })) {
        exit.Fail(kExitFailure);
    }
    // An empty root in --in-place mode; the tree is consulted only when -o was given.
    app::OutputTree tree(output ? *output : std::string());
    for (const auto& job : jobs) {
        std::string destination;
        std::string failed;
        // Folders met in the walk are recreated, empty ones too; a file's folder before the file.
        const int made = output ? tree.MakeFolderFor(job, destination, failed) : 0;
        if (made != 0) {
            // A non-empty `failed` names the path that could not be made and is reported with the
            // cause. Either way the job is skipped and the run counts as failed.
            exit.Fail(failed.empty() ? kExitFailure : Error(failed, app::OutputTree::DescribeFailure(made)));
            continue;
        }
        // A folder job ends once its folder exists in the output; there is nothing to decrypt.
        if (job.folder) continue;
        // The file's key from its group record; a container is refused before anything is asked of it.
        std::optional<RecoveryOutcome> recovery;
        app::DecryptionSteps steps;
        // Keeps the full outcome in `recovery`, so RecoveryFailure can tell a missing group record
        // from a wrong key. DecryptFile itself only gets kTkNotReady.
        steps.nativeKey = [&](const FileObject& file, const std::string&, uint8_t key[32]) {
            recovery = RecoverGroupKey(file, scalar, key);
            return recovery->ok() ? kTkOk : kTkNotReady;
        };
        // Fails at the credentials step with kTkUnavailable; `kind` then lets RecoveryFailure say
        // it was a portable container.
        steps.container = [](FileObject&&, const std::string&, const app::Placement&,
                             const PayloadProgress&) {
            return app::Failed(kTkUnavailable, app::Step::kCredentials);
        };
        std::optional<FileKind> kind;
        // A plain file named on the command line was meant to be recovered, and is left alone; found in a
        // folder it is carried over as it is.
        const app::PlacementFor place = [&](FileKind found) {
            kind = found;
            if (found == FileKind::kPlain && (job.named || !output)) return app::Placement{};
            return app::Placement{OutputTarget(destination, force), false};
        };
        const app::Outcome outcome =
            app::DecryptFile(job.path, output ? SourceAccess::kRead : SourceAccess::kConvert, place, steps);
        // A named plain file is an error even when the outcome is ok, because nothing was
        // recovered from it.
        if (kind == FileKind::kPlain && job.named) {
            exit.Fail(Error(job.path, "not a native encrypted file"));
        } else if (!outcome.ok()) {
            exit.Fail(RecoveryFailure(job.path, destination, kind, recovery, outcome));
        }
    }
    // Reached after every job, so the scalar is wiped whatever the jobs did.
    SecureWipe(scalar, sizeof(scalar));
    return exit.value();
}

}  // namespace

int main(int argc, char** argv) {
    // Group private keys and recovered plaintext may be in memory: no core file may carry them.
    if (!ProtectProcessSecrets())
        std::fputs("cvault-admin: warning: core files could not be turned off\n", stderr);
    // argv[1] is the subcommand and the rest are its arguments. With no arguments both are empty,
    // and argv + argc gives an empty range.
    const std::string command = argc > 1 ? argv[1] : "";
    const std::vector<std::string> args(argv + (argc > 1 ? 2 : argc), argv + argc);
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(UsageText(nullptr).c_str(), stdout);
        return kExitOk;
    }
    for (const auto& entry : kCommands) {
        if (command != entry.name) continue;
        // --help or -h before any "--" asks for the subcommand's usage, whatever else is given.
        for (const auto& argument : args) {
            // The search stops at "--", so "recover --group-key K.pem -o D -- -h" treats -h as a
            // path instead of asking for help.
            if (argument == "--") break;
            if (argument == "--help" || argument == "-h") {
                std::fputs(UsageText(&entry).c_str(), stdout);
                return kExitOk;
            }
        }
        return entry.run(args);
    }
    // Reached when no command was given or the first argument names no subcommand.
    return Usage(command.empty() ? "no command given" : "unknown command: " + command);
}
