// cv-screenshots OUTDIR: saves PNGs of the main window over a demo drive, each dialog and the lock-out box,
// for a person to look at. CARRYVAULT_SCREENSHOT_THEME=dark draws them with a dark palette.

#include <QApplication>
#include <QDir>
#include <QPushButton>
#include <QStyleFactory>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <functional>

#include "../window_run.h"
#include "common/test_pki.h"
#include "gui/about_dialog.h"
#include "gui/delete_dialog.h"
#include "gui/gui_text.h"
#include "gui/key_passphrase_dialog.h"
#include "gui/locked_dialog.h"
#include "gui/message_dialog.h"
#include "gui/password_dialog.h"
#include "gui/secret_line_edit.h"
#include "gui/token_pin_dialog.h"
#include "gui/translation.h"
#include "gui/wait_dialog.h"
#include "policy/password_dialog_model.h"

namespace {

// This palette is used only when CARRYVAULT_SCREENSHOT_THEME is "dark". It covers the window,
// base, button, tooltip and highlight roles.
QPalette DarkPalette() {
    QPalette palette;
    const QColor window(45, 45, 48), base(30, 30, 32), text(230, 230, 230), disabled(128, 128, 128);
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::AlternateBase, window);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, window);
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::ToolTipBase, base);
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::Highlight, QColor(53, 132, 228));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::PlaceholderText, disabled);
    // Only the Disabled group gets the grey, so disabled text stands apart from the light text of
    // active and inactive widgets.
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, disabled);
    return palette;
}

class Shots {
  public:
    explicit Shots(QString folder) : folder_(std::move(folder)) {}

    // Shows `window`, waits until it is drawn and saves it as NAME.png.
    void Take(QWidget& window, const QString& name) {
        window.show();
        // A window that never exposes is reported but still grabbed. Only a failed save sets
        // failed_.
        if (!QTest::qWaitForWindowExposed(&window))
            std::fprintf(stderr, "%s never showed\n", qPrintable(name));
        // The 150 ms wait lets pending paints settle before the grab, which renders the widget
        // itself rather than the screen.
        QTest::qWait(150);
        const QString path = folder_ + "/" + name + ".png";
        if (!window.grab().save(path)) {
            std::fprintf(stderr, "could not write %s\n", qPrintable(path));
            failed_ = true;
        } else {
            std::printf("%s\n", qPrintable(path));
        }
    }
    // main turns this into its exit status.
    [[nodiscard]] bool Failed() const { return failed_; }

  private:
    QString folder_;
    bool failed_ = false;
};

// A dialog over its model, shot without being run.
void ShootPasswordDialog(Shots& shots, CMainFrame& frame, CredentialState& state, Ui& ui,
                         const PasswordDialogRequest& request, const QString& name) {
    PasswordDialogModel model(state, ui, request);
    CQMTRPasswordDlg dialog(&frame, model, std::chrono::hours(1));
    QTimer lockoutBox;
    if (request.locked) {
        // The lock-out box runs modally over the dialog once it shows: it is shot from its own event loop,
        // then its button ends both.
        QObject::connect(&lockoutBox, &QTimer::timeout, [&] {
            auto* box = qobject_cast<VLKLockedDlg*>(QApplication::activeModalWidget());
            // If no box is up yet, the timer keeps polling.
            if (box == nullptr) return;
            // The timer is stopped before Take, because Take's waits run the event loop and would
            // otherwise fire it again.
            lockoutBox.stop();
            shots.Take(*box, "lockout-box");
            if (auto* button = box->findChild<QPushButton*>("button")) button->click();
        });
        lockoutBox.start(20);
    }
    // A typed password shows the mask and the caret as the user sees them.
    if (auto* password = dialog.findChild<SecretLineEdit*>(QStringLiteral("password"));
        password->isEnabled()) {
        dialog.show();
        password->setFocus();
        QTest::keyClicks(password, QStringLiteral("sample"));
    }
    shots.Take(dialog, name);
    // Hiding the dialog means the next window over the frame is shot without it.
    dialog.hide();
}

// A question that runs its own modal dialog: the dialog is shot once it shows, then declined.
void ShootModal(Shots& shots, const QString& name, const std::function<void()>& ask) {
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* dialog = QApplication::activeModalWidget();
        if (dialog == nullptr) return;
        // As above, the timer is stopped before Take's waits can fire it again.
        poll.stop();
        shots.Take(*dialog, name);
        // Closing the modal dialog lets `ask` return.
        dialog->close();
    });
    poll.start(20);
    // `ask` blocks in the modal dialog's loop, and the poll fires inside that loop.
    ask();
}

}  // namespace

int main(int argc, char** argv) {
    // QApplication is built first because it removes its own options from argc and argv. The check
    // below then counts only what remains.
    QApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: cv-screenshots OUTDIR\n");
        return 2;
    }
    // A fixed style makes the shots look the same whatever desktop they are taken on.
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    if (qgetenv("CARRYVAULT_SCREENSHOT_THEME") == "dark") QApplication::setPalette(DarkPalette());
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/carryvault/carryvault.svg")));
    // In the desktop's language, as the window is: LANG=de_DE.UTF-8 draws them in German.
    UseDesktopLanguage();
    const QString folder = QString::fromLocal8Bit(argv[1]);
    // A folder that cannot be made shows up as failed saves in Take.
    QDir().mkpath(folder);
    Shots shots(folder);

    // A drive with plain files, a native file, a container and folders; Alice's certificate in the store.
    WindowRun run;
    testpki::Authority pki;
    testpki::CertProfile alice;
    alice.serialHex = "51";
    alice.commonName = "Alice Example";
    alice.key = testpki::EcKey();
    pki.Trust(run.paths.cert_stores);
    pki.AddPersonal(run.paths.cert_stores, "alice.pem", pki.User(alice).get(), alice.key.get());
    // If the run cannot start, no shots are taken and the exit status is 1.
    if (!run.Start()) return 1;
    run.SetRunPassword();
    run.Write("Budget 2027.csv", "year,amount\n2027,1200\n");
    // The files are of different sizes so that the list's size column shows varied values.
    run.Write("Holiday notes.txt", std::string(3000, 'n'));
    run.Write("Team photo.png", std::string(48000, 'p'));
    (void)run.Native("Contract.pdf", std::string(120000, 'c'));
    (void)run.Container("Passwords.txt", "secret");
    QDir(QString::fromStdString(run.drive)).mkpath("Reports/2026");
    QDir(QString::fromStdString(run.drive)).mkpath(".config");
    run.application->Credentials().credentials = RunCredentials{};  // the dialogs below ask again
    if (!run.ShowWindow()) return 1;
    CMainFrame& frame = *run.frame;
    // A fixed size makes the main window shot the same size on every run.
    frame.resize(1000, 600);
    // Selecting a row shows the main window with a selected file.
    frame.List().SelectPaths({run.drive + "/Contract.pdf"});
    shots.Take(frame, "main-window");

    CMessagesDialog message(&frame, Text(str::kTemporaryFilesInUse), MessageButtons::kRetryCancel,
                            MessageTitle::kNormal);
    shots.Take(message, "message-retry");
    message.hide();
    CMessagesDialog warning(&frame, Text(str::kAlreadyRunning), MessageButtons::kOk, MessageTitle::kWarning);
    shots.Take(warning, "message-warning");
    warning.hide();
    CDeleteDlg question(&frame, ToQString(FormatString(str::kDeleteCountQuestion, {int64_t{3}})),
                        Text(str::kConfirmDeletionTitle), 3);
    shots.Take(question, "question");
    question.hide();
    CDeleteDlg overwrite(
        &frame,
        ToQString(FormatString(str::kOverwriteFileQuestion,
                               {u"/home/user/Documents/Contract.pdf", int64_t{48213}, u"2026-03-02 09:14",
                                u"/media/stick/Contract.pdf", int64_t{48640}, u"2026-03-05 17:40"})),
        Text(str::kOverwriteTitle).trimmed(), 2);
    shots.Take(overwrite, "question-overwrite");
    overwrite.hide();
    CMessagesDialog summary(
        &frame, ToQString(FormatString(str::kEncryptSummary, {int64_t{41}, int64_t{48}, int64_t{7}})),
        MessageButtons::kOk, MessageTitle::kNormal);
    shots.Take(summary, "message-summary");
    summary.hide();
    CMessagesDialog onDrive(&frame, Text(str::kNoDecryptOntoDrive), MessageButtons::kOk,
                            MessageTitle::kNormal);
    shots.Take(onDrive, "message-decrypt-onto-drive");
    onDrive.hide();
    CWaitDialog wait(&frame, WaitMode::kEncrypting);
    // The text, the percentage and the value 40 agree, as they would in a real run.
    wait.SetProgress(QStringLiteral("2 out of 5 files encrypted."), QStringLiteral("40%"), 40);
    shots.Take(wait, "wait-encrypting");
    wait.hide();
    CAboutDlg about(&frame);
    shots.Take(about, "about");
    about.hide();

    CredentialState& state = run.application->Credentials();
    ShootPasswordDialog(shots, frame, state, run.ui,
                        {.fileName = u"/media/stick/Holiday notes.txt", .encryptionForm = true},
                        "password-encrypt");
    // After four remaining attempts are set and one wrong password is counted for a native file,
    // the decrypt form has attempts to show.
    state.attempts.SetRemainingAttempts(4);
    state.attempts.StartFile();
    state.attempts.CountWrongPassword(PasswordFlow::kNativeFile);
    ShootPasswordDialog(shots, frame, state, run.ui,
                        {.fileName = u"/media/stick/Contract.pdf", .showAttempts = true}, "password-decrypt");
    ShootPasswordDialog(
        shots, frame, state, run.ui,
        {.fileName = u"/media/stick/Contract.pdf", .encryptionForm = true, .certificateForm = true},
        "password-certificate");
    state.attempts.StartFile();
    ShootPasswordDialog(shots, frame, state, run.ui,
                        {.fileName = u"/media/stick/Contract.pdf", .locked = true}, "password-locked");

    // This one SecretText receives the answers of both asks. Both dialogs are closed without being
    // answered, and its value is never looked at.
    SecretText secret;
    ShootModal(shots, "key-passphrase",
               [&] { (void)AskKeyPassphraseInDialog(&frame, u"alice.p12", secret); });
    ShootModal(shots, "token-pin", [&] {
        (void)AskTokenPinInDialog(
            &frame,
            {.tokenLabel = u"Alice's PIV card", .afterWrongPin = true, .triesLeft = PinTriesLeft::kLast},
            secret);
    });
    // The exit status is 1 if any shot could not be saved.
    return shots.Failed() ? 1 : 0;
}
