#include "cli/token_pin_question.h"

#include <fcntl.h>
#include <unistd.h>

#include "cli/messages.h"
#include "cli/password_input.h"

namespace cli {

bool TokenPinQuestion::AskTokenPin(const TokenPinRequest& request, SecretText& pin) {
    if (pinFile_) return AnswerFromFile(request, pin);
    // Checked first so that the message can point to --pin-file; AskSecret opens the terminal itself.
    const int terminal = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal < 0) {
        PrintError("no PIN given for the token \"" + Utf8Of(std::u16string(request.tokenLabel)) +
                   "\": use --pin-file, or run on a terminal");
        return false;
    }
    close(terminal);
    std::string error;
    if (AskSecret(Utf8Of(TokenPinPrompt(request)) + " ", pin, error, "PIN") && !pin.empty()) return true;
    // An empty line declines: sent to the token it would only use up one of its tries.
    PrintError(error.empty() ? "no PIN given" : error);
    return false;
}

bool TokenPinQuestion::AnswerFromFile(const TokenPinRequest& request, SecretText& pin) {
    const std::u16string token(request.tokenLabel);
    if (request.afterWrongPin && refusedBy_.insert(token).second) {
        std::string message = "the token \"" + Utf8Of(token) + "\" refused this PIN";
        if (const std::u16string_view tries = TokenTriesText(request.triesLeft); !tries.empty())
            message += ". " + Utf8Of(std::u16string(tries));
        PrintError(*pinFile_ == "-" ? "standard input" : *pinFile_, message);
    }
    if (refusedBy_.contains(token)) return false;
    if (!fileRead_) {
        // Once only: standard input has no second first line, and a fault is told once.
        fileRead_ = true;
        SecretText read;
        std::string error;
        if (!ReadPasswordFile(*pinFile_, read, error, "PIN"))
            PrintError(error);
        else if (read.empty())  // an empty first line, which the token could only count as a wrong PIN
            PrintError(*pinFile_ == "-" ? "standard input" : *pinFile_, "no PIN in it");
        else
            filePin_ = std::move(read);
    }
    if (!filePin_) return false;
    // Handed over, not kept: the token store wipes it once the token has taken it.
    pin = std::move(*filePin_);
    filePin_.reset();
    return true;
}

void TokenPinQuestion::ReportTokenLocked(std::u16string_view tokenLabel) {
    PrintError(Utf8Of(TokenLockedText(tokenLabel)));
}

void TokenPinQuestion::ReportTokenKeyMissing(std::u16string_view certificateName,
                                             std::u16string_view tokenLabel) {
    PrintError(Utf8Of(TokenKeyMissingText(certificateName, tokenLabel)));
}

}  // namespace cli
