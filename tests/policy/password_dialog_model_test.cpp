/*
 * Tests PasswordDialogModel, the state behind the password dialog, driven through a
 * CredentialState and a ScriptedUi that records messages and questions and answers the questions
 * from a script. Each test builds a request with Form and sets flags such as reencryption, locked
 * or showAttempts. It then acts as the user would, typing, selecting a row, ticking the timer or
 * pressing buttons, and checks which texts and controls are shown or enabled, what the UI was told
 * and what TakeAnswer returns. The certificate store lives in a temporary folder, and
 * state.certificates points at it only after AddCertificates, so the other tests run without
 * certificates.
 */
#include "policy/password_dialog_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>

#include "common/scripted_ui.h"
#include "common/temp_dir.h"
#include "common/test_pki.h"
#include "host/help.h"
#include "policy/password_rules.h"
#include "ui/string_table.h"

namespace {

// The copy lets string-table text compare directly with the model's u16string results.
std::u16string Str(StringId id) {
    return std::u16string(StringText(id));
}

// The file name is fixed; when both flags are set, the certificate form takes precedence over the
// encryption form, as the case table shows.
PasswordDialogRequest Form(bool encryption, bool certificate = false) {
    PasswordDialogRequest request;
    request.fileName = u"/media/stick/report.doc";
    request.encryptionForm = encryption;
    request.certificateForm = certificate;
    return request;
}

class PasswordDialogModelTest : public ::testing::Test {
  protected:
    // A personal store with Alice's certificate and key.
    void AddCertificates() {
        // Creates Alice's and Bob's certificates under the temporary folder with serials "51" and
        // "52", and opens Alice's folder as the store, so the list shows only Alice with serial
        // 51.
        testpki::AliceAndBob people{pki, [this](const std::string& name) { return temp.path() / name; }, "51",
                                    "52"};
        helper.emplace(CertStoreLocation{temp.path() / "alice"});
        // The pointer goes into the fixture's optional, which lives as long as the test, and it is
        // set after the emplace so it never points at an empty optional.
        state.certificates = &*helper;
    }

    TempDir temp;
    testpki::Authority pki;
    std::optional<CAPIHelper> helper;
    CredentialState state;
    ScriptedUi ui;
};

TEST_F(PasswordDialogModelTest, EachFormShowsItsTextsAndControls) {
    AddCertificates();
    struct Case {
        const char* form;
        PasswordDialogRequest request;
        StringId title, prompt;
        bool information, confirmation, saveAsDefault, rules, list;
        std::u16string_view help;
    };
    // The decryption form offers save-as-default and hides the information text, confirmation and
    // rules button, while the certificate form replaces the password box with the list, so the
    // password box is shown exactly when the list is not.
    const Case cases[] = {
        {"encryption", Form(true), 380, 128, true, true, false, true, false, u"Carryvault_Encrypt_Pass"},
        {"decryption", Form(false), 381, 114, false, false, true, false, false, u"Carryvault_Decrypt_Pass"},
        {"certificate (over encryption)", Form(true, true), 389, 390, true, false, false, false, true,
         u"Carryvault_Encrypt_Certif"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.form);
        PasswordDialogModel dialog(state, ui, c.request);
        EXPECT_EQ(dialog.Text(DialogText::kTitle), Str(c.title));
        EXPECT_EQ(dialog.Text(DialogText::kPrompt), Str(c.prompt));
        EXPECT_EQ(dialog.Shown(DialogControl::kInformation), c.information);
        EXPECT_EQ(dialog.Shown(DialogControl::kConfirmation), c.confirmation);
        EXPECT_EQ(dialog.Shown(DialogControl::kConfirmLabel), c.confirmation);
        EXPECT_EQ(dialog.Shown(DialogControl::kPassword), !c.list);
        EXPECT_EQ(dialog.Shown(DialogControl::kSaveAsDefault), c.saveAsDefault);
        EXPECT_EQ(dialog.Shown(DialogControl::kRulesButton), c.rules);
        EXPECT_EQ(dialog.Shown(DialogControl::kCertificateList), c.list);
        EXPECT_EQ(dialog.HelpTopic(), c.help);
        const std::string topic(dialog.HelpTopic().begin(), dialog.HelpTopic().end());
        // Every help topic must name a page listed in kHelpTopics.
        EXPECT_NE(std::ranges::find(kHelpTopics, topic), std::end(kHelpTopics))
            << "no page is shipped for it";
        EXPECT_EQ(dialog.Text(DialogText::kOkButton), u"OK");
        EXPECT_EQ(dialog.Text(DialogText::kCancelButton), u"Cancel");
    }
    PasswordDialogModel encryption(state, ui, Form(true));
    EXPECT_EQ(encryption.Text(DialogText::kInformation), Str(378));
    EXPECT_EQ(encryption.Text(DialogText::kRulesHelp), RulesHelpText(state.policy));
    EXPECT_FALSE(encryption.Shown(DialogControl::kFileName)) << "the encryption form names no file";
}

TEST_F(PasswordDialogModelTest, TheFileNameShowsAnAmpersandOnceAndTheBoxesStopAt127Units) {
    PasswordDialogRequest request = Form(false);
    request.fileName = u"Tom & Jerry.doc";
    PasswordDialogModel dialog(state, ui, request);
    // The ampersand is doubled so the label shows one literal ampersand.
    EXPECT_EQ(dialog.Text(DialogText::kFileName), u"Tom && Jerry.doc");
    // 200 typed units come back cut to the 127 the box keeps.
    dialog.SetPassword(std::u16string(200, u'x'));
    dialog.PressOk();
    EXPECT_EQ(dialog.TakeAnswer().password.size(), 127u);
}

TEST_F(PasswordDialogModelTest, EncryptionOkChecksTheRulesAndStaysOpenUntilTheyPass) {
    PasswordDialogModel dialog(state, ui, Form(true));
    dialog.SetPassword(u"abc");
    // OK stays disabled until a confirmation is typed, yet PressOk still runs the check, as the
    // Enter key would.
    EXPECT_FALSE(dialog.Enabled(DialogControl::kOk)) << "OK waits for the confirmation";
    // Enter still runs the check: the mismatch alone is reported.
    dialog.PressOk();
    ASSERT_EQ(ui.messages.size(), 1u);
    // Message 161 reports the mismatch alone; once both boxes match, the rules check for "abc"
    // under the default policy is shown, and only "abcdefg1" passes and closes the dialog.
    EXPECT_EQ(ui.messages[0], Str(161));
    EXPECT_FALSE(dialog.Closed());
    dialog.SetConfirmation(u"abc");
    EXPECT_TRUE(dialog.Enabled(DialogControl::kOk));
    dialog.PressOk();
    ASSERT_EQ(ui.messages.size(), 2u);
    EXPECT_EQ(ui.messages[1], RulesCheckText(u"abc", state.policy));
    EXPECT_FALSE(dialog.Closed());
    dialog.SetPassword(u"abcdefg1");
    dialog.SetConfirmation(u"abcdefg1");
    dialog.PressOk();
    ASSERT_TRUE(dialog.Closed());
    const PasswordDialogAnswer answer = dialog.TakeAnswer();
    EXPECT_EQ(answer.result, PasswordDialogResult::kOk);
    EXPECT_EQ(std::u16string(answer.password.begin(), answer.password.end()), u"abcdefg1");
}

TEST_F(PasswordDialogModelTest, SaveAsDefaultIsHiddenWithADefaultAndDisabledForCertificatesOnly) {
    {
        // The decryption form with no default password lets the box be ticked, and the answer
        // carries that choice.
        PasswordDialogModel dialog(state, ui, Form(false));
        EXPECT_TRUE(dialog.Enabled(DialogControl::kSaveAsDefault));
        dialog.ToggleSaveAsDefault();
        dialog.SetPassword(u"pw");
        dialog.PressOk();
        EXPECT_TRUE(dialog.TakeAnswer().saveAsDefault);
    }
    // Under certificate-only protection the box is shown but disabled, and toggling it has no
    // effect.
    state.policy.protectionMethod = kProtectCertificateOnly;
    {
        PasswordDialogModel dialog(state, ui, Form(false));
        EXPECT_TRUE(dialog.Shown(DialogControl::kSaveAsDefault));
        EXPECT_FALSE(dialog.Enabled(DialogControl::kSaveAsDefault));
        dialog.ToggleSaveAsDefault();
        EXPECT_FALSE(dialog.SaveAsDefault());
    }
    // Once a default password exists, the box is hidden altogether.
    state.credentials.SetDefaultPassword(u"kept");
    PasswordDialogModel dialog(state, ui, Form(false));
    EXPECT_FALSE(dialog.Shown(DialogControl::kSaveAsDefault));
}

TEST_F(PasswordDialogModelTest, TheAttemptsLineShowsTheCounterPlusOne) {
    // Maximum 5 and one wrong native password leave the counter at 3, and the line shows it plus
    // one, 4.
    state.attempts.SetRemainingAttempts(4);
    state.attempts.StartFile();
    state.attempts.CountWrongPassword(PasswordFlow::kNativeFile);
    PasswordDialogRequest request = Form(false);
    request.showAttempts = true;
    PasswordDialogModel dialog(state, ui, request);
    EXPECT_EQ(dialog.Text(DialogText::kAttempts), u"Incorrect password. 4 attempts remaining.");
    EXPECT_TRUE(dialog.Shown(DialogControl::kAttempts));
}

TEST_F(PasswordDialogModelTest, ACertificateFormWithoutCertificatesSays383AndClosesAsCancelled) {
    // Without AddCertificates the store is empty, so the constructor itself shows message 383 and
    // closes as cancelled with no user action.
    PasswordDialogModel dialog(state, ui, Form(true, true));
    EXPECT_TRUE(dialog.Closed());
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0], Str(383));
    EXPECT_EQ(dialog.TakeAnswer().result, PasswordDialogResult::kCancel);
}

TEST_F(PasswordDialogModelTest, TheChosenCertificateIsAppendedWithItsMark) {
    AddCertificates();
    // The stale selection with serial 99 must be dropped as soon as the certificate form opens.
    CertDescriptor stale;
    stale.serialText = u"99";
    ASSERT_EQ(state.credentials.AppendSelectedCertificate(stale), kTkOk);
    {
        PasswordDialogModel dialog(state, ui, Form(true, true));
        EXPECT_TRUE(state.credentials.SelectedCertificates().empty()) << "the form starts from no selection";
        ASSERT_EQ(dialog.CertificateRows().size(), 1u);
        EXPECT_EQ(dialog.CertificateRows()[0].commonName, u"Alice");
        EXPECT_FALSE(dialog.Enabled(DialogControl::kOk));
        // Enter without a row: said, and the dialog closes with OK and nothing chosen.
        dialog.PressOk();
        EXPECT_EQ(ui.messages.back(), StringText(str::kNoCertificateSelected));
        const CredentialsAnswer answer = dialog.TakeAnswer();
        EXPECT_EQ(answer.result, PasswordDialogResult::kOk);
        EXPECT_FALSE(answer.certificate);
        EXPECT_TRUE(state.credentials.SelectedCertificates().empty());
    }
    PasswordDialogModel dialog(state, ui, Form(true, true));
    // Choosing row 0 enables OK, and the returned certificate is also appended to the selection
    // with its selected mark set.
    dialog.SelectRow(0);
    EXPECT_TRUE(dialog.Enabled(DialogControl::kOk));
    dialog.PressOk();
    const std::optional<CertDescriptor> chosen = dialog.TakeAnswer().certificate;
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->serialText, u"51");
    ASSERT_EQ(state.credentials.SelectedCertificates().size(), 1u);
    EXPECT_EQ(state.credentials.SelectedCertificates()[0].serialText, u"51");
    EXPECT_TRUE(state.credentials.SelectedCertificates()[0].selected);
}

TEST_F(PasswordDialogModelTest, CancelAsksFirstDuringAReencryption) {
    PasswordDialogRequest request = Form(false);
    request.reencryption = true;
    // The scripted answers make the first Cancel (No) keep the dialog open and the second (Yes)
    // close it; the typed password is then dropped from the answer.
    ui.questionAnswers = {QuestionResult::kNo, QuestionResult::kYes};
    PasswordDialogModel dialog(state, ui, request);
    dialog.SetPassword(u"typed");
    dialog.PressCancel();
    EXPECT_FALSE(dialog.Closed());
    dialog.PressCancel();
    ASSERT_EQ(ui.questions.size(), 2u);
    EXPECT_EQ(ui.questions[0], StringText(str::kCancelReencryptionQuestion));
    const PasswordDialogAnswer answer = dialog.TakeAnswer();
    EXPECT_EQ(answer.result, PasswordDialogResult::kCancel);
    EXPECT_TRUE(answer.password.empty()) << "a cancelled dialog keeps no password";
}

TEST_F(PasswordDialogModelTest, TheLockOutCountsDownTwentyTicksThenTakesPasswordsAgain) {
    state.attempts.SetRemainingAttempts(4);
    state.attempts.StartFile();
    PasswordDialogRequest request = Form(false);
    // A locked request starts the countdown at once, disabling OK, the password box and Cancel,
    // and the attempts line stays empty until the first tick.
    request.locked = true;
    PasswordDialogModel dialog(state, ui, request);
    ASSERT_TRUE(dialog.LockoutRunning());
    EXPECT_FALSE(dialog.Enabled(DialogControl::kOk));
    EXPECT_FALSE(dialog.Enabled(DialogControl::kPassword));
    EXPECT_FALSE(dialog.Enabled(DialogControl::kCancel));
    EXPECT_EQ(dialog.Text(DialogText::kAttempts), u"");
    EXPECT_EQ(dialog.LockoutHeading(), u"Incorrect password");
    // The box message is string 189 formatted with the seconds left, 20 before any tick and 19
    // after one.
    EXPECT_EQ(dialog.LockoutMessage(), FormatString(189, {int64_t{20}}));
    dialog.Tick();
    EXPECT_EQ(dialog.LockoutMessage(), FormatString(189, {int64_t{19}}));
    EXPECT_EQ(dialog.Text(DialogText::kAttempts), u"You may attempt decryption again in 19 seconds.");
    for (int tick = 2; tick < 20; ++tick) dialog.Tick();
    EXPECT_TRUE(dialog.LockoutRunning());
    // The twentieth tick ends the lock-out, re-enables OK and shows 5 attempts, the remaining 4
    // plus one, and a new password then closes with OK.
    dialog.Tick();
    EXPECT_FALSE(dialog.LockoutRunning());
    EXPECT_EQ(dialog.Text(DialogText::kAttempts), u"5 password attempts remaining");
    EXPECT_TRUE(dialog.Enabled(DialogControl::kOk));
    dialog.SetPassword(u"again");
    dialog.PressOk();
    EXPECT_EQ(dialog.TakeAnswer().result, PasswordDialogResult::kOk);
}

TEST_F(PasswordDialogModelTest, TheLockOutBoxButtonClosesTheDialogWithMinusOne) {
    PasswordDialogRequest request = Form(false);
    request.locked = true;
    PasswordDialogModel dialog(state, ui, request);
    // Pressing the box button five ticks in closes the dialog with kLockoutCutShort, the model's
    // form of the box's -1 result.
    for (int tick = 0; tick < 5; ++tick) dialog.Tick();
    dialog.PressLockoutButton();
    EXPECT_TRUE(dialog.Closed());
    EXPECT_EQ(dialog.TakeAnswer().result, PasswordDialogResult::kLockoutCutShort);
}

}  // namespace
