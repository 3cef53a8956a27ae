/*
 * Qt tests that drive the password dialog through a PasswordDialogModel, built over a
 * CredentialState and a ScriptedUi. initTestCase builds a temporary certificate store that holds
 * one personal certificate, and init recreates the state and the scripted UI before every test.
 * Some tests inspect controls looked up by object name with Child and Shown. Others run the dialog
 * modally with ExecWith or PollUntil, script it from a callback, and then read the outcome from
 * the model with TakeAnswer. Messages the model raises collect in ui_->messages, which the tests
 * count and compare.
 */
#include "gui/password_dialog.h"

#include <QCheckBox>
#include <QLabel>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>
#include <optional>

#include "certs/cert_helper.h"
#include "common/scripted_ui.h"
#include "common/test_pki.h"
#include "gui/answer_modal.h"
#include "gui/gui_text.h"
#include "gui/locked_dialog.h"
#include "gui/secret_line_edit.h"
#include "policy/password_dialog_model.h"

namespace {

// The three forms differ only in their flags: decryption sets just the file name, encryption adds
// encryptionForm, and the certificate form adds certificateForm on top of that.
const PasswordDialogRequest kDecryption{.fileName = u"/media/stick/report.doc"};
const PasswordDialogRequest kEncryption{.fileName = u"/media/stick/report.doc", .encryptionForm = true};
const PasswordDialogRequest kCertificate{
    .fileName = u"/media/stick/report.doc", .encryptionForm = true, .certificateForm = true};

// A decryption form that opens with the lock-out, four wrong passwords allowed after it.
PasswordDialogRequest LockedForm(CredentialState& state) {
    // The remaining count is set before StartFile, and the request is only marked locked after the
    // state has been prepared.
    state.attempts.SetRemainingAttempts(4);
    state.attempts.StartFile();
    PasswordDialogRequest request = kDecryption;
    request.locked = true;
    return request;
}

// Looks a descendant up by object name and aborts the whole run with qFatal if it is missing, so a
// renamed control fails at once instead of leading to a null dereference.
template <class Widget>
Widget* Child(const QWidget& dialog, const char* name) {
    auto* child = dialog.findChild<Widget*>(name);
    if (child == nullptr) qFatal("no control named %s", name);
    return child;
}

// isVisibleTo(&dialog) reports whether the control would be visible once the dialog is shown, so
// it works on dialogs that are never shown.
bool Shown(const QWidget& dialog, const char* name) {
    return Child<QWidget>(dialog, name)->isVisibleTo(&dialog);
}

// Copies the characters of the SecretText into a plain u16string so that they can be compared with
// a literal.
std::u16string Typed(const SecretText& text) {
    return {text.begin(), text.end()};
}

}  // namespace

class PasswordDialogTest : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    // Runs once for the whole class, so every test shares the store and the helper built here.
    void initTestCase() {
        // A personal store holding Alice's certificate and key.
        QVERIFY(stores_.isValid());
        const std::filesystem::path root = stores_.path().toStdString();
        testpki::CertProfile alice;
        alice.serialHex = "51";
        alice.commonName = "Alice";
        alice.key = testpki::EcKey();
        // The root is trusted before Alice's certificate is added as a personal entry in the same
        // directory.
        pki_.Trust(root);
        pki_.AddPersonal(root, "alice.pem", pki_.User(alice).get(), alice.key.get());
        // The helper reads the store at the temporary root; init points each new state at it.
        helper_.emplace(CertStoreLocation{root});
    }

    // Runs before every test, so neither the credential state nor the recorded messages carry over
    // from one test to the next.
    void init() {
        state_.emplace();
        state_->certificates = &*helper_;
        ui_.emplace();
    }

    void eachFormShowsItsTextsAndControls() {
        struct Case {
            const char* form;
            PasswordDialogRequest request;
            StringId title, prompt;
            bool fileName, confirmation, saveAsDefault, rules, list;
        };
        // Each row gives the string ids for the title and the prompt, then the expected visibility
        // of each control. The certificate row, for example, shows the file name and the list but
        // hides the confirmation, save-as-default and rules controls.
        const Case cases[] = {
            {"encryption", kEncryption, 380, 128, false, true, false, true, false},
            {"decryption", kDecryption, 381, 114, true, false, true, false, false},
            {"certificate", kCertificate, 389, 390, true, false, false, false, true},
        };
        for (const Case& c : cases) {
            PasswordDialogModel model(*state_, *ui_, c.request);
            CQMTRPasswordDlg dialog(nullptr, model);
            QCOMPARE(dialog.windowTitle(), Text(c.title));
            QCOMPARE(Child<QLabel>(dialog, "title")->text(), Text(c.title));
            QCOMPARE(Child<QLabel>(dialog, "prompt")->text(), Text(c.prompt));
            // The prompt and the file name follow the same flag: in these cases both appear
            // exactly on the forms that show a file name.
            QVERIFY2(Shown(dialog, "prompt") == c.fileName, c.form);
            QVERIFY2(Shown(dialog, "fileName") == c.fileName, c.form);
            // The password box is shown exactly when the certificate list is not.
            QVERIFY2(Shown(dialog, "password") == !c.list, c.form);
            QVERIFY2(Shown(dialog, "confirmation") == c.confirmation, c.form);
            QVERIFY2(Shown(dialog, "saveAsDefault") == c.saveAsDefault, c.form);
            QVERIFY2(Shown(dialog, "rulesButton") == c.rules, c.form);
            QVERIFY2(Shown(dialog, "certificates") == c.list, c.form);
            // The attempts line is hidden on every form that is not locked.
            QVERIFY2(!Shown(dialog, "attempts"), c.form);
            QCOMPARE(Child<QPushButton>(dialog, "okButton")->text(), Text(str::kOk));
            QCOMPARE(Child<QPushButton>(dialog, "cancelButton")->text(), Text(str::kCancel));
        }
    }

    void theCertificateListOffersTheStoreAndOkTakesTheSelectedRow() {
        PasswordDialogModel model(*state_, *ui_, kCertificate);
        CQMTRPasswordDlg dialog(nullptr, model);
        auto* list = Child<QTreeWidget>(dialog, "certificates");
        QCOMPARE(list->headerItem()->text(0), QStringLiteral("Common Name"));
        QCOMPARE(list->columnWidth(0), 100);
        QCOMPARE(list->columnWidth(1), 70);
        QCOMPARE(list->columnWidth(2), 90);
        // There is one row because the store holds only Alice's certificate.
        QCOMPARE(list->topLevelItemCount(), 1);
        QCOMPARE(list->topLevelItem(0)->text(0), QStringLiteral("Alice"));
        QCOMPARE(list->topLevelItem(0)->text(1), QStringLiteral("Test Issuing CA"));
        auto* ok = Child<QPushButton>(dialog, "okButton");
        // OK stays disabled until a row is selected, then becomes enabled.
        QVERIFY(!ok->isEnabled());
        list->setCurrentItem(list->topLevelItem(0));
        QVERIFY(ok->isEnabled());
        ExecWith(dialog, [](QWidget* modal) { ClickButton(modal, "okButton"); });
        QVERIFY(model.Closed());
        QVERIFY(model.TakeAnswer().certificate.has_value());
    }

    // Typing only the password leaves OK disabled; OK is enabled once the confirmation holds text
    // as well.
    void typingBothBoxesEnablesOkAndOkTakesThePassword() {
        PasswordDialogModel model(*state_, *ui_, kEncryption);
        CQMTRPasswordDlg dialog(nullptr, model);
        auto* password = Child<SecretLineEdit>(dialog, "password");
        auto* confirmation = Child<SecretLineEdit>(dialog, "confirmation");
        QCOMPARE(password->MaxLength(), size_t{127});
        QTest::keyClicks(password, QStringLiteral("abcdefg1"));
        QVERIFY(!Child<QPushButton>(dialog, "okButton")->isEnabled());
        QTest::keyClicks(confirmation, QStringLiteral("abcdefg1"));
        QVERIFY(Child<QPushButton>(dialog, "okButton")->isEnabled());
        ExecWith(dialog, [](QWidget* modal) { ClickButton(modal, "okButton"); });
        const PasswordDialogAnswer answer = model.TakeAnswer();
        QCOMPARE(answer.result, PasswordDialogResult::kOk);
        QVERIFY(Typed(answer.password) == u"abcdefg1");
        // After the answer is taken, both boxes must be empty.
        QVERIFY2(password->IsEmpty() && confirmation->IsEmpty(), "the boxes keep no copy");
    }

    // The Return key still runs OK's mismatch check while OK is disabled. The check raises exactly
    // one message and keeps the dialog open, and Escape then cancels it.
    void enterWithAnEmptyConfirmationStillRunsTheCheck() {
        PasswordDialogModel model(*state_, *ui_, kEncryption);
        CQMTRPasswordDlg dialog(nullptr, model);
        bool stayedOpen = false;
        ExecWith(dialog, [&](QWidget* modal) {
            auto* password = Child<SecretLineEdit>(*modal, "password");
            QTest::keyClicks(password, QStringLiteral("abcdefg1"));
            QVERIFY(!Child<QPushButton>(*modal, "okButton")->isEnabled());
            QTest::keyClick(password, Qt::Key_Return);
            // Visibility is read inside the callback, because the dialog has closed by the time
            // ExecWith returns.
            stayedOpen = modal->isVisible();
            QTest::keyClick(modal, Qt::Key_Escape);
        });
        QCOMPARE(ui_->messages.size(), size_t{1});
        QCOMPARE(ToQString(ui_->messages[0]), Text(str::kPasswordMismatch));
        QVERIFY(stayedOpen);
        QCOMPARE(model.TakeAnswer().result, PasswordDialogResult::kCancel);
    }

    // Pressing Return on any focused button, Cancel included, runs the same check as OK rather
    // than activating that button.
    void enterOnAnyButtonRunsOksCheck() {
        PasswordDialogModel model(*state_, *ui_, kEncryption);
        CQMTRPasswordDlg dialog(nullptr, model);
        ExecWith(dialog, [&](QWidget* modal) {
            QTest::keyClicks(Child<SecretLineEdit>(*modal, "password"), QStringLiteral("abcdefg1"));
            for (const char* name : {"cancelButton", "helpButton", "rulesButton"}) {
                auto* button = Child<QPushButton>(*modal, name);
                button->setFocus();
                QTest::keyClick(button, Qt::Key_Return);
                QVERIFY2(modal->isVisible(), name);
                QVERIFY2(
                    ui_->messages.size() == 1 && ToQString(ui_->messages[0]) == Text(str::kPasswordMismatch),
                    name);
                // The messages are cleared after each button, so the count of one checks each
                // press on its own.
                ui_->messages.clear();
            }
            QTest::keyClick(modal, Qt::Key_Escape);
        });
        QCOMPARE(model.TakeAnswer().result, PasswordDialogResult::kCancel);
    }

    void theSaveAsDefaultToggleIsHiddenWhileADefaultPasswordExists() {
        {
            PasswordDialogModel model(*state_, *ui_, kDecryption);
            CQMTRPasswordDlg dialog(nullptr, model);
            auto* toggle = Child<QCheckBox>(dialog, "saveAsDefault");
            QVERIFY(toggle->isVisibleTo(&dialog));
            QCOMPARE(toggle->text(), Text(str::kSaveAsDefault));
            // Clicking the toggle updates the model's SaveAsDefault flag as well as the check box.
            toggle->click();
            QVERIFY(model.SaveAsDefault());
            QVERIFY(toggle->isChecked());
        }
        // Once a default password exists, a new dialog hides the toggle.
        state_->credentials.SetDefaultPassword(u"kept");
        PasswordDialogModel model(*state_, *ui_, kDecryption);
        CQMTRPasswordDlg dialog(nullptr, model);
        QVERIFY(!Shown(dialog, "saveAsDefault"));
    }

    void aCertificateFormWithAnEmptyStoreIsNeverShown() {
        // A null certificate helper gives the certificate form nothing to list.
        state_->certificates = nullptr;
        PasswordDialogModel model(*state_, *ui_, kCertificate);
        bool shown = false;
        // The zero-delay timer would record and close any modal dialog that opened. It can only
        // fire from an event loop, here the processEvents call below, so a dialog that never opens
        // leaves shown false.
        QTimer::singleShot(0, [&shown] {
            if (auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                shown = true;
                modal->done(0);
            }
        });
        RunPasswordDialog(nullptr, model);
        QCoreApplication::processEvents();
        QVERIFY(!shown);
        QCOMPARE(ui_->messages.size(), size_t{1});
        QCOMPARE(ToQString(ui_->messages[0]), Text(str::kNoCertificate));
        QCOMPARE(model.TakeAnswer().result, PasswordDialogResult::kCancel);
    }

    void theFileNameShowsItsAmpersandOnceAndShortensInTheMiddle() {
        struct Case {
            std::u16string name;
            bool fits;
        };
        // The short name containing an ampersand must appear exactly as given. The 401-character
        // name must be elided with U+2026, keep its first 'a' and last 'b', and never show a
        // doubled ampersand.
        const Case cases[] = {
            {u"Tom & Jerry.doc", true},
            {std::u16string(200, u'a') + u"&" + std::u16string(200, u'b'), false},
        };
        for (const Case& c : cases) {
            PasswordDialogRequest request = kDecryption;
            request.fileName = c.name;
            PasswordDialogModel model(*state_, *ui_, request);
            CQMTRPasswordDlg dialog(nullptr, model);
            // The dialog is shown and exposed so that the label has a real width to elide against.
            dialog.show();
            QVERIFY(QTest::qWaitForWindowExposed(&dialog));
            const QString shown = Child<QLabel>(dialog, "fileName")->text();
            if (c.fits) {
                QCOMPARE(shown, ToQString(c.name));
            } else {
                QVERIFY(shown.contains(QChar(0x2026)));
                QVERIFY(shown.startsWith(u'a') && shown.endsWith(u'b'));
                QVERIFY(!shown.contains(QStringLiteral("&&")));
            }
            dialog.hide();
        }
    }

    void theRulesAndHelpButtonsShowTheFormsTexts() {
        PasswordDialogModel model(*state_, *ui_, kEncryption);
        CQMTRPasswordDlg dialog(nullptr, model);
        std::u16string topic;
        // The opener records the topic instead of opening help, so the test can compare it.
        dialog.SetHelpOpener([&topic](std::u16string_view opened) { topic = opened; });
        dialog.show();
        auto* rules = Child<QPushButton>(dialog, "rulesButton");
        QCOMPARE(rules->toolTip(), Text(str::kRulesTip));
        // The rules button toggles the help label: the first click shows it and the second hides
        // it.
        rules->click();
        auto* help = Child<QLabel>(dialog, "rulesHelp");
        QVERIFY(help->isVisible());
        QCOMPARE(help->text(), ToQString(model.Text(DialogText::kRulesHelp)));
        rules->click();
        QVERIFY(!help->isVisible());
        Child<QPushButton>(dialog, "helpButton")->click();
        QVERIFY(topic == u"Carryvault_Encrypt_Pass");
    }

    // The hint appears when a letter's case disagrees with the Shift state: 'a' with no modifier
    // hides it, 'A' with no modifier shows it, Shift+'a' keeps it shown, and a plain 'b' hides it
    // again.
    void aLetterTypedAgainstItsShiftStateShowsTheCapsLockHint() {
        PasswordDialogModel model(*state_, *ui_, kDecryption);
        CQMTRPasswordDlg dialog(nullptr, model);
        dialog.show();
        // Key clicks reach the box only once the window is active.
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        auto* password = Child<SecretLineEdit>(dialog, "password");
        password->setFocus();
        auto* hint = Child<QLabel>(dialog, "capsLockHint");
        QTest::keyClick(password, 'a');
        QVERIFY(!hint->isVisible());
        QTest::keyClick(password, 'A');
        QVERIFY(hint->isVisible());
        QTest::keyClick(password, 'a', Qt::ShiftModifier);
        QVERIFY(hint->isVisible());
        QTest::keyClick(password, 'b');
        QVERIFY(!hint->isVisible());
    }

    // A line that comes and goes (the Caps Lock hint) keeps its room: the dialog keeps its height.
    void theDialogKeepsItsHeightAsItsLinesComeAndGo() {
        PasswordDialogModel model(*state_, *ui_, kDecryption);
        CQMTRPasswordDlg dialog(nullptr, model);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        const int height = dialog.height();
        auto* password = Child<SecretLineEdit>(dialog, "password");
        password->setFocus();
        QTest::keyClick(password, 'A');
        QVERIFY(Child<QLabel>(dialog, "capsLockHint")->isVisible());
        // Pending layout events are processed before the height is compared, so a relayout caused
        // by the hint would be seen.
        QCoreApplication::processEvents();
        QCOMPARE(dialog.height(), height);
    }

    void theLockoutBoxCountsDownAndItsButtonClosesBoth() {
        PasswordDialogModel model(*state_, *ui_, LockedForm(*state_));
        // A tick that never comes: the box stays at its first second.
        CQMTRPasswordDlg dialog(nullptr, model, std::chrono::hours(1));
        QString heading, message;
        bool locked = false, escapeIgnored = false;
        // The callback returns false until the lock-out box is the active modal widget. It then
        // records the texts and the disabled state, tries Escape, and clicks the box's button.
        PollUntil(&dialog, [&] {
            auto* box = qobject_cast<VLKLockedDlg*>(QApplication::activeModalWidget());
            if (box == nullptr) return false;
            heading = Child<QLabel>(*box, "heading")->text();
            message = Child<QLabel>(*box, "message")->text();
            locked = !Child<SecretLineEdit>(dialog, "password")->isEnabled() &&
                     !Child<QPushButton>(dialog, "okButton")->isEnabled();
            QTest::keyClick(box, Qt::Key_Escape);
            // The box still being visible after Escape shows that the key was ignored.
            escapeIgnored = box->isVisible();
            Child<QPushButton>(*box, "button")->click();
            return true;
        });
        dialog.exec();
        QCOMPARE(heading, Text(str::kIncorrectPassword));
        // With a one-hour tick the box never counts down, so it still shows the message formatted
        // with 20.
        QCOMPARE(message, ToQString(FormatString(str::kLockedOut, {int64_t{20}})));
        QVERIFY(locked);
        QVERIFY(escapeIgnored);
        QVERIFY(!dialog.isVisible());
        QCOMPARE(model.TakeAnswer().result, PasswordDialogResult::kLockoutCutShort);
    }

    void aLockoutThatRunsOutLeavesTheDialogUsable() {
        PasswordDialogModel model(*state_, *ui_, LockedForm(*state_));
        // A one-millisecond tick lets the countdown run out quickly.
        CQMTRPasswordDlg dialog(nullptr, model, std::chrono::milliseconds(1));
        QString boxMessage, expectedMessage, attempts;
        bool usable = false;
        PollUntil(&dialog, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (auto* box = qobject_cast<VLKLockedDlg*>(modal)) {
                // Only the first message is captured, next to the model's LockoutMessage read at
                // the same moment, because later ticks change both.
                if (boxMessage.isEmpty()) {
                    boxMessage = Child<QLabel>(*box, "message")->text();
                    expectedMessage = ToQString(model.LockoutMessage());
                }
                return false;
            }
            // The test waits until the box has closed, the dialog is the active modal widget
            // again, and the model reports the lock-out as over.
            if (boxMessage.isEmpty() || modal != &dialog || model.LockoutRunning()) return false;
            attempts = Child<QLabel>(dialog, "attempts")->text();
            auto* password = Child<SecretLineEdit>(dialog, "password");
            usable = password->isEnabled() && Child<QPushButton>(dialog, "okButton")->isEnabled();
            QTest::keyClicks(password, QStringLiteral("again"));
            // Return submits "again"; the answer below expects kOk carrying that text.
            QTest::keyClick(password, Qt::Key_Return);
            return true;
        });
        dialog.exec();
        QVERIFY(!boxMessage.isEmpty());
        QCOMPARE(boxMessage, expectedMessage);
        // The expected attempts line is formatted with 5.
        QCOMPARE(attempts, ToQString(FormatString(str::kAttemptsAfterLockout, {int64_t{5}})));
        QVERIFY(usable);
        const PasswordDialogAnswer answer = model.TakeAnswer();
        QCOMPARE(answer.result, PasswordDialogResult::kOk);
        QVERIFY(Typed(answer.password) == u"again");
    }

  private:
    // The store directory lives as long as the test object.
    QTemporaryDir stores_;
    testpki::Authority pki_;
    // These members are optional so that init can rebuild the state and the UI in place. helper_
    // is emplaced once, after the store exists.
    std::optional<CAPIHelper> helper_;
    std::optional<CredentialState> state_;
    std::optional<ScriptedUi> ui_;
};

// Creates the application object and runs every private slot as a test.
QTEST_MAIN(PasswordDialogTest)
#include "password_dialog_test.moc"
