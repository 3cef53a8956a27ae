// cvault: inspect, encrypt and decrypt files and keep the user's certificates from the command line. Argument
// parsing, passwords, progress and messages live here; the work is the application layer's.

#include <clocale>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "app/exit_codes.h"
#include "app/file_operations.h"
#include "app/jobs.h"
#include "certs/cert_helper.h"
#include "certs/cert_store.h"
#include "certs/personal_store.h"
#include "cli/password_input.h"
#include "cli/progress_line.h"
#include "encoding/encodings.h"
#include "container/native_file.h"
#include "crypto/shared_context.h"
#include "crypto/wipe.h"
#include "policy/password_key_set.h"
#include "policy/password_rules.h"
#include "policy/policy_trailer.h"
#include "policy/user_name.h"

namespace fs = std::filesystem;

namespace {

using app::kExitCredentials;
using app::kExitFailure;
using app::kExitOk;
using app::kExitUsage;

constexpr char kUsage[] =
    "usage: cvault info PATH...\n"
    "       cvault encrypt [--format native|container] [--password-file F] [--recipient SERIAL]... [--keep]\n"
    "                      [-o DEST] PATH...\n"
    "       cvault decrypt [--password-file F] (-o DIR | --in-place) PATH...\n"
    "       cvault certs [import [--password-file F] FILE | remove SERIAL]\n"
    "\n"
    "info      one line per path: \"PATH: plain\", \"PATH: native (records: KIND,...)\" or\n"
    "          \"PATH: container (slots: KIND,...)\"\n"
    "encrypt   native: each file is converted in place and keeps its name (or is written to -o DEST);\n"
    "          container: writes PATH.xml beside each file and wipes the plain file (overwritten with\n"
    "          zeros, then deleted) unless --keep or -o DEST is given; -o DEST names the result, or the\n"
    "          folder that receives the results; folders are encrypted file by file; without --format the\n"
    "          policy's naming rule decides\n"
    "decrypt   native files keep their name, containers lose \".xml\"; with -o DIR plain files are copied\n"
    "          to DIR unchanged; with --in-place the plain file replaces the encrypted one; folders are\n"
    "          decrypted file by file; the user's certificates are tried before a password is asked for\n"
    "certs     one line per usable certificate of the personal store: serial, subject, issuer, expiry date\n"
    "          and friendly name, separated by tabs; import adds a PKCS#12 file (asking for its password)\n"
    "          or a PEM file with a certificate and its key; remove takes a certificate out by its serial\n"
    "\n"
    "--password-file F      read the password from the first line of F (\"-\" reads standard input);\n"
    "                       without it the password is asked for on the terminal\n"
    "--recipient SERIAL     protect for this certificate of the personal store as well (repeatable); a\n"
    "                       password is then used only when --password-file gives one\n"
    "--policy-from PROGRAM  take the policy appended to PROGRAM instead of this program's own\n"
    "\n"
    "exit status: 0 success, 1 failure, 2 usage error, 3 wrong or missing password or certificate\n";

void PrintError(const std::string& path, const std::string& message) {
    std::fprintf(stderr, "cvault: %s: %s\n", path.c_str(), message.c_str());
}

int Usage(const std::string& message) {
    std::fprintf(stderr, "cvault: %s\n%s", message.c_str(), kUsage);
    return kExitUsage;
}

struct Options {
    std::string format;  // empty: the policy's naming rule decides
    std::string policyFrom = kOwnProgramFile;
    std::optional<std::string> passwordFile;
    std::optional<std::string> output;
    bool keep = false;
    bool inPlace = false;
    std::vector<std::u16string> recipients;  // serial texts
    std::vector<std::string> paths;
};

// Parses the options of `command` from argv[2...]; an error message on failure.
std::optional<Options> ParseOptions(const std::string& command, int argc, char** argv, std::string& error) {
    Options options;
    const bool encrypt = command == "encrypt";
    const bool decrypt = command == "decrypt";
    for (int i = 2; i < argc; ++i) {
        const std::string argument = argv[i];
        const bool hasValue = i + 1 < argc;
        if (argument == "--") {
            options.paths.insert(options.paths.end(), argv + i + 1, argv + argc);
            break;
        } else if ((encrypt || decrypt) && argument == "--password-file" && hasValue) {
            options.passwordFile = argv[++i];
        } else if ((encrypt || decrypt) && argument == "-o" && hasValue) {
            options.output = argv[++i];
        } else if (argument == "--policy-from" && hasValue) {
            options.policyFrom = argv[++i];
        } else if (encrypt && argument == "--format" && hasValue) {
            options.format = argv[++i];
        } else if (encrypt && argument == "--keep") {
            options.keep = true;
        } else if (encrypt && argument == "--recipient" && hasValue) {
            std::u16string serial;
            if (Utf8ToUtf16(argv[++i], serial) != kTkOk || serial.empty()) {
                error = "--recipient needs a certificate's serial";
                return std::nullopt;
            }
            options.recipients.push_back(serial);
        } else if (decrypt && argument == "--in-place") {
            options.inPlace = true;
        } else if (argument.size() > 1 && argument[0] == '-') {
            error = "unknown option or missing value: " + argument;
            return std::nullopt;
        } else {
            options.paths.push_back(argument);
        }
    }
    if (options.paths.empty()) error = "no PATH given";
    if (encrypt && !options.format.empty() && options.format != "native" && options.format != "container") {
        error = "--format must be native or container";
    }
    if (decrypt && options.output.has_value() == options.inPlace)
        error = "give exactly one of -o DIR and --in-place";
    if (!error.empty()) return std::nullopt;
    return options;
}

using app::ExitStatus;
using app::Job;

// Collects the files of `paths`, reporting folders that cannot be listed.
void CollectJobs(const std::vector<std::string>& paths, std::vector<Job>& jobs, ExitStatus& exit) {
    if (!app::CollectJobs(paths, jobs, PrintError)) exit.Fail(kExitFailure);
}

// The result path under `output` for `job`, creating the folders it needs.
std::optional<std::string> OutputPath(const fs::path& output, const Job& job, const std::string& name,
                                      ExitStatus& exit) {
    const fs::path target = output / job.relative.parent_path() / name;
    std::error_code error;
    fs::create_directories(target.parent_path(), error);
    if (error) {
        PrintError(target.parent_path().string(), "cannot create the folder (" + error.message() + ")");
        exit.Fail(kExitFailure);
        return std::nullopt;
    }
    return target.string();
}

// The password as UTF-16, from the password file or the terminal; nothing (with a message) on failure.
std::optional<std::u16string> ObtainPassword(const Options& options, bool confirm) {
    std::string error;
    std::optional<std::string> text = options.passwordFile
                                          ? cli::ReadPasswordFile(*options.passwordFile, error)
                                          : cli::AskPassword(confirm, error);
    if (!text) {
        std::fprintf(stderr, "cvault: %s\n", error.c_str());
        return std::nullopt;
    }
    std::u16string password;
    const bool valid = Utf8ToUtf16(text->c_str(), password) == kTkOk;
    cli::WipeText(*text);
    if (!valid) {
        std::fprintf(stderr, "cvault: the password is not valid UTF-8\n");
        return std::nullopt;
    }
    return password;
}

uint64_t SizeOf(const std::string& path) {
    std::error_code error;
    const auto size = fs::file_size(path, error);
    return error ? 0 : size;
}

// Reports a failed outcome for `path`; true when it succeeded.
bool Check(const app::Outcome& outcome, const std::string& path, ExitStatus& exit) {
    if (outcome.ok()) return true;
    PrintError(path, app::DescribeFailure(outcome));
    exit.Fail(outcome.step == app::Step::kCredentials ? kExitCredentials : kExitFailure);
    return false;
}

int Info(const Options& options) {
    ExitStatus exit;
    for (const auto& path : options.paths) {
        std::string description;
        if (Check(app::DescribeFile(path, description), path, exit)) {
            std::printf("%s: %s\n", path.c_str(), description.c_str());
        }
    }
    return exit.value();
}

// Says that a new password breaks the policy's rules, and what they are.
void PrintRules(const Policy& policy) {
    std::u16string rules = RulesHelpText(policy);
    // The dialogs double "&" so that it is not taken as a mnemonic marker; a terminal shows it as it is.
    for (size_t at = rules.find(u"&&"); at != std::u16string::npos; at = rules.find(u"&&", at + 1)) {
        rules.erase(at, 1);
    }
    std::string text;
    if (Utf16ToUtf8(rules.c_str(), text) != kTkOk) text.clear();
    std::fprintf(stderr, "cvault: the password does not meet the policy's rules:\n%s\n", text.c_str());
}

// The certificates to protect for: each --recipient of the personal store, valid now, and the policy's master
// certificate when it is enabled. Nothing (with a message) when a recipient cannot be used.
std::optional<app::Recipients> ChooseRecipients(const Options& options, const Policy& policy,
                                                CAPIHelper& helper) {
    app::Recipients recipients;
    recipients.helper = &helper;
    for (const auto& serial : options.recipients) {
        CertDescriptor descriptor;
        descriptor.serialText = serial;
        descriptor.storeName = kPersonalStore;
        if (!helper.IsCertificateStillValid(descriptor)) {
            std::string text;
            if (Utf16ToUtf8(serial.c_str(), text) != kTkOk) text = "?";
            std::fprintf(stderr, "cvault: certificate %s is not in the personal store or is not valid now\n",
                         text.c_str());
            return std::nullopt;
        }
        recipients.chosen.push_back(descriptor);
    }
    if (recipients.chosen.size() + (policy.masterCertEnabled ? 1 : 0) > kMaxSelectedCertificates) {
        std::fprintf(stderr, "cvault: at most %zu certificates can be recipients\n",
                     kMaxSelectedCertificates);
        return std::nullopt;
    }
    if (policy.masterCertEnabled) {
        CertDescriptor master;
        master.serialText = policy.masterCertSerial;
        master.issuerName = policy.masterCertName;
        master.storeName = policy.masterCertStore;
        recipients.master = master;
    }
    return recipients;
}

int Encrypt(const Options& options, const Policy& policy) {
    if (!options.recipients.empty() && policy.protectionMethod == kProtectPasswordOnly) {
        std::fprintf(stderr, "cvault: the policy allows passwords only; --recipient cannot be used\n");
        return kExitCredentials;
    }
    if (options.recipients.empty() && policy.protectionMethod == kProtectCertificateOnly) {
        std::fprintf(stderr, "cvault: the policy allows certificates only; give --recipient\n");
        return kExitCredentials;
    }
    // With recipients a password is added only when one is given in a file; a certificate-only policy uses
    // none.
    const bool usePassword = policy.protectionMethod != kProtectCertificateOnly &&
                             (options.recipients.empty() || options.passwordFile.has_value());
    cli::PassphraseQuestion passphrases;
    CAPIHelper helper(CertStoreLocationFromEnvironment(), &passphrases);
    const std::optional<app::Recipients> recipients = ChooseRecipients(options, policy, helper);
    if (!recipients) return kExitCredentials;

    ExitStatus exit;
    std::vector<Job> jobs;
    CollectJobs(options.paths, jobs, exit);
    const bool native =
        options.format.empty() ? policy.encryptedNaming != kNamingContainer : options.format == "native";
    std::error_code error;
    // -o names the result itself only for a single file and a destination that is not a folder.
    const bool outputIsFolder =
        options.output && (jobs.size() != 1 || fs::is_directory(*options.output, error) ||
                           fs::is_directory(options.paths.front(), error));
    std::optional<std::u16string> password;
    bool prepared = false;
    // Every native file of one command shares one key set (one key-set key); each gets its own file key.
    std::unique_ptr<KeySet> keySet;
    for (const auto& job : jobs) {
        if (app::IsContainer(job.path) || IsNativeFile(job.path)) {
            PrintError(job.path, "already encrypted; left as it is");
            continue;
        }
        if (!prepared) {
            prepared = true;
            if (usePassword) {
                password = ObtainPassword(options, true);
                if (!password) return kExitCredentials;
                if (password->empty()) {
                    std::fprintf(stderr, "cvault: the password is empty\n");
                    return kExitCredentials;
                }
                if (!PasswordMeetsRules(*password, policy)) {
                    PrintRules(policy);
                    return kExitCredentials;
                }
            }
            if (native) {
                keySet = std::make_unique<KeySet>();
                const TkStatus status =
                    app::PrepareNativeKeySet(*keySet, password ? &*password : nullptr, *recipients, policy);
                if (status != kTkOk) {
                    std::fprintf(stderr, "cvault: the key set could not be prepared: %s\n",
                                 app::DescribeFailure({status, app::Step::kSource}).c_str());
                    return kExitFailure;
                }
            }
        }
        // Native files are converted in place (an empty destination) unless -o says where.
        const std::string resultName =
            native ? job.relative.filename().string() : app::ContainerNameFor(job.relative.filename());
        std::optional<std::string> destination = native ? std::string() : app::ContainerNameFor(job.path);
        if (options.output) {
            destination =
                outputIsFolder ? OutputPath(*options.output, job, resultName, exit) : *options.output;
            if (!destination) continue;
        }
        cli::ProgressLine progress(job.path, SizeOf(job.path));
        const PayloadProgress report = [&](uint64_t done, uint64_t total) { progress.Update(done, total); };
        std::vector<std::u16string> passwords;
        if (password) passwords.push_back(*password);
        const auto outcome =
            native ? app::EncryptToNative(job.path, *destination, *keySet, report)
                   : app::EncryptToContainer(job.path, *destination, passwords, *recipients, report);
        for (auto& copy : passwords) SecureWipe(copy.data(), copy.size() * sizeof(char16_t));
        if (!Check(outcome, job.path, exit)) continue;
        if (!native && !options.keep && !options.output) {
            const auto wiped = app::WipeFile(job.path);
            if (!wiped.ok()) {
                PrintError(job.path, "encrypted, but the plain file could not be wiped: " +
                                         app::DescribeFailure(wiped));
                exit.Fail(kExitFailure);
            }
        }
    }
    if (password) SecureWipe(password->data(), password->size() * sizeof(char16_t));
    return exit.value();
}

int Decrypt(const Options& options) {
    ExitStatus exit;
    std::vector<Job> jobs;
    CollectJobs(options.paths, jobs, exit);
    cli::PassphraseQuestion passphrases;
    CAPIHelper certificates(CertStoreLocationFromEnvironment(), &passphrases);
    std::optional<std::u16string> password;
    for (const auto& job : jobs) {
        const bool container = app::IsContainer(job.path);
        const bool native = !container && IsNativeFile(job.path);
        if (!container && !native && options.inPlace)
            continue;  // a plain file is already what --in-place makes
        const std::string name =
            container ? app::PlainNameFor(job.relative.filename()) : job.relative.filename().string();
        // In place, a native file is converted where it is (an empty destination); a container leaves ".xml".
        const std::optional<std::string> destination =
            options.inPlace ? (native ? std::string() : app::PlainNameFor(job.path))
                            : OutputPath(*options.output, job, name, exit);
        if (!destination) continue;
        if (!container && !native) {
            Check(app::CopyFile(job.path, *destination), job.path, exit);
            continue;
        }
        cli::ProgressLine progress(job.path, SizeOf(job.path));
        const PayloadProgress report = [&](uint64_t done, uint64_t total) { progress.Update(done, total); };
        // The user's certificates first; a password only when none of them opens the file.
        auto outcome = native ? app::DecryptNative(job.path, *destination, certificates, report)
                              : app::DecryptContainer(job.path, *destination, certificates, report);
        if (outcome.step == app::Step::kCredentials) {
            if (!password) {
                password = ObtainPassword(options, false);
                if (!password) return kExitCredentials;
            }
            outcome = native ? app::DecryptNative(job.path, *destination, *password, report)
                             : app::DecryptContainer(job.path, *destination, *password, report);
        }
        std::error_code error;
        if (Check(outcome, job.path, exit) && container && options.inPlace && *destination != job.path &&
            !fs::remove(job.path, error)) {
            PrintError(job.path,
                       "decrypted, but the container could not be removed (" + error.message() + ")");
            exit.Fail(kExitFailure);
        }
    }
    if (password) SecureWipe(password->data(), password->size() * sizeof(char16_t));
    return exit.value();
}

std::string Utf8Of(const std::u16string& text) {
    std::string utf8;
    return Utf16ToUtf8(text.c_str(), utf8) == kTkOk ? utf8 : "?";
}

// cvault certs [import [--password-file F] FILE | remove SERIAL]
int Certs(int argc, char** argv) {
    const CertStoreLocation location = CertStoreLocationFromEnvironment();
    const std::string action = argc > 2 ? argv[2] : "";
    if (action.empty()) {
        CAPIHelper helper(location);
        std::vector<CertDescriptor> list;
        helper.ListUserCerts(list, false, false, false, false, false);
        for (const auto& certificate : list) {
            std::printf("%s\t%s\t%s\t%s\t%s\n", Utf8Of(certificate.serialText).c_str(),
                        Utf8Of(certificate.subjectName).c_str(), Utf8Of(certificate.issuerName).c_str(),
                        Utf8Of(certificate.expiryText).c_str(), Utf8Of(certificate.friendlyName).c_str());
        }
        return kExitOk;
    }
    if (action == "import") {
        std::optional<std::string> passwordFile;
        std::vector<std::string> files;
        for (int i = 3; i < argc; ++i) {
            const std::string argument = argv[i];
            if (argument == "--password-file" && i + 1 < argc)
                passwordFile = argv[++i];
            else
                files.push_back(argument);
        }
        if (files.size() != 1) return Usage("certs import takes one FILE");
        cli::PassphraseQuestion question(passwordFile);
        std::u16string serial;
        const TkStatus status = ImportPersonalCertificate(location, files.front(), &question, serial);
        if (status == kTkOk) {
            std::printf("imported %s\n", Utf8Of(serial).c_str());
            return kExitOk;
        }
        if (status == kTkCancelled || status == kTkBadData) {
            PrintError(files.front(), status == kTkCancelled ? "no password given"
                                                             : "the password is wrong, or the file holds no "
                                                               "certificate with its private key");
            return kExitCredentials;
        }
        PrintError(files.front(), "cannot import: " + app::DescribeFailure({status, app::Step::kOutput}));
        return kExitFailure;
    }
    if (action == "remove") {
        if (argc != 4) return Usage("certs remove takes one SERIAL");
        std::u16string serial;
        if (Utf8ToUtf16(argv[3], serial) != kTkOk) return Usage("the serial is not valid UTF-8");
        const TkStatus status = RemovePersonalCertificate(location, serial);
        if (status == kTkOk) return kExitOk;
        PrintError(argv[3], status == kTkNoSuchItem
                                ? "no certificate with this serial in the personal store"
                                : "cannot remove: " + app::DescribeFailure({status, app::Step::kOutput}));
        return kExitFailure;
    }
    return Usage("unknown certs action: " + action);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(kUsage, stdout);
        return kExitOk;
    }
    // The user's short date format for certificate expiry dates.
    std::setlocale(LC_TIME, "");
    if (command == "certs") return Certs(argc, argv);
    if (command != "info" && command != "encrypt" && command != "decrypt") {
        return Usage(command.empty() ? "no command given" : "unknown command: " + command);
    }
    std::string error;
    const auto options = ParseOptions(command, argc, argv, error);
    if (!options) return Usage(error);
    if (TkInit() != kTkOk || AcquireToolkit() != kTkOk) {
        std::fprintf(stderr, "cvault: the crypto toolkit failed its start-up checks\n");
        return kExitFailure;
    }
    // The policy in force: the record appended to this program (or to --policy-from), else the defaults.
    Policy policy;
    PasswordAttempts attempts;
    if (LoadPolicy(options->policyFrom, CertStoreLocationFromEnvironment(), policy, attempts) != kTkOk) {
        std::fprintf(stderr, "cvault: the policy's master certificate could not be installed\n");
        ReleaseToolkit();
        TkShutdown();
        return kExitFailure;
    }
    const int status = command == "info"      ? Info(*options)
                       : command == "encrypt" ? Encrypt(*options, policy)
                                              : Decrypt(*options);
    ReleaseToolkit();
    TkShutdown();
    return status;
}
