#include "cli/password_input.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "cli/messages.h"
#include "crypto/wipe.h"
#include "encoding/encodings.h"
#include "policy/password_rules.h"

namespace cli {
namespace {

// The longest line taken: a password of the most units there may be, each as long as UTF-8 makes one.
constexpr size_t kMaxLineBytes = 4 * kMaxPasswordLength;
// The signals a prompt puts the terminal back for: those whose default action ends the program (and the
// real-time ones, SIGRTMIN to SIGRTMAX, which are not constants), and SIGTSTP, whose stop the prompt
// survives. Faults (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT) come from the program's own
// instructions and are left to their handlers.
constexpr int kPromptSignals[] = {SIGHUP,    SIGINT,  SIGQUIT, SIGTERM, SIGALRM, SIGUSR1,   SIGUSR2, SIGPIPE,
                                  SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGIO,   SIGSTKFLT, SIGPWR,  SIGTSTP};

// Calls `each` with every signal a prompt handles.
template <typename Each>
void ForEachPromptSignal(Each each) {
    for (const int signal : kPromptSignals) each(signal);
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) each(signal);
}

volatile sig_atomic_t gPromptSignal = 0;

void NotePromptSignal(int signal) {
    gPromptSignal = signal;
}

enum class LineRead { kLine, kEmpty, kTooLong, kInterrupted, kFailed };

// Reads one line from `descriptor` into `line` (its capacity fixed beforehand), a byte at a time so that
// nothing after it is consumed. A line that does not fit is read to its end and refused. With `waitMask` the
// prompt's signals are blocked and each wait for a byte unblocks them atomically (ppoll), so a signal can
// only arrive while waiting and always ends the wait.
LineRead ReadLine(int descriptor, SecretUtf8& line, const sigset_t* waitMask = nullptr) {
    line.clear();
    bool tooLong = false;
    bool ended = false;  // by a line feed, not by the end of the input
    char c = 0;
    for (;;) {
        if (waitMask != nullptr) {
            pollfd input{descriptor, POLLIN, 0};
            if (ppoll(&input, 1, nullptr, waitMask) < 0) {
                if (errno != EINTR) return LineRead::kFailed;
                if (gPromptSignal != 0) return LineRead::kInterrupted;
                continue;
            }
        }
        const ssize_t got = read(descriptor, &c, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return LineRead::kFailed;
        ended = got == 1 && c == '\n';
        if (got == 0 || ended) break;
        if (line.size() < kMaxLineBytes)
            line.push_back(c);
        else
            tooLong = true;
    }
    SecureWipe(&c, sizeof(c));
    if (tooLong) return LineRead::kTooLong;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line.empty() && !ended ? LineRead::kEmpty : LineRead::kLine;
}

// A fixed buffer for one line and its NUL: it never grows, so it never leaves a copy behind.
SecretUtf8 LineBuffer() {
    SecretUtf8 line;
    line.reserve(kMaxLineBytes + 1);
    return line;
}

// The UTF-16 text of a read line, checked against the longest password there may be. `what` names the
// secret in the messages ("password", "PIN").
bool ToPassword(SecretUtf8& line, SecretText& password, std::string& error, const std::string& what) {
    line.push_back('\0');
    if (Utf8ToUtf16(line.data(), password) != kTkOk) {
        error = "the " + what + " is not valid UTF-8";
        return false;
    }
    password.pop_back();  // the NUL
    if (password.size() > kMaxPasswordLength) {
        password.clear();
        error = "the " + what + " is longer than " + std::to_string(kMaxPasswordLength) + " characters";
        return false;
    }
    return true;
}

// The signals' dispositions around one prompt: blocked and noted while it waits (they are delivered only
// inside the wait for input, see ReadLine), put back as they were afterwards. A signal the program ignores
// (nohup's SIGHUP) stays ignored.
class PromptSignals {
  public:
    PromptSignals() {
        gPromptSignal = 0;
        struct sigaction noting {};
        noting.sa_handler = NotePromptSignal;
        sigemptyset(&noting.sa_mask);
        noting.sa_flags = 0;
        sigset_t prompt;
        sigemptyset(&prompt);
        ForEachPromptSignal([&](int signal) {
            struct sigaction& saved = saved_[static_cast<size_t>(signal)];
            if (sigaction(signal, nullptr, &saved) != 0 || saved.sa_handler == SIG_IGN) return;
            sigaction(signal, &noting, nullptr);
            sigaddset(&prompt, signal);
        });
        sigprocmask(SIG_BLOCK, &prompt, &waitMask_);
        handled_ = prompt;
    }
    ~PromptSignals() {
        ForEachPromptSignal([&](int signal) {
            if (sigismember(&handled_, signal) == 1)
                sigaction(signal, &saved_[static_cast<size_t>(signal)], nullptr);
        });
        sigprocmask(SIG_SETMASK, &waitMask_, nullptr);
    }
    PromptSignals(const PromptSignals&) = delete;
    PromptSignals& operator=(const PromptSignals&) = delete;

    // The mask the program had: the one to wait with.
    [[nodiscard]] const sigset_t* WaitMask() const { return &waitMask_; }

  private:
    std::array<struct sigaction, NSIG> saved_{};  // by signal number
    sigset_t handled_{};
    sigset_t waitMask_{};
};

enum class PromptResult { kAnswered, kStopped, kFailed };

// Prompts once with echo off. The terminal is put back before anything else happens, and a signal that came
// meanwhile is then raised as it would have been: after a stop (SIGTSTP) the caller asks again.
PromptResult PromptOnce(int terminal, const char* prompt, SecretUtf8& line, std::string& error,
                        const std::string& what) {
    termios saved{};
    if (tcgetattr(terminal, &saved) != 0) {
        error = "cannot read the terminal's settings";
        return PromptResult::kFailed;
    }
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    LineRead read = LineRead::kFailed;
    int signal = 0;
    {
        const PromptSignals signals;
        termios now{};
        const bool silent = tcsetattr(terminal, TCSAFLUSH, &quiet) == 0 && tcgetattr(terminal, &now) == 0 &&
                            (now.c_lflag & ECHO) == 0;
        if (silent) {
            (void)!write(terminal, prompt, std::strlen(prompt));
            read = ReadLine(terminal, line, signals.WaitMask());
        }
        tcsetattr(terminal, TCSAFLUSH, &saved);
        (void)!write(terminal, "\n", 1);
        signal = gPromptSignal;
        if (!silent) {
            error = "cannot turn off the terminal's echo; the " + what + " is not asked for";
            return PromptResult::kFailed;
        }
    }
    if (signal != 0) {
        line.clear();
        raise(signal);  // the disposition the program had: ends it, or stops it until it is continued
        if (signal == SIGTSTP) return PromptResult::kStopped;
        error = "cancelled";
        return PromptResult::kFailed;
    }
    switch (read) {
        case LineRead::kLine:
            return PromptResult::kAnswered;
        case LineRead::kTooLong:
            error = "the " + what + " is longer than " + std::to_string(kMaxPasswordLength) + " characters";
            return PromptResult::kFailed;
        default:
            error = "no " + what + " given";
            return PromptResult::kFailed;
    }
}

bool Prompt(int terminal, const char* prompt, SecretText& answer, std::string& error,
            const std::string& what = "password") {
    SecretUtf8 line = LineBuffer();
    PromptResult result = PromptResult::kStopped;
    while (result == PromptResult::kStopped) result = PromptOnce(terminal, prompt, line, error, what);
    return result == PromptResult::kAnswered && ToPassword(line, answer, error, what);
}

}  // namespace

bool ReadPasswordFile(const std::string& path, SecretText& password, std::string& error,
                      const std::string& what) {
    const bool standardInput = path == "-";
    const std::string name = standardInput ? std::string("standard input") : path;
    const int descriptor = standardInput ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        error = path + ": cannot read the " + what + " file (" +
                (errno == ENOENT ? std::string("no such file") : std::strerror(errno)) + ")";
        return false;
    }
    SecretUtf8 line = LineBuffer();
    const LineRead read = ReadLine(descriptor, line);
    if (!standardInput) close(descriptor);
    switch (read) {
        case LineRead::kLine:
            if (ToPassword(line, password, error, what)) return true;
            error = name + ": " + error;
            return false;
        case LineRead::kTooLong:
            error = name + ": the " + what + " is longer than " + std::to_string(kMaxPasswordLength) +
                    " characters";
            return false;
        case LineRead::kFailed:
            error = name + ": cannot read the " + what + " file (" + std::strerror(errno) + ")";
            return false;
        default:
            error = name + ": no " + what + " in it";
            return false;
    }
}

bool AskSecret(const std::string& prompt, SecretText& answer, std::string& error, const std::string& what) {
    const int terminal = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal < 0) {
        error = "no terminal to ask on";
        return false;
    }
    const bool ok = Prompt(terminal, prompt.c_str(), answer, error, what);
    close(terminal);
    return ok;
}

bool PassphraseQuestion::AskKeyPassphrase(std::u16string_view keyName, SecretText& passphrase) {
    std::string error;
    std::string name;
    if (Utf16ToUtf8(std::u16string(keyName).c_str(), name) != kTkOk) name = "?";
    // A password file answers once: a second question would read past its line.
    if (passwordFile_ && fileUsed_) return false;
    fileUsed_ = passwordFile_.has_value();
    const bool answered = passwordFile_
                              ? ReadPasswordFile(*passwordFile_, passphrase, error)
                              : AskSecret("Passphrase for the key in " + name + ": ", passphrase, error);
    // Why there is no answer (an unreadable file, no terminal), before the caller says there is none.
    if (!answered && !error.empty()) PrintError(error);
    return answered;
}

}  // namespace cli
