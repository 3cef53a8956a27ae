#include "cli/file_commands.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>

#include "app/exit_codes.h"
#include "app/file_operations.h"
#include "app/jobs.h"
#include "certs/cert_helper.h"
#include "certs/cert_store.h"
#include "cli/messages.h"
#include "cli/password_input.h"
#include "cli/progress_line.h"
#include "policy/password_rules.h"

namespace cli {
namespace {

namespace fs = std::filesystem;

using app::ExitStatus;
using app::Job;
using app::kExitCredentials;
using app::kExitFailure;

std::vector<Job> CollectJobs(const std::vector<std::string>& paths, ExitStatus& exit) {
    std::vector<Job> jobs;
    if (!app::CollectJobs(paths, jobs,
                          [](const std::string& path, const std::string& text) { PrintError(path, text); }))
        exit.Fail(kExitFailure);
    return jobs;
}

// Makes the folder `folder` (and those above it) for outputs; false, with the message, when it cannot.
bool MakeFolder(const fs::path& folder, ExitStatus& exit) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (!error) return true;
    PrintError(folder.string(), "cannot create the folder (" + error.message() + ")");
    exit.Fail(kExitFailure);
    return false;
}

// Reports a failed outcome for `path`; true when it succeeded.
bool Check(const app::Outcome& outcome, const std::string& path, ExitStatus& exit) {
    if (outcome.ok()) return true;
    PrintError(path, app::DescribeFailure(outcome));
    exit.Fail(outcome.step == app::Step::kCredentials && outcome.problem == app::Problem::kNone
                  ? kExitCredentials
                  : kExitFailure);
    return false;
}

// The password from the password file or the terminal; false (with the message) when there is none.
bool ObtainPassword(const Options& options, bool confirm, SecretText& password) {
    std::string error;
    const bool given = options.passwordFile ? ReadPasswordFile(*options.passwordFile, password, error)
                                            : AskPassword(confirm, password, error);
    if (!given) PrintError(error);
    return given;
}

// Says that a new password breaks the policy's rules, and what they are.
void PrintRules(const Policy& policy) {
    std::u16string rules = RulesHelpText(policy);
    // The dialogs double "&" so that it is not taken as a mnemonic marker; a terminal shows it as it is.
    for (size_t at = rules.find(u"&&"); at != std::u16string::npos; at = rules.find(u"&&", at + 1))
        rules.erase(at, 1);
    std::fprintf(stderr,
                 "cvault: the password does not meet the policy's rules:\n%s\nMaximum password length %zu\n",
                 Utf8Of(rules).c_str(), kMaxPasswordLength);
}

// The certificates to protect for: each --recipient of the personal store, usable now and allowed to receive
// an envelope, and the policy's master certificate when it is enabled. Nothing (with a message) when a
// recipient cannot be used.
std::optional<app::Recipients> ChooseRecipients(const Options& options, const Policy& policy,
                                                CAPIHelper& helper) {
    app::Recipients recipients;
    recipients.helper = &helper;
    for (const auto& serial : options.recipients) {
        CertDescriptor descriptor;
        descriptor.serialText = serial;
        descriptor.storeName = kPersonalStore;
        CertificateRef certificate;
        const char* refusal = nullptr;
        if (helper.FindCertificateBySerial(descriptor, certificate) != 0)
            refusal = "no certificate with this serial in the personal store";
        else if (!helper.IsEncryptionCertValid(certificate.get()))
            refusal =
                "the certificate is not usable now (expired, not yet valid, revoked, or its chain is not "
                "trusted)";
        else if (!AllowsKeyTransport(certificate.get()))
            refusal =
                "the certificate's key usage does not allow key encipherment, so it cannot protect files";
        if (refusal != nullptr) {
            PrintError("--recipient " + Utf8Of(serial), refusal);
            return std::nullopt;
        }
        recipients.chosen.push_back(descriptor);
    }
    if (recipients.chosen.size() + (policy.masterCertEnabled ? 1 : 0) > kMaxSelectedCertificates) {
        PrintError("at most " + std::to_string(kMaxSelectedCertificates) + " certificates can be recipients");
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

// The keys of one encrypt command, made when the first file that can be encrypted needs them: the password,
// asked for once and checked against the policy's rules, then the native key set (one key-set key for every
// file of the command; each file gets its own file key) or the container keys.
class EncryptionKeys {
  public:
    EncryptionKeys(const Options& options, const Policy& policy, app::Recipients recipients, bool usePassword)
        : options_(options), policy_(policy), usePassword_(usePassword) {
        containerKeys_.recipients = std::move(recipients);
    }

    const KeySet* NativeKeySet() {
        if (!keySet_ && !failure_ && ObtainPasswordOnce()) {
            auto keySet = std::make_unique<KeySet>();
            const TkStatus status = app::PrepareNativeKeySet(
                *keySet, usePassword_ ? std::optional(TextOf(password_)) : std::nullopt,
                containerKeys_.recipients, policy_);
            if (status == kTkOk) {
                keySet_ = std::move(keySet);
            } else {
                PrintError(status == kTkRequestTooLarge
                               ? "the key records for this many recipients do not fit in a native header"
                           : status == kTkBadArgument
                               ? "a certificate envelope could not be made"
                               : "the key set could not be prepared: " + app::DescribeStatus(status));
                failure_ = kExitFailure;
            }
        }
        return keySet_.get();
    }

    const app::ContainerKeys* ContainerKeys() {
        if (failure_ || !ObtainPasswordOnce()) return nullptr;
        containerKeys_.passwords.clear();
        if (usePassword_) containerKeys_.passwords.push_back(TextOf(password_));
        return &containerKeys_;
    }

    // The exit status of a failure to make the keys (the user has been told why), or 0.
    [[nodiscard]] int failure() const { return failure_; }

  private:
    bool ObtainPasswordOnce() {
        if (!usePassword_ || asked_) return failure_ == 0;
        asked_ = true;
        if (!ObtainPassword(options_, true, password_)) {
            failure_ = kExitCredentials;
        } else if (password_.empty()) {
            PrintError("the password is empty");
            failure_ = kExitCredentials;
        } else if (!PasswordMeetsRules(TextOf(password_), policy_)) {
            PrintRules(policy_);
            failure_ = kExitCredentials;
        }
        return failure_ == 0;
    }

    const Options& options_;
    const Policy& policy_;
    bool usePassword_;
    bool asked_ = false;
    int failure_ = 0;
    SecretText password_;
    std::unique_ptr<KeySet> keySet_;
    app::ContainerKeys containerKeys_;
};

}  // namespace

int Info(const Options& options) {
    ExitStatus exit;
    for (const auto& path : options.paths) {
        std::string description;
        const app::Outcome outcome = app::DescribeFile(path, description);
        if (outcome.problem == app::Problem::kDamagedNative ||
            outcome.problem == app::Problem::kDamagedContainer) {
            std::printf("%s: %s\n", path.c_str(), app::DescribeFailure(outcome).c_str());
        } else if (Check(outcome, path, exit)) {
            std::printf("%s: %s\n", path.c_str(), description.c_str());
        }
    }
    return exit.value();
}

int Encrypt(const Options& options, const Policy& policy) {
    if (!options.recipients.empty() && policy.protectionMethod == kProtectPasswordOnly) {
        PrintError("the policy allows passwords only; --recipient cannot be used");
        return kExitCredentials;
    }
    if (options.recipients.empty() && policy.protectionMethod == kProtectCertificateOnly) {
        PrintError("the policy allows certificates only; give --recipient");
        return kExitCredentials;
    }
    // With recipients a password is added only when one is given in a file; a certificate-only policy uses
    // none.
    const bool usePassword = policy.protectionMethod != kProtectCertificateOnly &&
                             (options.recipients.empty() || options.passwordFile.has_value());
    PassphraseQuestion passphrases;
    CAPIHelper helper(CertStoreLocationFromEnvironment(), &passphrases);
    std::optional<app::Recipients> recipients = ChooseRecipients(options, policy, helper);
    if (!recipients) return kExitCredentials;

    ExitStatus exit;
    const std::vector<Job> jobs = CollectJobs(options.paths, exit);
    const bool native =
        options.format.empty() ? policy.encryptedNaming != kNamingContainer : options.format == "native";
    std::error_code error;
    // -o names the result itself only for a single file and a destination that is not a folder.
    const bool outputIsFolder =
        options.output && (jobs.size() != 1 || fs::is_directory(*options.output, error) ||
                           fs::is_directory(options.paths.front(), error));
    EncryptionKeys keys(options, policy, std::move(*recipients), usePassword);
    for (const auto& job : jobs) {
        const fs::path folder = outputIsFolder ? fs::path(*options.output) / job.relative : fs::path();
        if (job.folder) {
            if (outputIsFolder) MakeFolder(folder, exit);
            continue;
        }
        // Native files are converted in place (an empty target) unless -o says where.
        OutputTarget target(native ? std::string() : app::ContainerNameFor(job.path), options.force);
        if (outputIsFolder) {
            if (!MakeFolder(folder.parent_path(), exit)) continue;
            target.path = (native ? folder : fs::path(app::ContainerNameFor(folder.string()))).string();
        } else if (options.output) {
            target.path = *options.output;
        }
        ProgressLine progress(job.path);
        const app::Outcome outcome =
            native ? app::EncryptToNative(
                         job.path, target, [&] { return keys.NativeKeySet(); }, progress.Report())
                   : app::EncryptToContainer(
                         job.path, target, [&] { return keys.ContainerKeys(); },
                         !options.keep && !options.output, progress.Report());
        if (keys.failure() != 0) return keys.failure();
        Check(outcome, job.path, exit);
    }
    return exit.value();
}

int Decrypt(const Options& options) {
    ExitStatus exit;
    const std::vector<Job> jobs = CollectJobs(options.paths, exit);
    PassphraseQuestion passphrases;
    CAPIHelper certificates(CertStoreLocationFromEnvironment(), &passphrases);
    // The password is asked for once, when the first file that needs one comes.
    SecretText password;
    std::optional<bool> given;
    const app::DecryptionKeys keys{&certificates, [&]() -> std::optional<std::u16string_view> {
                                       if (!given) given = ObtainPassword(options, false, password);
                                       return *given ? std::optional(TextOf(password)) : std::nullopt;
                                   }};
    for (const auto& job : jobs) {
        const fs::path folder = options.output ? fs::path(*options.output) / job.relative : fs::path();
        if (job.folder) {
            if (options.output) MakeFolder(folder, exit);
            continue;
        }
        if (options.output && !MakeFolder(folder.parent_path(), exit)) continue;
        const app::PlacementFor place = [&](FileKind kind) -> app::Placement {
            const bool container = kind == FileKind::kContainer;
            if (options.output) {
                const std::string name = container ? app::PlainNameFor(folder.string()) : folder.string();
                return {OutputTarget(name, options.force), false};
            }
            // In place a container beside its plaintext is removed once that is written; one without ".xml"
            // is replaced by it, as a native file is.
            const std::string plainName = app::PlainNameFor(job.path);
            if (container && plainName != job.path) return {OutputTarget(plainName, options.force), true};
            return {OutputTarget(), false};
        };
        ProgressLine progress(job.path);
        const app::Outcome outcome =
            app::DecryptFile(job.path, options.inPlace ? SourceAccess::kConvert : SourceAccess::kRead, place,
                             keys, progress.Report());
        if (given && !*given) return kExitCredentials;
        Check(outcome, job.path, exit);
    }
    return exit.value();
}

}  // namespace cli
