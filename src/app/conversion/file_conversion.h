#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/conversion/file_operations.h"
#include "app/conversion/outcome.h"
#include "app/run/run_counters.h"
#include "container/file_classification.h"
#include "container/output_batch.h"
#include "container/progress.h"
#include "policy/credential_state.h"
#include "ui/ui.h"

// Converting one file with the run's credentials, the one path every workflow and command-line tool takes:
// the output format, the key set prepared (or a file's key recovered) once the file is known to need it, the
// credential questions, progress, and the outputs of a walk waiting in one batch. What became of each file is
// told once, on the caller's thread; a user who declines to give credentials ends the file with kTkCancelled
// in the credentials step, and the caller decides whether the rest of its run is skipped.

namespace app {

// The formats a plain file is encrypted into. A format is added here and in FileConversion::Encrypt.
enum class OutputFormat {
    kNative,     // in place under the file's own name, or at a target
    kContainer,  // a portable container, named after the file with ".xml" appended
};

// The format the policy's naming rule gives.
[[nodiscard]] OutputFormat FormatFor(const Policy& policy);

// The name the encrypted form of `path` takes in `format`.
[[nodiscard]] std::string EncryptedNameFor(const std::string& path, OutputFormat format);

// What became of one file, told once: before the call that converts it returns, or, when its output waits in
// the batch, once the batch has put it in place (during a later call, or Finish).
using FileDone = std::function<void(const Outcome&)>;

// Makes the run's key set ready before the first encryption that needs it, `source` being the file about to
// be encrypted: kTkOk, kTkCancelled when the user gave no credentials, else why it could not be prepared.
using KeyPreparation = std::function<TkStatus(const std::string& source)>;

struct ConversionSetup {
    bool batched = false;       // outputs wait and take their places together (see OutputBatch)
    bool reencryption = false;  // cancelling a credentials question reverts a re-encryption: asked first
    KeyPreparation prepare;     // none: the run's preparation, asking only when the defaults do not answer
};

// A walk's setup: outputs batched, credentials asked as the run's preparation asks.
[[nodiscard]] ConversionSetup WalkSetup();

// The user gave no credentials for a file, or gave up after wrong ones (the outcome then tells the last).
[[nodiscard]] bool UserGaveUp(const Outcome& outcome);

// What a decryption learnt beyond its outcome.
struct DecryptionNotes {
    FileKind kind = FileKind::kPlain;  // what the source was, once classified
    // The native key recovery's status, when it ran (kTkBadArgument: the key records cannot be read).
    std::optional<TkStatus> nativeKey;
    // With keepProtection: the protection that opened the file, under which its changes can be written back;
    // none when it could not be kept.
    std::shared_ptr<const KeptProtection> kept;
};

// Redraws the wait window's progress as a file's bytes go by: the run's counters with the file's `done` bytes
// in work, once per percent.
[[nodiscard]] PayloadProgress WaitWindowProgress(RunCounters& counters, Ui& ui, bool encrypting);

// One conversion run. Not thread-safe: it runs on the thread of the operation that owns it.
class FileConversion {
  public:
    FileConversion(CredentialState& state, Ui& ui, ConversionSetup setup = {});
    // Puts the outputs still waiting in place (Finish).
    ~FileConversion();
    FileConversion(const FileConversion&) = delete;
    FileConversion& operator=(const FileConversion&) = delete;

    // Encrypts the plain file `source` in `format` at `target`; an empty target path encrypts a native file
    // in place (its plaintext's blocks overwritten once the encrypted file has its name). With `wipeSource`
    // the plain file is wiped (overwritten, then removed) once its encrypted form is in place.
    void Encrypt(const std::string& source, OutputFormat format, const OutputTarget& target, bool wipeSource,
                 const PayloadProgress& progress, const FileDone& done);

    // Encrypts the plain file `source` at `target` under the protection `kept` was taken from, asking
    // nothing.
    void EncryptKeeping(const std::string& source, const OutputTarget& target, const KeptProtection& kept,
                        const PayloadProgress& progress, const FileDone& done);

    // Decrypts the native file or container `source` as `place` says for its kind (a plain file is copied to
    // its target, or left as it is for an empty one): a native file's key through the key recovery, a
    // container's through its certificates and passwords. `access` is the lock the source is held with.
    // `notes`, when given, learns what the source was before `done` is told; with `keepProtection` also what
    // opened it.
    void Decrypt(const std::string& source, SourceAccess access, const PlacementFor& place,
                 const PayloadProgress& progress, const FileDone& done, DecryptionNotes* notes = nullptr,
                 bool keepProtection = false);

    // Puts every waiting output in place and tells their outcomes.
    void Finish();

    // Whether an output for `destination` waits in the batch.
    [[nodiscard]] bool Waiting(const std::string& destination) const;

  private:
    // The keys of a new native file or container, asked for once the source is known to be encryptable.
    [[nodiscard]] TkStatus Prepare(const std::string& source);
    // Runs one operation: its outcome goes to `done` at once unless its output waits in the batch.
    void Run(const std::function<Outcome(const Batching*)>& operation, const FileDone& done);

    CredentialState& state_;
    Ui& ui_;
    ConversionSetup setup_;
    std::optional<OutputBatch> batch_;
};

}  // namespace app
