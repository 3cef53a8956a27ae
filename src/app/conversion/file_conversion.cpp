/*
 * Converts single files for a run: chooses the output format from the policy and routes encryption
 * and decryption through the lower-level file operations with the run's credentials. A
 * FileConversion may own an OutputBatch. Run gives each operation a Batching and reports any
 * outcome that is not ok at once. An ok outcome from a batched operation is reported by the batch
 * once it places the output, during a later Deliver, Finish or destruction. Key preparation is
 * deferred into callbacks so credentials are asked only once a source needs them, and Decrypt
 * wraps its steps to record what it learnt in DecryptionNotes.
 */
#include "app/conversion/file_conversion.h"

#include <memory>

#include "app/credentials/credential_commands.h"
#include "app/credentials/credential_steps.h"
#include "app/credentials/tavrs_file_handler.h"
#include "app/run/temporary_folder.h"
#include "host/logging.h"

namespace app {
namespace {

// The protection `take` keeps, or nothing when it cannot be kept (the changes are then written as any new
// file of the run is).
std::shared_ptr<const KeptProtection> Kept(const std::function<TkStatus(KeptProtection&)>& take) {
    // A failed take yields null, so a partly filled protection is not handed out.
    auto kept = std::make_shared<KeptProtection>();
    if (take(*kept) != kTkOk) return nullptr;
    return kept;
}

}  // namespace

OutputFormat FormatFor(const Policy& policy) {
    return policy.encryptedNaming == kNamingContainer ? OutputFormat::kContainer : OutputFormat::kNative;
}

std::string EncryptedNameFor(const std::string& path, OutputFormat format) {
    return format == OutputFormat::kContainer ? ContainerNameFor(path) : path;
}

ConversionSetup WalkSetup() {
    ConversionSetup setup;
    setup.batched = true;
    return setup;
}

bool UserGaveUp(const Outcome& outcome) {
    // Only an outcome in the credentials step with no problem counts: kTkCancelled when the user
    // declined, kTkBadData when the last credentials given were wrong.
    return outcome.step == Step::kCredentials && outcome.problem == Problem::kNone &&
           (outcome.status == kTkCancelled || outcome.status == kTkBadData);
}

PayloadProgress WaitWindowProgress(RunCounters& counters, Ui& ui, bool encrypting) {
    // The counter is shared so every copy of the returned callback compares against one last
    // percent; -1 makes the first call draw.
    const auto shown = std::make_shared<int>(-1);
    // counters and ui are held by reference and must outlive the callback.
    return [&counters, &ui, encrypting, shown](uint64_t done, uint64_t) {
        const ProgressText text = ProgressOf(counters, encrypting, done);
        if (text.percent == *shown) return;
        *shown = text.percent;
        ui.ShowWaitProgress(text.line1, text.line2, text.percent);
    };
}

FileConversion::FileConversion(CredentialState& state, Ui& ui, ConversionSetup setup)
    : state_(state), ui_(ui), setup_(std::move(setup)) {
    if (setup_.batched) batch_.emplace();
}

FileConversion::~FileConversion() {
    // Flushing here places and reports the outputs still waiting when the run ends without Finish.
    Finish();
}

void FileConversion::Finish() {
    if (batch_) batch_->Flush();
}

bool FileConversion::Waiting(const std::string& destination) const {
    return batch_ && batch_->Waiting(destination);
}

TkStatus FileConversion::Prepare(const std::string& source) {
    // A setup's own preparation replaces the run's default preparation entirely.
    if (setup_.prepare) return setup_.prepare(source);
    return PrepareForEncryption(state_, ui_, Utf16Argument(source), setup_.reencryption);
}

void FileConversion::Run(const std::function<Outcome(const Batching*)>& operation, const FileDone& done) {
    if (!batch_) {
        done(operation(nullptr));
        return;
    }
    // batching refers to batch_ and done and lives only for this one operation call.
    const Batching batching{*batch_, done};
    const Outcome outcome = operation(&batching);
    // A success so far waits for its place in the batch; anything else has ended.
    if (!outcome.ok()) done(outcome);
    // Deliver runs after every operation, ok or not, so outputs waiting from earlier files may be
    // placed and reported during this call.
    batch_->Deliver();
}

void FileConversion::Encrypt(const std::string& source, OutputFormat format, const OutputTarget& target,
                             bool wipeSource, const PayloadProgress& progress, const FileDone& done) {
    // A native file written elsewhere leaves its plain source behind: wiped afterwards when asked.
    const bool wipeAfter = format == OutputFormat::kNative && wipeSource && !target.path.empty();
    // Wrapping done defers the wipe until the outcome is told, which when batched is after the
    // batch has placed the output; a failed wipe turns success into kPlainNotWiped.
    const FileDone ended = [done, source, wipeAfter](const Outcome& outcome) {
        if (!wipeAfter || !outcome.ok()) return done(outcome);
        const TkStatus wiped = WipeFile(source);
        done(wiped == kTkOk ? outcome : DoneBut(Problem::kPlainNotWiped, wiped));
    };
    switch (format) {
        case OutputFormat::kNative:
            return Run(
                [&](const Batching* batching) {
                    TkStatus prepared = kTkOk;
                    // EncryptToNative calls this only after the source passes its checks, so
                    // Prepare and any credential question run only for an encryptable file; an
                    // empty document counts as no key set.
                    const KeySetSource keySet = [&]() -> const KeySet* {
                        prepared = Prepare(source);
                        const KeySet* keys = state_.keys.Holder();
                        return prepared == kTkOk && keys != nullptr && !keys->Document().empty() ? keys
                                                                                                 : nullptr;
                    };
                    const Outcome outcome = EncryptToNative(source, target, keySet, progress, batching);
                    // No key set: the preparation says why (kTkCancelled when the user gave no credentials).
                    if (outcome.step == Step::kCredentials && prepared != kTkOk)
                        return Failed(prepared, Step::kCredentials);
                    return outcome;
                },
                ended);
        case OutputFormat::kContainer:
            return Run(
                [&](const Batching* batching) {
                    // The handler is given Prepare as a callback, likewise deferring the question
                    // until the container needs keys.
                    TAVRSFileHandler handler(state_, ui_, setup_.reencryption);
                    return handler.EncryptFileinTAVRSFormat(
                        source, target, wipeSource, progress, [&] { return Prepare(source); }, batching);
                },
                ended);
    }
}

void FileConversion::EncryptKeeping(const std::string& source, const OutputTarget& target,
                                    const KeptProtection& kept, const PayloadProgress& progress,
                                    const FileDone& done) {
    // Nothing is asked, so nothing waits: the write-back of one changed file is placed at once.
    done(EncryptKeepingProtection(source, target, kept, progress));
}

void FileConversion::Decrypt(const std::string& source, SourceAccess access, const PlacementFor& place,
                             const PayloadProgress& progress, const FileDone& done, DecryptionNotes* notes,
                             bool keepProtection) {
    // learnt is reset before use, so notes from an earlier file do not carry over; without notes
    // the results go into a local that is then discarded.
    DecryptionNotes unused;
    DecryptionNotes& learnt = notes != nullptr ? *notes : unused;
    learnt = {};
    TAVRSFileHandler handler(state_, ui_);
    DecryptionSteps steps = DecryptionWithCredentials(state_, ui_, handler);
    // The original recovery is captured by value and wrapped to record its status and, when asked,
    // to copy the key and header while the file and key buffer are still live.
    steps.nativeKey = [&, recover = steps.nativeKey](const FileObject& file, const std::string& path,
                                                     uint8_t key[32]) {
        learnt.nativeKey = recover(file, path, key);
        if (keepProtection && *learnt.nativeKey == kTkOk)
            learnt.kept = Kept([&](KeptProtection& into) { return KeepNativeProtection(file, key, into); });
        return *learnt.nativeKey;
    };
    if (keepProtection) {
        // Only with keepProtection is the container step replaced, by one that hands the handler a
        // callback taking the opened container's file key.
        steps.container = [&](FileObject&& file, const std::string& path, const Placement& placement,
                              const PayloadProgress& written) {
            return handler.DecryptTAVRSEncryptedFile(
                std::move(file), path, placement, written, [&](const EncryptedContainer& container) {
                    learnt.kept =
                        Kept([&](KeptProtection& into) { return KeepContainerProtection(container, into); });
                });
        };
    }
    Run(
        [&](const Batching* batching) {
            // Wrapping place records the kind as soon as the source is classified, before done is
            // told, and attaches this operation's batching to the placement.
            const PlacementFor batched = [&](FileKind kind) {
                learnt.kind = kind;
                Placement placement = place(kind);
                placement.batching = batching;
                return placement;
            };
            return DecryptFile(source, access, batched, steps, progress);
        },
        done);
}

}  // namespace app
