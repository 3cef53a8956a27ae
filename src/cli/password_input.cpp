#include "cli/password_input.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "encoding/encodings.h"
#include "crypto/wipe.h"

namespace cli {
namespace {

constexpr size_t kMaxLine = 4096;

// Reads one line from `descriptor`, a byte at a time so that nothing after it is consumed.
bool ReadLine(int descriptor, std::string& line) {
    line.clear();
    char c = 0;
    while (line.size() < kMaxLine) {
        const ssize_t got = read(descriptor, &c, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return !line.empty();
        if (c == '\n') break;
        line += c;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

// Prompts on the terminal and reads one line with echo off.
bool Prompt(int terminal, const char* prompt, std::string& line) {
    termios saved{};
    if (tcgetattr(terminal, &saved) != 0) return false;
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    (void)!write(terminal, prompt, std::strlen(prompt));
    tcsetattr(terminal, TCSAFLUSH, &quiet);
    const bool ok = ReadLine(terminal, line);
    tcsetattr(terminal, TCSAFLUSH, &saved);
    (void)!write(terminal, "\n", 1);
    return ok;
}

}  // namespace

std::optional<std::string> ReadPasswordFile(const std::string& path, std::string& error) {
    const bool standardInput = path == "-";
    const int descriptor = standardInput ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        error = path + ": cannot read the password file (" + std::strerror(errno) + ")";
        return std::nullopt;
    }
    std::string line;
    const bool ok = ReadLine(descriptor, line);
    if (!standardInput) close(descriptor);
    if (!ok) {
        error = (standardInput ? std::string("standard input") : path) + ": no password in it";
        return std::nullopt;
    }
    return line;
}

std::optional<std::string> AskPassword(bool confirm, std::string& error) {
    const int terminal = open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (terminal < 0) {
        error = "no password given: use --password-file, or run on a terminal";
        return std::nullopt;
    }
    std::string first, second;
    bool ok = Prompt(terminal, "Password: ", first);
    if (ok && confirm) ok = Prompt(terminal, "Repeat password: ", second);
    close(terminal);
    if (!ok) {
        error = "no password given";
    } else if (confirm && first != second) {
        error = "the passwords do not match";
        ok = false;
    }
    WipeText(second);
    if (!ok) {
        WipeText(first);
        return std::nullopt;
    }
    return first;
}

std::optional<std::string> AskSecret(const std::string& prompt, std::string& error) {
    const int terminal = open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (terminal < 0) {
        error = "no terminal to ask on";
        return std::nullopt;
    }
    std::string answer;
    const bool ok = Prompt(terminal, prompt.c_str(), answer);
    close(terminal);
    if (!ok) {
        WipeText(answer);
        error = "nothing given";
        return std::nullopt;
    }
    return answer;
}

bool PassphraseQuestion::AskKeyPassphrase(std::u16string_view keyName, std::u16string& passphrase) {
    std::string error;
    std::string name;
    if (Utf16ToUtf8(std::u16string(keyName).c_str(), name) != kTkOk) name = "?";
    // A password file answers once: a second question would read past its line.
    if (passwordFile_ && fileUsed_) return false;
    fileUsed_ = passwordFile_.has_value();
    std::optional<std::string> text = passwordFile_
                                          ? ReadPasswordFile(*passwordFile_, error)
                                          : AskSecret("Passphrase for the key in " + name + ": ", error);
    if (!text) return false;
    const bool valid = Utf8ToUtf16(text->c_str(), passphrase) == kTkOk;
    WipeText(*text);
    return valid;
}

void WipeText(std::string& text) {
    SecureWipe(text.data(), text.size());
    text.clear();
}

}  // namespace cli
