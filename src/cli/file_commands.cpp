#include "cli/file_commands.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "app/conversion/file_conversion.h"
#include "app/conversion/file_operations.h"
#include "app/conversion/jobs.h"
#include "app/credentials/credential_commands.h"
#include "app/run/exit_codes.h"
#include "cli/messages.h"
#include "cli/progress_line.h"
#include "container/link_free_path.h"
#include "encoding/display_text.h"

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

// Makes the folder beneath `tree` that receives `job`'s result and gives the result's path; false, with the
// message, when it cannot.
bool MakeFolderFor(app::OutputTree& tree, const Job& job, std::string& result, ExitStatus& exit) {
    std::string failed;
    const int error = tree.MakeFolderFor(job, result, failed);
    if (error == 0) return true;
    if (!failed.empty()) PrintError(failed, app::OutputTree::DescribeFailure(error));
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

// Chooses each --recipient, which then protects every file of the command. False (with a message) when one
// cannot be used.
bool ChooseRecipients(const Options& options, CredentialState& state) {
    for (const auto& serial : options.recipients) {
        const char* refusal = nullptr;
        switch (app::ChooseCertificate(state, serial)) {
            case app::CertificateChoice::kChosen:
                continue;
            case app::CertificateChoice::kNotFound:
                refusal = "no certificate with this serial in the personal store";
                break;
            case app::CertificateChoice::kNotUsable:
                refusal =
                    "the certificate is not usable now (expired, not yet valid, revoked, or its chain is not "
                    "trusted)";
                break;
            case app::CertificateChoice::kNoKeyTransport:
                refusal =
                    "the certificate's key usage does not allow key encipherment, so it cannot protect files";
                break;
            case app::CertificateChoice::kTooMany:
                PrintError("at most " + std::to_string(kMaxSelectedCertificates) +
                           " certificates can be recipients");
                return false;
        }
        PrintError("--recipient " + Utf8Of(serial), refusal);
        return false;
    }
    return true;
}

// Makes the credentials ready once the first file that can be encrypted needs them; with recipients and a
// password file, the password is made the default first, so that it protects the files too. A failure ends
// the command; the user has been told why.
class Preparation {
  public:
    Preparation(const Options& options, CredentialState& state, Ui& ui)
        : options_(options), state_(state), ui_(ui) {}

    TkStatus Run(const std::string& path) {
        if (!state_.credentials.KeyPreparationNeeded()) return kTkOk;
        const std::u16string name = DisplayText(path);
        TkStatus status = kTkOk;
        if (!options_.recipients.empty() && options_.passwordFile)
            status = app::SetDefaultPassword(state_, ui_);
        if (status == kTkOk || status == kTkUnavailable)
            status = app::PrepareForEncryption(state_, ui_, name);
        if (status == kTkOk) return status;
        if (status == kTkCancelled) {
            failure_ = kExitCredentials;
        } else {
            PrintError(status == kTkRequestTooLarge
                           ? "the key records for this many recipients do not fit in a native header"
                       : status == kTkBadArgument
                           ? "a certificate envelope could not be made"
                           : "the key set could not be prepared: " + app::DescribeStatus(status));
            failure_ = kExitFailure;
        }
        return status;
    }

    // The exit status of a failed preparation, or 0.
    [[nodiscard]] int failure() const { return failure_; }

  private:
    const Options& options_;
    CredentialState& state_;
    Ui& ui_;
    int failure_ = 0;
};

}  // namespace

int Info(const Options& options) {
    ExitStatus exit;
    for (const auto& path : options.paths) {
        std::string description;
        const app::Outcome outcome = app::DescribeFile(ResolveNamedPath(path), description);
        if (outcome.problem == app::Problem::kDamagedNative ||
            outcome.problem == app::Problem::kDamagedContainer) {
            std::printf("%s: %s\n", path.c_str(), app::DescribeFailure(outcome).c_str());
        } else if (Check(outcome, path, exit)) {
            std::printf("%s: %s\n", path.c_str(), description.c_str());
        }
    }
    return exit.value();
}

int Encrypt(const Options& options, CredentialState& state, Ui& ui) {
    if (!options.recipients.empty() && state.policy.protectionMethod == kProtectPasswordOnly) {
        PrintError("the policy allows passwords only; --recipient cannot be used");
        return kExitCredentials;
    }
    if (!ChooseRecipients(options, state)) return kExitCredentials;

    ExitStatus exit;
    const std::vector<Job> jobs = CollectJobs(options.paths, exit);
    const app::OutputFormat format = options.format.empty()       ? app::FormatFor(state.policy)
                                     : options.format == "native" ? app::OutputFormat::kNative
                                                                  : app::OutputFormat::kContainer;
    std::error_code error;
    // -o names the result itself only for a single file and a destination that is not a folder.
    const bool outputIsFolder =
        options.output && (jobs.size() != 1 || fs::is_directory(*options.output, error) ||
                           fs::is_directory(options.paths.front(), error));
    Preparation preparation(options, state, ui);
    app::ConversionSetup setup = app::WalkSetup();
    setup.prepare = [&preparation](const std::string& path) { return preparation.Run(path); };
    app::FileConversion conversion(state, ui, setup);
    app::OutputTree tree(outputIsFolder ? *options.output : std::string());
    for (const auto& job : jobs) {
        std::string result;
        if (outputIsFolder && !MakeFolderFor(tree, job, result, exit)) continue;
        if (job.folder) continue;
        // Native files are converted in place (an empty target) unless -o says where.
        const bool native = format == app::OutputFormat::kNative;
        OutputTarget target(native ? std::string() : app::EncryptedNameFor(job.path, format), options.force);
        if (outputIsFolder) {
            target.path = app::EncryptedNameFor(result, format);
        } else if (options.output) {
            target.path = ResolveNamedPath(*options.output);
        }
        ProgressLine progress(job.path);
        conversion.Encrypt(job.path, format, target, !options.keep && !options.output, progress.Report(),
                           [&preparation, &exit, path = job.path](const app::Outcome& outcome) {
                               // A failed preparation has said why, and ends the command.
                               if (preparation.failure() == 0 || outcome.step != app::Step::kCredentials)
                                   Check(outcome, path, exit);
                           });
        if (preparation.failure() != 0) {
            conversion.Finish();
            return preparation.failure();
        }
    }
    conversion.Finish();
    return exit.value();
}

int Decrypt(const Options& options, CredentialState& state, Ui& ui) {
    ExitStatus exit;
    const std::vector<Job> jobs = CollectJobs(options.paths, exit);
    app::FileConversion conversion(state, ui, app::WalkSetup());
    app::OutputTree tree(options.output ? *options.output : std::string());
    // Giving up on a file's password ends the command.
    bool cancelled = false;
    for (const auto& job : jobs) {
        std::string result;
        if (options.output && !MakeFolderFor(tree, job, result, exit)) continue;
        if (job.folder) continue;
        const app::PlacementFor place = [&](FileKind kind) -> app::Placement {
            const bool container = kind == FileKind::kContainer;
            if (options.output) {
                const std::string name = container ? app::PlainNameFor(result) : result;
                return {OutputTarget(name, options.force), false};
            }
            // In place a container beside its plaintext is removed once that is written; one without ".xml"
            // is replaced by it, as a native file is.
            const std::string plainName = app::PlainNameFor(job.path);
            if (container && plainName != job.path) return {OutputTarget(plainName, options.force), true};
            return {OutputTarget(), false};
        };
        ProgressLine progress(job.path);
        conversion.Decrypt(job.path, options.inPlace ? SourceAccess::kConvert : SourceAccess::kRead, place,
                           progress.Report(),
                           [&exit, &cancelled, path = job.path](const app::Outcome& outcome) {
                               Check(outcome, path, exit);
                               if (outcome.step == app::Step::kCredentials && outcome.status == kTkCancelled)
                                   cancelled = true;
                           });
        if (cancelled) break;
    }
    conversion.Finish();
    return exit.value();
}

}  // namespace cli
