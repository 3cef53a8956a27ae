// The built carryvault as a user starts it: its process protects what it will hold from the start.

#include <sys/resource.h>

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// Each slot starts the built program, at the path the build gives as CV_CARRYVAULT, as a process
// of its own and judges it only from outside: its exit, its output or its limits.
class WindowProcessTest : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    // --help prints the usage and ends at once, without a display or a window.
    void helpPrintsTheUsageAndExitsZero() {
        QProcess window;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // Leak checking is turned off for the child so that a sanitizer build reports the
        // program's own exit code, not a leak report's.
        environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        window.setProcessEnvironment(environment);
        window.start(QStringLiteral(CV_CARRYVAULT), {QStringLiteral("--help")});
        const bool finished = window.waitForFinished(15000);
        // A process that hangs is killed and reaped before the check below fails, so no child
        // outlives the test.
        if (!finished) {
            window.kill();
            window.waitForFinished();
        }
        QVERIFY2(finished, "carryvault --help did not end");
        QCOMPARE(window.exitStatus(), QProcess::NormalExit);
        QCOMPARE(window.exitCode(), 0);
        QVERIFY(window.readAllStandardOutput().startsWith("Usage: carryvault [FOLDER | FILE]\n"));
    }

    void theWindowTurnsCoreFilesOffAsItStarts() {
        rlimit own{};
        QVERIFY(getrlimit(RLIMIT_CORE, &own) == 0);
        // With a hard limit of 0 the child could not be given core files to turn off, so a zero
        // read later would prove nothing.
        if (own.rlim_max == 0) QSKIP("core files are already off for every process of this test");
        QTemporaryDir home;
        QVERIFY(home.isValid());
        QVERIFY(QDir(home.path()).mkpath(QStringLiteral("drive")));
        QVERIFY(QDir(home.path()).mkpath(QStringLiteral("run")));
        // The runtime folder is made owner-only (0700), as a per-user runtime folder is.
        QVERIFY(QFile::setPermissions(home.filePath(QStringLiteral("run")), QFileDevice::ReadOwner |
                                                                                QFileDevice::WriteOwner |
                                                                                QFileDevice::ExeOwner));

        // An ordinary folder as the drive, in a home of its own, with no token module to probe.
        QProcess window;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("CARRYVAULT_ALLOW_FIXED_DRIVE"), QStringLiteral("1"));
        environment.insert(QStringLiteral("CARRYVAULT_PKCS11_MODULE"), QStringLiteral("none"));
        environment.insert(QStringLiteral("CARRYVAULT_SETTINGS"),
                           home.filePath(QStringLiteral("settings.ini")));
        environment.insert(QStringLiteral("CARRYVAULT_LOG_FILE"), home.filePath(QStringLiteral("log")));
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("run")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        environment.insert(QStringLiteral("XDG_STATE_HOME"), home.filePath(QStringLiteral("state")));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        window.setProcessEnvironment(environment);
        // The window inherits a core-file limit that allows core files.
        window.setChildProcessModifier([limit = own.rlim_max] {
            // A soft limit above zero that only the program itself can clear: an unlimited hard
            // limit gives a soft limit of 1 << 30 bytes under it, and any other hard limit L gives
            // L for both.
            const rlimit allowed{limit == RLIM_INFINITY ? rlim_t{1} << 30 : limit, limit};
            setrlimit(RLIMIT_CORE, &allowed);
        });
        window.setProcessChannelMode(QProcess::ForwardedChannels);
        window.start(QStringLiteral(CV_CARRYVAULT), {home.filePath(QStringLiteral("drive"))});
        QVERIFY(window.waitForStarted());

        // Starts at 1 so that a failed read of the child's limits never looks like the zeros being
        // waited for.
        rlimit limit{1, 1};
        const bool turnedOff = QTest::qWaitFor(
            [&] {
                // prlimit with no new limit only reads the child's limits; both the soft and the
                // hard limit must have dropped to 0.
                return prlimit(static_cast<pid_t>(window.processId()), RLIMIT_CORE, nullptr, &limit) == 0 &&
                       limit.rlim_cur == 0 && limit.rlim_max == 0;
            },
            15000);
        // The state is taken before terminate, and the checks come after the child has ended, so a
        // failing check never leaves the window running.
        const bool running = window.state() == QProcess::Running;
        window.terminate();
        if (!window.waitForFinished(20000)) {
            window.kill();
            window.waitForFinished();
        }
        QVERIFY2(running, "the window did not start");
        QVERIFY2(turnedOff, "the window's process still allows core files");
    }
};

QTEST_MAIN(WindowProcessTest)
#include "window_process_test.moc"
