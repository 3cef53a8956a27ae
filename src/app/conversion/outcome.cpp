/*
 * Turns an Outcome into one line of English for a front end. An Outcome is either a failed status
 * with the step it failed at, or a refusal Problem with its detail and output path. Failed,
 * Refused and DoneBut build outcomes, and DoneBut marks work that finished but whose follow-up
 * step failed. DescribeFailure picks its text in a fixed order: a Problem first, then the statuses
 * of the credentials step, then the causes of an output failure, and last the plain words from
 * DescribeStatus.
 */
#include "app/conversion/outcome.h"

#include <utility>

#include "crypto/password_key.h"

namespace app {
namespace {

// The words for a failure to write an output: a missing name is its folder's, a busy file is the output.
std::string OutputCause(TkStatus status) {
    if (status == kTkNoSuchFile) return "the folder does not exist";
    // kTkAlreadySet is grouped with kTkFileBusy as in DescribeStatus, but it is phrased about the
    // output ("it") rather than "the file".
    if (status == kTkAlreadySet || status == kTkFileBusy) return "it is in use by another program";
    // Any other status falls through to the general words, so kTkDiskFull still reads "the disk is
    // full".
    return DescribeStatus(status);
}

// Gives the phrase that follows a file's name in a message. kHardLinks splices in the name count
// from detail, the two damaged kinds splice in the failed rule, the output problems splice in the
// output path, and the two done-but problems name their status.
std::string ProblemText(const Outcome& outcome) {
    switch (outcome.problem) {
        case Problem::kNone:
            // kNone leaves the switch and returns the empty string at the end; DescribeFailure
            // only calls this when a problem is set.
            break;
        case Problem::kSymbolicLink:
            return "is a symbolic link; name the file it points to";
        case Problem::kDevice:
            return "is a device, not a regular file";
        case Problem::kFifo:
            return "is a FIFO (named pipe), not a regular file";
        case Problem::kSocket:
            return "is a socket, not a regular file";
        case Problem::kFolder:
            return "is a folder";
        case Problem::kHardLinks:
            // For example, a detail of "3" reads "has 3 names (hard links); encrypting one would
            // leave…".
            return "has " + outcome.detail +
                   " names (hard links); encrypting one would leave the plaintext readable under the others, "
                   "so "
                   "it is left as it is";
        case Problem::kAlreadyEncrypted:
            return "already encrypted; left as it is";
        case Problem::kDamagedNative:
            return "damaged native file: " + outcome.detail;
        case Problem::kDamagedContainer:
            return "damaged container: " + outcome.detail;
        case Problem::kOutputExists:
            return outcome.output + " already exists; left as it is (give --force to replace it)";
        case Problem::kOutputIsSource:
            return "the output " + outcome.output + " is the file itself";
        case Problem::kOutputNotRegular:
            return outcome.output + " is a link, a folder or a special file; it is never replaced";
        case Problem::kForeignOwner:
            return "belongs to another user; converting it in place would take it from its owner";
        case Problem::kPlainNotWiped:
            return "encrypted, but the plain file could not be wiped: " + DescribeStatus(outcome.status);
        case Problem::kSourceNotRemoved:
            return "decrypted, but the encrypted file could not be removed: " +
                   DescribeStatus(outcome.status);
        case Problem::kTooManyRounds:
            // The round limit is read from kMaxPasswordIterations, so the message follows that
            // constant.
            return "its password record asks for more than " + std::to_string(kMaxPasswordIterations) +
                   " key-derivation rounds; no file of this system does, so it is refused as damaged";
        case Problem::kRecipientsDoNotFit:
            // The 8192 here is written into the text and is not read from a constant.
            return "the certificate envelope for this many recipients does not fit in a container header "
                   "(8192 bytes); use fewer recipients or the native format";
    }
    return {};
}

}  // namespace

// Returns a default Outcome for kTkOk, whatever step or output was passed, so callers can wrap any
// engine status. The output path is kept only for Step::kOutput, because only that case names it
// in a message.
Outcome Failed(TkStatus status, Step step, std::string output) {
    if (status == kTkOk) return {};
    Outcome outcome;
    outcome.status = status;
    outcome.step = step;
    if (step == Step::kOutput) outcome.output = std::move(output);
    return outcome;
}

// Leaves status at kTkOk and step at kSource; ok() is still false because the problem is set.
Outcome Refused(Problem problem, std::string detail, std::string output) {
    Outcome outcome;
    outcome.problem = problem;
    outcome.detail = std::move(detail);
    outcome.output = std::move(output);
    return outcome;
}

// Built on Refused, so the problem picks the message and the status supplies its cause. For
// example, DoneBut(kPlainNotWiped, kTkFileBusy) reads "encrypted, but the plain file could not be
// wiped: the file is in use by another program".
Outcome DoneBut(Problem problem, TkStatus status) {
    Outcome outcome = Refused(problem);
    outcome.status = status;
    return outcome;
}

// Some codes share words: the two denial codes, the two busy codes, and the two I/O codes. Any
// unlisted code, kTkOk included, falls to the default branch and shows its number.
std::string DescribeStatus(TkStatus status) {
    switch (status) {
        case kTkNoSuchFile:
            return "no such file";
        case kTkModeDenied:
        case kTkAccessDenied:
            return "permission denied";
        case kTkAlreadySet:
        case kTkFileBusy:
            return "the file is in use by another program";
        case kTkDiskFull:
            return "the disk is full";
        case kTkDuplicateItem:
            return "a file of that name already exists";
        case kTkBadFileRequest:
            return "not a regular file";
        case kTkNoMemory:
            return "out of memory";
        case kTkNoInput:
            return "the file name is not valid UTF-8";
        case kTkInputTooLong:
            return "the path is too long";
        case kTkFileIoFailed:
        case kTkOpenFailed:
            return "read or write error";
        case kTkBadData:
            return "the data is damaged";
        case kTkUnavailable:
            return "its encryption mode is not supported";
        case kTkCancelled:
            return "cancelled";
        case kTkNoEntropy:
            return "the system's random source failed";
        default:
            return "unexpected failure (code " + std::to_string(status) + ")";
    }
}

std::string DescribeFailure(const Outcome& outcome) {
    if (outcome.problem != Problem::kNone) return ProblemText(outcome);
    // Here the statuses mean something about the key search. kTkBadData from a password try is a
    // wrong password, kTkNoSuchItem and kTkBadArgument mean no slot could be opened, and
    // kTkCancelled means the prompt was abandoned.
    if (outcome.step == Step::kCredentials) {
        switch (outcome.status) {
            case kTkBadData:
                return "wrong password";
            case kTkNoSuchItem:
                return "no password record, and none of your certificates opens it";
            case kTkBadArgument:
                return "a certificate is needed, and none of your certificates opens it";
            case kTkNotReady:
                return "nothing protects it: neither a password nor a certificate was given";
            case kTkCancelled:
                return "no password given";
            default:
                return "the credentials could not be tried: " + DescribeStatus(outcome.status);
        }
    }
    if (outcome.step == Step::kOutput) {
        // An output failure built without a path gives just the cause. With a path it gives, for
        // example, "cannot write out/a.txt: the folder does not exist".
        return outcome.output.empty() ? OutputCause(outcome.status)
                                      : "cannot write " + outcome.output + ": " + OutputCause(outcome.status);
    }
    return DescribeStatus(outcome.status);
}

}  // namespace app
