// cvault asking for passwords on a terminal: the password dialog's texts, its attempt counting and the end of
// input as a cancel, through a pseudo-terminal.

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>

#include "common/program_run.h"
#include "common/temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;

// cvault running on a terminal of its own in `folder`; every wait is bounded, so a program that hangs fails.
class TerminalSession {
  public:
    // `ignored`: a signal the program starts with ignored, as nohup starts it with SIGHUP (0 for none).
    TerminalSession(const TempDir& folder, std::vector<std::string> arguments, int ignored = 0) {
        child_ = forkpty(&terminal_, nullptr, nullptr, nullptr);
        if (child_ == 0) {
            if (chdir(folder.path().c_str()) != 0) _exit(100);
            if (ignored != 0) std::signal(ignored, SIG_IGN);
            std::vector<char*> argv{const_cast<char*>(CV_CVAULT)};
            for (auto& argument : arguments) argv.push_back(argument.data());
            argv.push_back(nullptr);
            execv(CV_CVAULT, argv.data());
            _exit(101);
        }
    }
    ~TerminalSession() {
        if (child_ > 0 && !ended_) kill(child_, SIGKILL), waitpid(child_, nullptr, 0);
        if (terminal_ >= 0) close(terminal_);
    }

    // Reads until `text` has been shown since the last wait; false after 20 seconds without it.
    bool WaitFor(const std::string& text) {
        for (;;) {
            const size_t at = shown_.find(text, consumed_);
            if (at != std::string::npos) {
                consumed_ = at + text.size();
                return true;
            }
            pollfd output{terminal_, POLLIN, 0};
            if (poll(&output, 1, 20000) != 1) return false;
            char buffer[512];
            const ssize_t got = read(terminal_, buffer, sizeof(buffer));
            if (got <= 0) return false;
            shown_.append(buffer, static_cast<size_t>(got));
        }
    }
    void Type(const std::string& keys) {
        ASSERT_EQ(write(terminal_, keys.data(), keys.size()), ssize_t(keys.size()));
    }

    // The exit status, or -1 when the program did not end within 20 seconds or was ended by a signal.
    int ExitStatus() {
        const int status = EndStatus();
        return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // How the program ended as waitpid tells it, or -1 when it did not end within 20 seconds.
    int EndStatus() {
        int status = 0;
        for (int wait = 0; wait < 400; ++wait) {
            // Keep the terminal drained so that the program never blocks on its output.
            pollfd output{terminal_, POLLIN, 0};
            char buffer[512];
            if (poll(&output, 1, 0) == 1 && read(terminal_, buffer, sizeof(buffer)) > 0) continue;
            if (waitpid(child_, &status, WNOHANG) == child_) {
                ended_ = true;
                return status;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return -1;
    }
    void Send(int signal) const { ASSERT_EQ(kill(child_, signal), 0); }
    // Whether the terminal echoes what is typed (the master reads the terminal's settings).
    bool Echoes() const {
        termios settings{};
        EXPECT_EQ(tcgetattr(terminal_, &settings), 0);
        return (settings.c_lflag & ECHO) != 0;
    }
    const std::string& Shown() const { return shown_; }

  private:
    int terminal_ = -1;
    pid_t child_ = -1;
    bool ended_ = false;
    std::string shown_;
    size_t consumed_ = 0;
};

Bytes Sample(size_t size) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    return bytes;
}

TEST(CvaultTerminal, ANewPasswordIsTypedTwiceAndMustMeetTheRules) {
    TempDir dir;
    WriteFileBytes(dir / "a.txt", Sample(100));
    TerminalSession session(dir, {"encrypt", "a.txt"});
    ASSERT_TRUE(session.WaitFor("Set Default Password")) << session.Shown();
    ASSERT_TRUE(session.WaitFor("Password: ")) << session.Shown();
    session.Type("short\n");
    ASSERT_TRUE(session.WaitFor("Confirm: ")) << session.Shown();
    session.Type("short\n");
    ASSERT_TRUE(session.WaitFor("Minimum password length required 8")) << session.Shown();
    ASSERT_TRUE(session.WaitFor("Password: ")) << session.Shown();
    session.Type("Correct horse 1\n");
    ASSERT_TRUE(session.WaitFor("Confirm: ")) << session.Shown();
    session.Type("Correct horse 2\n");
    ASSERT_TRUE(session.WaitFor("The Password and Confirm Password do not match.")) << session.Shown();
    ASSERT_TRUE(session.WaitFor("Password: ")) << session.Shown();
    session.Type("Correct horse 1\n");
    ASSERT_TRUE(session.WaitFor("Confirm: ")) << session.Shown();
    session.Type("Correct horse 1\n");
    EXPECT_EQ(session.ExitStatus(), 0) << session.Shown();
    EXPECT_EQ(RunProgram(dir, CV_CVAULT, "info a.txt").output, "a.txt: native (records: password)\n");
}

TEST(CvaultTerminal, WrongPasswordsAreCountedUntilTheRightOne) {
    TempDir dir;
    WriteFileBytes(dir / "a.txt", Sample(100));
    ASSERT_EQ(RunProgram(dir, CV_CVAULT, "encrypt --password-file - a.txt", "Correct horse 1\n").status, 0);
    TerminalSession session(dir, {"decrypt", "--in-place", "a.txt"});
    ASSERT_TRUE(session.WaitFor("Enter the password to decrypt the file: a.txt")) << session.Shown();
    ASSERT_TRUE(session.WaitFor("Password: ")) << session.Shown();
    session.Type("wrong 1\n");
    ASSERT_TRUE(session.WaitFor("Incorrect password. 3 attempts remaining.")) << session.Shown();
    ASSERT_TRUE(session.WaitFor("Password: ")) << session.Shown();
    session.Type("wrong 2\n");
    ASSERT_TRUE(session.WaitFor("Incorrect password. 2 attempts remaining.")) << session.Shown();
    ASSERT_TRUE(session.WaitFor("Password: ")) << session.Shown();
    session.Type("Correct horse 1\n");
    EXPECT_EQ(session.ExitStatus(), 0) << session.Shown();
    EXPECT_EQ(ReadFileBytes(dir / "a.txt"), Sample(100));
}

TEST(CvaultTerminal, TheEndOfInputCancelsAndLeavesTheFileEncrypted) {
    TempDir dir;
    WriteFileBytes(dir / "a.txt", Sample(100));
    ASSERT_EQ(
        RunProgram(dir, CV_CVAULT, "encrypt --format container --password-file - a.txt", "Correct horse 1\n")
            .status,
        0);
    const Bytes container = ReadFileBytes(dir / "a.txt.xml");
    TerminalSession session(dir, {"decrypt", "--in-place", "a.txt.xml"});
    ASSERT_TRUE(session.WaitFor("Password: ")) << session.Shown();
    session.Type("\x04");  // the terminal's end-of-input character
    EXPECT_EQ(session.ExitStatus(), 3) << session.Shown();
    EXPECT_EQ(ReadFileBytes(dir / "a.txt.xml"), container);
    EXPECT_FALSE(std::filesystem::exists(dir / "a.txt"));
}

// Whatever signal ends the program at a prompt, the terminal echoes again afterwards, and the program ends as
// that signal ends it.
TEST(CvaultTerminal, EverySignalThatEndsTheProgramAtAPromptPutsTheEchoBack) {
    const int signals[] = {SIGHUP,  SIGINT,  SIGQUIT,   SIGTERM,  SIGALRM, SIGUSR1,
                           SIGUSR2, SIGPIPE, SIGVTALRM, SIGPROF,  SIGXCPU, SIGXFSZ,
                           SIGIO,   SIGPWR,  SIGSTKFLT, SIGRTMIN, SIGRTMAX};
    TempDir dir;
    WriteFileBytes(dir / "a.txt", Sample(100));
    for (const int signal : signals) {
        TerminalSession session(dir, {"encrypt", "a.txt"});
        ASSERT_TRUE(session.WaitFor("Password: ")) << strsignal(signal) << session.Shown();
        ASSERT_FALSE(session.Echoes()) << strsignal(signal);
        session.Send(signal);
        const int status = session.EndStatus();
        EXPECT_TRUE(status >= 0 && WIFSIGNALED(status) && WTERMSIG(status) == signal)
            << strsignal(signal) << ": ended with status " << status;
        EXPECT_TRUE(session.Echoes()) << strsignal(signal);
    }
    EXPECT_EQ(ReadFileBytes(dir / "a.txt"), Sample(100));
}

// A signal the program was started with ignored (nohup's SIGHUP) stays ignored: the prompt goes on.
TEST(CvaultTerminal, AnIgnoredSignalLeavesThePromptWaiting) {
    TempDir dir;
    WriteFileBytes(dir / "a.txt", Sample(100));
    TerminalSession session(dir, {"encrypt", "a.txt"}, SIGHUP);
    ASSERT_TRUE(session.WaitFor("Password: ")) << session.Shown();
    session.Send(SIGHUP);
    session.Type("Correct horse 1\n");
    ASSERT_TRUE(session.WaitFor("Confirm: ")) << session.Shown();
    session.Type("Correct horse 1\n");
    EXPECT_EQ(session.ExitStatus(), 0) << session.Shown();
}

}  // namespace
