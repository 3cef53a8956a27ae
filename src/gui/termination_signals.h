#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <memory>

// Turns the signals that ask a program to end (SIGTERM at logout, SIGHUP, SIGINT) into a Qt signal on the
// interface thread, so that the window ends its session as if it were closed: changes still in opened copies
// are written back and the plain copies wiped instead of being left behind. One instance per process.
class TerminationSignals final : public QObject {
    Q_OBJECT

  public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

  Q_SIGNALS:
    void requested();

  private:
    std::unique_ptr<QSocketNotifier> notifier_;
};
