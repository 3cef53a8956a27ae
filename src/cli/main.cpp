// cvault: inspect, encrypt and decrypt files and keep the user's certificates from the command line. Argument
// parsing, passwords, progress and messages live here; the work is the application layer's.

#include <sys/stat.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/run/exit_codes.h"
#include "certs/cert_store.h"
#include "certs/token_store.h"
#include "cli/cert_commands.h"
#include "cli/file_commands.h"
#include "cli/messages.h"
#include "cli/options.h"
#include "cli/terminal_ui.h"
#include "host/logging.h"
#include "host/own_program.h"
#include "host/process_protection.h"
#include "policy/credential_state.h"
#include "policy/policy_trailer.h"

namespace {

using app::kExitFailure;
using app::kExitOk;
using app::kExitUsage;

int Usage(const std::string& command, const std::string& message) {
    cli::PrintError(message);
    std::fputs(cli::UsageOf(command).c_str(), stderr);
    return kExitUsage;
}

// A program whose own file cannot be read cannot tell whether it is an issued copy: it does not run, rather
// than run with the defaults. `cause` is the errno value.
void PrintUnreadableProgram(const std::string& program, int cause) {
    cli::PrintError(program, std::string("the program's own file cannot be read (") + std::strerror(cause) +
                                 "), so the policy it may carry cannot be applied");
}

// The policy in force: the record appended to this program's own file, also when it was started through the
// dynamic loader. Only an unissued copy may take another copy's record with --policy-from, and then that copy
// must carry one. False (with the message and `exit`) when the command cannot run under a policy, as when the
// program's own file cannot be found or read.
bool LoadPolicyInForce(const cli::Options& options, Policy& policy, PasswordAttempts& attempts, int& exit) {
    const CertStoreLocation stores = CertStoreLocationFromEnvironment();
    exit = kExitFailure;
    std::string ownProgram;
    std::string error;
    if (!OwnProgramFile(DefaultHostPaths(), ownProgram, error)) {
        cli::PrintError(error);
        return false;
    }
    std::string program = ownProgram;
    if (options.policyFrom) {
        PolicyRecord own;
        const PolicyOutcome ownOutcome = ReadPolicyRecord(ownProgram, own);
        if (ownOutcome == PolicyOutcome::kUnreadable) {
            PrintUnreadableProgram(ownProgram, errno);
            return false;
        }
        if (ownOutcome != PolicyOutcome::kNoRecord) {
            cli::PrintError("--policy-from",
                            "this copy carries its own policy; only an unissued copy takes another's");
            exit = kExitUsage;
            return false;
        }
        program = *options.policyFrom;
        struct stat info {};
        if (stat(program.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
            cli::PrintError(program,
                            stat(program.c_str(), &info) != 0 ? "no such file" : "not a regular file");
            return false;
        }
    }
    PolicyOutcome outcome = PolicyOutcome::kNoRecord;
    if (LoadPolicy(program, stores, policy, attempts, &outcome) != kTkOk) {
        cli::PrintError("the policy's master certificate could not be installed");
        return false;
    }
    if (outcome == PolicyOutcome::kUnreadable && !options.policyFrom) {
        PrintUnreadableProgram(program, errno);
        return false;
    }
    if (options.policyFrom && outcome != PolicyOutcome::kApplied) {
        cli::PrintError(program, outcome == PolicyOutcome::kNoRecord
                                     ? "carries no policy"
                                     : "its policy record is damaged or cannot be read");
        return false;
    }
    exit = kExitOk;
    return true;
}

int RunFileCommand(const std::string& command, int argc, char** argv) {
    cli::Options options;
    std::string error;
    switch (cli::ParseOptions(command, argc, argv, options, error)) {
        case cli::Parsed::kHelp:
            std::fputs(cli::UsageOf(command).c_str(), stdout);
            return kExitOk;
        case cli::Parsed::kError:
            return Usage(command, error);
        case cli::Parsed::kOptions:
            break;
    }
    CredentialState state;
    if (state.keys.Load() != kTkOk) {
        cli::PrintError("the crypto toolkit failed its start-up checks");
        return kExitFailure;
    }
    int status = kExitOk;
    if (LoadPolicyInForce(options, state.policy, state.attempts, status)) {
        cli::TerminalUi ui(options.passwordFile, options.pinFile);
        TokenStore tokens(TokenModuleChoiceFromSettings(DefaultHostPaths()), &ui);
        CAPIHelper certificates(CertStoreLocationFromEnvironment(), &ui, &tokens);
        state.certificates = &certificates;
        status = command == "info"      ? cli::Info(options)
                 : command == "encrypt" ? cli::Encrypt(options, state, ui)
                                        : cli::Decrypt(options, state, ui);
    }
    return status;
}

// The logging client, from start-up to exit: the certificate helper's and the handler's decisions reach the
// product line's logger when one is installed.
class LoggingSession {
  public:
    LoggingSession() { StartLogging(HostPaths{}); }
    ~LoggingSession() { StopLogging(); }
    LoggingSession(const LoggingSession&) = delete;
    LoggingSession& operator=(const LoggingSession&) = delete;
};

}  // namespace

int main(int argc, char** argv) {
    // Nothing this run holds (passwords, keys, plaintext) may end up in a core file.
    if (!ProtectProcessSecrets()) cli::PrintError("warning", "core files could not be turned off");
    const LoggingSession logging;
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(cli::UsageOf("").c_str(), stdout);
        return kExitOk;
    }
    // The user's short date format for certificate expiry dates.
    std::setlocale(LC_TIME, "");
    if (command == "certs") return cli::Certs(argc, argv);
    if (command == "info" || command == "encrypt" || command == "decrypt")
        return RunFileCommand(command, argc, argv);
    return Usage("", command.empty() ? "no command given" : "unknown command: " + command);
}
