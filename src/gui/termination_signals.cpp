/*
 * Turns SIGTERM, SIGHUP and SIGINT into requested(): the handler writes one byte into a socket
 * pair, and a notifier on the other end drains the pair and emits on the thread that owns this
 * object.
 */
#include "gui/termination_signals.h"

#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>

namespace {

// The pair whose first end the handler writes to and whose second end the interface thread reads.
int signalPipe[2] = {-1, -1};
constexpr std::array kSignals = {SIGTERM, SIGHUP, SIGINT};

// Async-signal-safe: one byte written, errno kept.
void OnSignal(int) {
    const int saved = errno;
    const char byte = 1;
    (void)!write(signalPipe[0], &byte, 1);
    errno = saved;
}

}  // namespace

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent) {
    // When the pair cannot be made, no handler is installed and the three signals keep their
    // default action.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalPipe) != 0) return;
    notifier_ = std::make_unique<QSocketNotifier>(signalPipe[1], QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] {
        char bytes[16];
        // Both ends are non-blocking, so this empties every pending byte and stops instead of
        // waiting; signals that arrived together give one emit.
        while (read(signalPipe[1], bytes, sizeof bytes) > 0) {
        }
        Q_EMIT requested();
    });
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : kSignals) sigaction(signal, &action, nullptr);
}

TerminationSignals::~TerminationSignals() {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    // The default actions come back before the ends are closed, so a late signal never writes to a
    // closed or reused descriptor.
    for (const int signal : kSignals) sigaction(signal, &action, nullptr);
    notifier_.reset();
    for (int& end : signalPipe) {
        if (end >= 0) close(end);
        end = -1;
    }
}
