/*
 * Qt Test cases for the application's dialogs, each run through its own modal event loop.
 * ExecPressing and ExecWith queue a zero-delay timer before exec, so the user's action runs inside
 * the dialog's loop. Widgets are found by object name, so renaming one breaks these tests. Results
 * are compared as ints because exec returns the dialog's done code. The worker test answers
 * dialogs raised from another thread by polling from whichever loop is running.
 */
#include <QLabel>
#include <QProgressBar>
#include <QSignalSpy>
#include <QtTest>
#include <atomic>
#include <thread>

#include "gui/about_dialog.h"
#include "gui/answer_modal.h"
#include "gui/delete_dialog.h"
#include "gui/gui_text.h"
#include "gui/gui_ui.h"
#include "gui/key_passphrase_dialog.h"
#include "gui/message_dialog.h"
#include "gui/secret_line_edit.h"
#include "gui/token_pin_dialog.h"
#include "gui/wait_dialog.h"
#include "host/version.h"

namespace {

// Runs `dialog` and ends it as the user does: with the button named `press`, or with Escape when null.
int ExecPressing(QDialog& dialog, const char* press) {
    // ClickButton returns void, so returning it just ends the lambda. A failed QVERIFY here
    // returns only from the lambda; ExecWith then ends the dialog with kLeftOpen, and the caller's
    // compare fails instead of hanging.
    return ExecWith(dialog, [press](QWidget* modal) {
        if (press != nullptr) return ClickButton(modal, press);
        QVERIFY(modal != nullptr);
        QTest::keyClick(modal, Qt::Key_Escape);
    });
}

}  // namespace

// Qt Test runs each private slot as one test, in declaration order.
class DialogsTest : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void messageButtonsEndItWithTheirResults() {
        struct Case {
            MessageButtons buttons;
            const char* press;  // a button's name, or null for Escape
            MessageResult result;
        };
        // Escape gives kClosed under either button set, distinct from Cancel.
        const Case cases[] = {
            {MessageButtons::kOk, "okButton", MessageResult::kOk},
            {MessageButtons::kOk, nullptr, MessageResult::kClosed},
            {MessageButtons::kRetryCancel, "retryButton", MessageResult::kRetry},
            {MessageButtons::kRetryCancel, "cancelButton", MessageResult::kCancel},
            {MessageButtons::kRetryCancel, nullptr, MessageResult::kClosed},
        };
        for (const Case& c : cases) {
            CMessagesDialog dialog(nullptr, QStringLiteral("Drive gone"), c.buttons, MessageTitle::kNormal);
            QCOMPARE(ExecPressing(dialog, c.press), static_cast<int>(c.result));
        }
    }

    void retryModeShowsRetryAndCancelButNoOk() {
        CMessagesDialog retry(nullptr, QStringLiteral("Insert the drive"), MessageButtons::kRetryCancel,
                              MessageTitle::kWarning);
        // The warning title replaces the application title. Retry's text is a literal, while OK
        // and Cancel come from the string table.
        QCOMPARE(retry.windowTitle(), Text(str::kWarningTitle));
        QCOMPARE(retry.findChild<QLabel*>("text")->text(), QStringLiteral("Insert the drive"));
        QVERIFY(retry.findChild<QPushButton*>("okButton") == nullptr);
        QCOMPARE(retry.findChild<QPushButton*>("retryButton")->text(), QStringLiteral("&Retry"));
        QCOMPARE(retry.findChild<QPushButton*>("cancelButton")->text(), Text(str::kCancel));

        CMessagesDialog plain(nullptr, QStringLiteral("Done"), MessageButtons::kOk, MessageTitle::kNormal);
        QCOMPARE(plain.windowTitle(), Text(str::kAppTitle));
        QVERIFY(plain.findChild<QPushButton*>("retryButton") == nullptr);
        QCOMPARE(plain.findChild<QPushButton*>("okButton")->text(), Text(str::kOk));
    }

    // A message box keeps the size of its contents: the window manager is offered no way to maximise it.
    void messageBoxesCannotBeMaximised() {
        CMessagesDialog message(nullptr, QStringLiteral("Done"), MessageButtons::kOk, MessageTitle::kNormal);
        CAboutDlg about(nullptr);
        // Both dialog types must carry customised window hints with a close button but no maximise
        // button.
        for (QDialog* box : {static_cast<QDialog*>(&message), static_cast<QDialog*>(&about)}) {
            const Qt::WindowFlags flags = box->windowFlags();
            QVERIFY(flags.testFlag(Qt::CustomizeWindowHint));
            QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
            QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
        }
    }

    void questionsOfferToAllOnlyForSeveralItems() {
        // With a count of 1 both to-all buttons are absent; with 3 both appear. The title is the
        // one passed in.
        CDeleteDlg one(nullptr, QStringLiteral("Delete a.txt?"), QStringLiteral("Confirm"), 1);
        QCOMPARE(one.windowTitle(), QStringLiteral("Confirm"));
        QCOMPARE(one.findChild<QPushButton*>("yesButton")->text(), QStringLiteral("&Yes"));
        QCOMPARE(one.findChild<QPushButton*>("noButton")->text(), QStringLiteral("&No"));
        QVERIFY(one.findChild<QPushButton*>("yesToAllButton") == nullptr);
        QVERIFY(one.findChild<QPushButton*>("noToAllButton") == nullptr);

        CDeleteDlg three(nullptr, QStringLiteral("Delete 3 items?"), QStringLiteral("Confirm"), 3);
        QCOMPARE(three.findChild<QPushButton*>("yesToAllButton")->text(), QStringLiteral("Yes To All"));
        QCOMPARE(three.findChild<QPushButton*>("noToAllButton")->text(), QStringLiteral("No To All"));
    }

    void questionButtonsEndItWithTheirResults() {
        struct Case {
            const char* press;  // null: Escape
            QuestionResult result;
        };
        // Escape counts as No, so closing the question never confirms it.
        const Case cases[] = {
            {"yesButton", QuestionResult::kYes},
            {"noButton", QuestionResult::kNo},
            {"yesToAllButton", QuestionResult::kYesToAll},
            {"noToAllButton", QuestionResult::kNoToAll},
            {nullptr, QuestionResult::kNo},
        };
        for (const Case& c : cases) {
            CDeleteDlg dialog(nullptr, QStringLiteral("Overwrite?"), QStringLiteral("Confirm"), 3);
            QCOMPARE(ExecPressing(dialog, c.press), static_cast<int>(c.result));
        }
    }

    // Enter answers No: an overwrite or a delete is never the default.
    void questionsDefaultToNo() {
        for (const size_t count : {size_t{1}, size_t{3}}) {
            CDeleteDlg dialog(nullptr, QStringLiteral("Overwrite?"), QStringLiteral("Confirm"), count);
            // Default status is checked before exec; Return then triggers the default button
            // inside the loop.
            QVERIFY(dialog.findChild<QPushButton*>("noButton")->isDefault());
            QVERIFY(!dialog.findChild<QPushButton*>("yesButton")->isDefault());
            const int result = ExecWith(dialog, [](QWidget* modal) {
                QVERIFY(modal != nullptr);
                QTest::keyClick(modal, Qt::Key_Return);
            });
            QCOMPARE(result, static_cast<int>(QuestionResult::kNo));
        }
    }

    void waitDialogShowsItsModeTexts() {
        struct Case {
            WaitMode mode;
            StringId heading, title;
            bool cancellable, busy;
        };
        // StringIds are compared by number. Loading uses one id for heading and title, cannot be
        // cancelled, and starts as a busy bar, which a maximum of 0 means. SetProgress then gives
        // every mode a 0 to 100 range, here set at 40.
        const Case cases[] = {
            {WaitMode::kEncrypting, 252, 398, true, false},
            {WaitMode::kDecrypting, 111, 399, true, false},
            {WaitMode::kLoading, 477, 477, false, true},
        };
        for (const Case& c : cases) {
            CWaitDialog dialog(nullptr, c.mode);
            QVERIFY(!dialog.isModal());
            QCOMPARE(dialog.windowTitle(), Text(c.title));
            QCOMPARE(dialog.findChild<QLabel*>("heading")->text(), Text(c.heading));
            QCOMPARE(dialog.findChild<QPushButton*>("cancelButton")->isEnabled(), c.cancellable);
            auto* bar = dialog.findChild<QProgressBar*>();
            QCOMPARE(bar->maximum() == 0, c.busy);
            dialog.SetProgress(QStringLiteral("2 out of 5 files encrypted."), QStringLiteral("40%"), 40);
            QCOMPARE(dialog.findChild<QLabel*>("line1")->text(),
                     QStringLiteral("2 out of 5 files encrypted."));
            QCOMPARE(dialog.findChild<QLabel*>("line2")->text(), QStringLiteral("40%"));
            QCOMPARE(bar->maximum(), 100);
            QCOMPARE(bar->value(), 40);
        }
    }

    // close() returning false and Escape leaving the dialog visible show that the user cannot
    // close it. The first Cancel click emits cancelRequested once, disables the button and changes
    // its text; a click on the disabled button emits nothing.
    void waitDialogCancelsOnceAndCannotBeClosed() {
        CWaitDialog dialog(nullptr, WaitMode::kEncrypting);
        QSignalSpy cancelled(&dialog, &CWaitDialog::cancelRequested);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QVERIFY(!dialog.close());
        QTest::keyClick(&dialog, Qt::Key_Escape);
        QVERIFY(dialog.isVisible());

        auto* cancel = dialog.findChild<QPushButton*>("cancelButton");
        QTest::mouseClick(cancel, Qt::LeftButton);
        QCOMPARE(cancelled.count(), 1);
        QVERIFY(!cancel->isEnabled());
        QVERIFY(cancel->text() != Text(str::kCancel));
        QTest::mouseClick(cancel, Qt::LeftButton);
        QCOMPARE(cancelled.count(), 1);
        QVERIFY(dialog.isVisible());
    }

    // The dialog and its Cancel button must stay enabled after the parent window is disabled, so
    // the user can still cancel.
    void waitDialogStaysLiveOverADisabledMainWindow() {
        QWidget mainWindow;
        mainWindow.show();
        CWaitDialog dialog(&mainWindow, WaitMode::kDecrypting);
        dialog.show();
        mainWindow.setEnabled(false);
        QVERIFY(dialog.isEnabled());
        QVERIFY(dialog.findChild<QPushButton*>("cancelButton")->isEnabled());
    }

    // passphrase starts as "before". Cancel must leave it untouched, while OK replaces it with
    // what was typed.
    void theKeyPassphraseIsHandedOverOnlyOnOk() {
        struct Case {
            const char* press;
            bool accepted;
            std::u16string passphrase;
        };
        const Case cases[] = {{"okButton", true, u"s3cret"}, {"cancelButton", false, u"before"}};
        for (const Case& c : cases) {
            const std::u16string_view before = u"before";
            SecretText passphrase(before.begin(), before.end());
            // Queued before the blocking call, the timer fires inside the dialog's modal loop
            // during this same iteration, so c still names the current case.
            QTimer::singleShot(0, [&c] {
                QWidget* modal = QApplication::activeModalWidget();
                QVERIFY(modal != nullptr);
                auto* box = modal->findChild<SecretLineEdit*>("passphrase");
                QVERIFY(box != nullptr);
                QTest::keyClicks(box, QStringLiteral("s3cret"));
                ClickButton(modal, c.press);
            });
            QCOMPARE(AskKeyPassphraseInDialog(nullptr, u"alice.p12", passphrase), c.accepted);
            QVERIFY(std::u16string(passphrase.begin(), passphrase.end()) == c.passphrase);
        }
    }

    // The token's label is shown as it is (never read as markup), a wrong PIN before is told, and OK needs a
    // PIN.
    void theTokenPinIsHandedOverOnlyOnOkUnderAPromptNamingTheToken() {
        struct Case {
            TokenPinRequest request;
            const char* press;
            bool accepted;
            std::u16string pin;
            bool toldWrong;
        };
        const std::u16string_view label = u"Alice's <b>card</b>";
        // The label carries markup and an apostrophe, and the prompt must show it quoted and as
        // plain text. The second case flags an earlier wrong PIN and expects the prompt to say so.
        const Case cases[] = {
            {{label, false, PinTriesLeft::kUnknown}, "okButton", true, u"1234", false},
            {{label, true, PinTriesLeft::kLast}, "cancelButton", false, u"before", true},
        };
        for (const Case& c : cases) {
            const std::u16string_view before = u"before";
            SecretText pin(before.begin(), before.end());
            QTimer::singleShot(0, [&c] {
                auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget());
                QVERIFY(modal != nullptr);
                // The checks run in an immediately called lambda, so a failed QCOMPARE or QVERIFY
                // returns only from it and the close below still runs.
                [&] {
                    QCOMPARE(modal->windowTitle(), QStringLiteral("Smart card PIN"));
                    auto* prompt = modal->findChild<QLabel*>("prompt");
                    QVERIFY(prompt != nullptr);
                    QCOMPARE(prompt->textFormat(), Qt::PlainText);
                    QVERIFY(prompt->text().contains(QStringLiteral("\"Alice's <b>card</b>\"")));
                    QCOMPARE(prompt->text().contains(QStringLiteral("wrong")), c.toldWrong);
                    auto* box = modal->findChild<SecretLineEdit*>("pin");
                    QVERIFY(box != nullptr);
                    auto* ok = modal->findChild<QPushButton*>("okButton");
                    // OK stays disabled until a PIN is typed.
                    QVERIFY(!ok->isEnabled());
                    QTest::keyClicks(box, QStringLiteral("1234"));
                    QVERIFY(ok->isEnabled());
                    ClickButton(modal, c.press);
                }();
                if (modal->isVisible()) modal->done(kLeftOpen);  // a failed check must not hang the run
            });
            QCOMPARE(AskTokenPinInDialog(nullptr, c.request, pin), c.accepted);
            QVERIFY(std::u16string(pin.begin(), pin.end()) == c.pin);
        }
    }

    // An operation asks from its worker thread: the PIN dialog and the locked token's warning come up on the
    // interface thread and the worker gets the answer.
    void theWindowAnswersTheTokenQuestionsOfAWorker() {
        // Built with empty paths and a callback that returns true for any string.
        GuiUi ui(HostPaths{}, [](const std::string&) { return true; });
        // The main thread reads finished while the worker runs, so it is atomic. answered and
        // given are read only after join, which orders them.
        std::atomic<bool> finished = false;
        bool answered = false;
        std::u16string given;
        // The worker blocks in AskTokenPin and then in ReportTokenLocked until the interface
        // thread answers each dialog.
        std::thread worker([&] {
            SecretText pin;
            answered = ui.AskTokenPin({u"Work card"}, pin);
            given.assign(pin.begin(), pin.end());
            ui.ReportTokenLocked(u"Work card");
            finished = true;
        });
        QString lockedTitle, lockedText;
        // PollUntil keeps stepping from whichever loop runs, including each dialog's nested one.
        // The PIN dialog is filled and accepted while polling continues. Any other modal widget is
        // ignored until the message box appears; its title and text are saved before OK ends the
        // polling.
        PollUntil(this, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal == nullptr || !modal->isVisible()) return false;
            if (auto* box = modal->findChild<SecretLineEdit*>("pin")) {
                QTest::keyClicks(box, QStringLiteral("2468"));
                ClickButton(modal, "okButton");
                return false;
            }
            if (qobject_cast<CMessagesDialog*>(modal) == nullptr) return false;
            lockedTitle = modal->windowTitle();
            lockedText = modal->findChild<QLabel*>("text")->text();
            ClickButton(modal, "okButton");
            return true;
        });
        // Waits up to 10000 ms for the worker to finish.
        const bool done = QTest::qWaitFor([&] { return finished.load(); }, 10000);
        if (!done) QApplication::activeModalWidget()->close();  // let the worker go before failing
        // join must come before any QVERIFY, because a failing check returns from the slot, and
        // destroying a joinable std::thread calls std::terminate.
        worker.join();
        QVERIFY(done);
        QVERIFY(answered);
        QVERIFY(given == u"2468");
        QCOMPARE(lockedTitle, Text(str::kWarningTitle));
        QVERIFY(lockedText.contains(QStringLiteral("\"Work card\"")));
        QVERIFY(lockedText.contains(QStringLiteral("locked")));
    }

    // The version label is string 261 followed by the built version's text. String 260 must be
    // non-empty and appear on some label, so every label is scanned rather than one looked up by
    // name.
    void aboutShowsTheBuiltVersion() {
        CAboutDlg about(nullptr);
        QCOMPARE(about.windowTitle(), Text(259));
        QCOMPARE(about.findChild<QLabel*>("version")->text(),
                 Text(261) + QString::fromStdString(AboutVersionText(BuiltVersion())));
        QVERIFY(!Text(260).isEmpty());
        bool noticeShown = false;
        for (const QLabel* label : about.findChildren<QLabel*>()) noticeShown |= label->text() == Text(260);
        QVERIFY(noticeShown);
        QCOMPARE(ExecPressing(about, "okButton"), static_cast<int>(QDialog::Accepted));
    }
};

// QTEST_MAIN creates the QApplication the dialogs need and runs the slots. The moc include
// supplies the meta-object code for the Q_OBJECT class defined in this file.
QTEST_MAIN(DialogsTest)
#include "dialogs_test.moc"
