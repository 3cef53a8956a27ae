#pragma once

#include <string>

#include "crypto/status.h"

// What became of one file's operation, for a front end to report: the status of the first failure and the
// step that failed, or a refusal that is no failure of a file operation (a link, a file with several names,
// an output that exists), with the details a message needs.

namespace app {

enum class Step {
    kSource,       // reading or recognising the input
    kCredentials,  // no credential opened the file
    kOutput,       // writing the result
};

enum class Problem {
    kNone,
    kSymbolicLink,  // the path is a symbolic link: never followed, never replaced
    kDevice,        // a device, a FIFO, a socket: never opened, never replaced
    kFifo,
    kSocket,
    kFolder,     // a folder where a file is needed
    kHardLinks,  // several names (detail: how many): encrypting one leaves the plaintext under the others
    kAlreadyEncrypted,    // encrypting a native file or a container
    kDamagedNative,       // carries the native mark but fails its checks (detail: the rule)
    kDamagedContainer,    // starts as a container header that does not open (detail: the rule)
    kOutputExists,        // the output exists and may not be replaced (give --force)
    kOutputIsSource,      // the output would be the source itself
    kOutputNotRegular,    // the output is a link, a folder or a special file: never replaced
    kForeignOwner,        // a conversion in place of another user's file, which would lose its owner
    kPlainNotWiped,       // encrypted, but the plaintext could not be overwritten or removed (status: why)
    kSourceNotRemoved,    // decrypted, but the encrypted file could not be removed (status: why)
    kTooManyRounds,       // a password record asks for more key-derivation rounds than any file of ours has
    kRecipientsDoNotFit,  // the certificate envelope makes a container header larger than the format allows
};

struct Outcome {
    TkStatus status = kTkOk;
    Step step = Step::kSource;
    Problem problem = Problem::kNone;
    std::string detail;
    std::string output;  // the output's path, when it is the output that failed

    [[nodiscard]] bool ok() const { return status == kTkOk && problem == Problem::kNone; }
};

// An outcome from a status: kTkOk is success whatever the step.
[[nodiscard]] Outcome Failed(TkStatus status, Step step, std::string output = {});
[[nodiscard]] Outcome Refused(Problem problem, std::string detail = {}, std::string output = {});
// The work was done but a step after it failed with `status` (kPlainNotWiped, kSourceNotRemoved).
[[nodiscard]] Outcome DoneBut(Problem problem, TkStatus status);

// One line of text about a failed outcome, naming the cause in words ("wrong password", "the disk is full",
// "cannot write out/a.txt: the folder does not exist"); never a status name.
[[nodiscard]] std::string DescribeFailure(const Outcome& outcome);

// The words for a status on its own ("no such file", "permission denied").
[[nodiscard]] std::string DescribeStatus(TkStatus status);

}  // namespace app
