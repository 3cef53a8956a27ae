// cvault-admin: the administrator's console. Issues copies of the program with a policy record, shows the
// record of a copy, makes group keys and recovers native files with a group's private key. Argument parsing
// and messages live here; the work is the library's.

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "admin/group_key_file.h"
#include "admin/policy_json.h"
#include "app/exit_codes.h"
#include "app/file_operations.h"
#include "app/jobs.h"
#include "container/native_file.h"
#include "crypto/group_key.h"
#include "crypto/shared_context.h"
#include "crypto/wipe.h"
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

constexpr char kUsage[] =
    "usage: cvault-admin issue --policy POLICY.json PROGRAM DEST [--replace]\n"
    "       cvault-admin show-policy PROGRAM\n"
    "       cvault-admin group-key new PRIVATE.pem\n"
    "       cvault-admin recover --group-key PRIVATE.pem (-o DIR | --in-place) PATH...\n"
    "\n"
    "issue        copies PROGRAM to DEST with the policy record appended; POLICY.json has one key per\n"
    "             policy field (missing keys take the record's defaults), masterCertDer naming a PEM or DER\n"
    "             certificate file relative to POLICY.json; a PROGRAM that already carries a record is\n"
    "             refused unless --replace\n"
    "show-policy  prints the policy record of an issued copy as JSON, or \"no policy\"\n"
    "group-key    writes a new P-256 group private key to PRIVATE.pem (never overwriting a file, readable\n"
    "             by you only) and prints its 52-character public text for groupKeyPublic\n"
    "recover      decrypts native files through their group record, without any password; with -o DIR\n"
    "             the plain files found in folders are copied unchanged; folders recurse\n"
    "\n"
    "exit status: 0 success, 1 failure, 2 usage error, 3 the group key opens no group record\n";

int Usage(const std::string& message) {
    std::fprintf(stderr, "cvault-admin: %s\n%s", message.c_str(), kUsage);
    return kExitUsage;
}

int Error(const std::string& subject, const std::string& message, int status = kExitFailure) {
    std::fprintf(stderr, "cvault-admin: %s: %s\n", subject.c_str(), message.c_str());
    return status;
}

// One line about a failed file operation; the file layer's failures read as the other front end words them.
std::string Describe(TkStatus status) {
    if (status == kTkBadData) return "the file is damaged";
    if (status == kTkUnavailable) return "the file's encryption mode is not supported";
    return app::DescribeStatus(status);
}

// Starts the toolkit for the commands that use it and stops it at the end.
class Toolkit {
  public:
    Toolkit() : ok_(TkInit() == kTkOk && AcquireToolkit() == kTkOk) {}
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

bool ReadTextFile(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

int Issue(const std::vector<std::string>& args) {
    std::optional<std::string> policyPath;
    bool replace = false;
    std::vector<std::string> files;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--policy" && i + 1 < args.size()) {
            policyPath = args[++i];
        } else if (args[i] == "--replace") {
            replace = true;
        } else if (args[i].size() > 1 && args[i][0] == '-') {
            return Usage("unknown option or missing value: " + args[i]);
        } else {
            files.push_back(args[i]);
        }
    }
    if (!policyPath) return Usage("issue: --policy POLICY.json is required");
    if (files.size() != 2) return Usage("issue: give PROGRAM and DEST");
    const std::string& program = files[0];
    const std::string& destination = files[1];

    std::string text;
    if (!ReadTextFile(*policyPath, text)) return Error(*policyPath, "cannot read the policy file");
    PolicyRecord record;
    std::string error;
    if (!admin::PolicyFromJson(text, fs::path(*policyPath).parent_path(), record, error))
        return Error(*policyPath, error);

    const Toolkit toolkit;
    if (!toolkit.ok()) return Error("cvault-admin", "the crypto toolkit failed its start-up checks");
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

    PolicyOutcome found = PolicyOutcome::kNoRecord;
    const TkStatus status = IssueProgram(program, record, destination, replace, found);
    if (status == kTkDuplicateItem && found == PolicyOutcome::kApplied)
        return Error(program, "already carries a policy record (give --replace to replace it)");
    if (status == kTkBadData && found == PolicyOutcome::kMalformed)
        return Error(program, "ends with a damaged policy record; issue from an unissued copy");
    if (status != kTkOk) return Error(program + " -> " + destination, Describe(status));
    return kExitOk;
}

int ShowPolicy(const std::vector<std::string>& args) {
    if (args.size() != 1) return Usage("show-policy: give one PROGRAM");
    const std::string& program = args[0];
    struct stat info {};
    if (stat(program.c_str(), &info) != 0) return Error(program, "no such file");
    if (!S_ISREG(info.st_mode)) return Error(program, "not a regular file");
    PolicyRecord record;
    switch (ReadPolicyRecord(program, record)) {
        case PolicyOutcome::kNoRecord:
            std::fputs("no policy\n", stdout);
            return kExitOk;
        case PolicyOutcome::kMalformed:
            return Error(program, "the policy record is damaged or cannot be read");
        case PolicyOutcome::kApplied:
            break;
    }
    std::fputs(admin::PolicyToJson(record).c_str(), stdout);
    return kExitOk;
}

int GroupKey(const std::vector<std::string>& args) {
    if (args.size() != 2 || args[0] != "new") return Usage("group-key: give new PRIVATE.pem");
    const Toolkit toolkit;
    if (!toolkit.ok()) return Error("cvault-admin", "the crypto toolkit failed its start-up checks");
    uint8_t scalar[32];
    std::string publicText;
    std::string error;
    const TkStatus status = NewGroupKey(scalar, publicText);
    const bool written = status == kTkOk && admin::WriteGroupKeyFile(args[1], scalar, error);
    SecureWipe(scalar, sizeof(scalar));
    if (status != kTkOk) return Error("group-key", Describe(status));
    if (!written) return Error(args[1], error);
    std::printf("%s\n", publicText.c_str());
    return kExitOk;
}

int Recover(const std::vector<std::string>& args) {
    std::optional<std::string> keyPath;
    std::optional<std::string> output;
    bool inPlace = false;
    std::vector<std::string> paths;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--group-key" && i + 1 < args.size()) {
            keyPath = args[++i];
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
    if (output.has_value() == inPlace) return Usage("recover: give exactly one of -o DIR and --in-place");
    if (paths.empty()) return Usage("recover: no PATH given");

    const Toolkit toolkit;
    if (!toolkit.ok()) return Error("cvault-admin", "the crypto toolkit failed its start-up checks");
    uint8_t scalar[32];
    std::string error;
    if (!admin::ReadGroupKeyFile(*keyPath, scalar, error)) return Error(*keyPath, error);

    std::vector<app::Job> jobs;
    app::ExitStatus exit;
    if (!app::CollectJobs(
            paths, jobs, [](const std::string& path, const std::string& message) { Error(path, message); })) {
        exit.Fail(kExitFailure);
    }
    for (const auto& job : jobs) {
        std::string destination;
        if (output) {
            // Folders met in the walk are recreated, empty ones too; a file's folder before the file.
            const fs::path target = fs::path(*output) / job.relative;
            const fs::path folder = job.folder ? target : target.parent_path();
            std::error_code made;
            fs::create_directories(folder, made);
            if (made) {
                exit.Fail(Error(folder.string(), "cannot create the folder (" + made.message() + ")"));
                continue;
            }
            destination = target.string();
        }
        if (job.folder) continue;
        if (!job.named && !IsNativeFile(job.path)) {
            // Files in a folder that are not native are carried over as they are.
            if (output) {
                const app::Outcome copied = app::CopyFile(job.path, destination);
                if (!copied.ok()) exit.Fail(Error(job.path, Describe(copied.status)));
            }
            continue;
        }
        const RecoveryOutcome outcome = RecoverNativeFile(job.path, scalar, destination);
        switch (outcome.step) {
            case RecoveryStep::kDone:
                break;
            case RecoveryStep::kNotNative:
                exit.Fail(Error(job.path, outcome.status == kTkBadData ? "not a native encrypted file"
                                                                       : Describe(outcome.status)));
                break;
            case RecoveryStep::kNoGroupRecord:
                exit.Fail(Error(job.path, "has no group record (it was encrypted without a group key)"));
                break;
            case RecoveryStep::kWrongGroupKey:
                exit.Fail(Error(job.path, "this group key does not open its group record", kExitCredentials));
                break;
            case RecoveryStep::kDecrypt:
                exit.Fail(Error(job.path, Describe(outcome.status)));
                break;
        }
    }
    SecureWipe(scalar, sizeof(scalar));
    return exit.value();
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    const std::vector<std::string> args(argv + (argc > 1 ? 2 : argc), argv + argc);
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(kUsage, stdout);
        return kExitOk;
    }
    if (command == "issue") return Issue(args);
    if (command == "show-policy") return ShowPolicy(args);
    if (command == "group-key") return GroupKey(args);
    if (command == "recover") return Recover(args);
    return Usage(command.empty() ? "no command given" : "unknown command: " + command);
}
