/*
 * Runs the application's credential flows (decryption through certificates, default passwords, the
 * password cache and prompts; key-set preparation; lock-outs; drive removal; smart cards) against
 * real files in a temporary folder. The CredentialFlows fixture wires one CredentialState, a
 * ScriptedUi and a TAVRSFileHandler together, makes containers and native files with its helpers,
 * and decrypts them into an "out" folder. The Ui's steps script each dialog's answer and record
 * what was shown. The handler's log lines are read back from the log file and matched against
 * kHandlerLines, so each test can assert which paths were taken and in what order.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "app/conversion/container_handle.h"
#include "app/conversion/file_operations.h"
#include "app/credentials/credential_commands.h"
#include "app/credentials/credential_steps.h"
#include "app/credentials/tavrs_file_handler.h"
#include "certs/certificate_keys.h"
#include "certs/token_store.h"
#include "common/scripted_ui.h"
#include "common/softhsm_token.h"
#include "common/temp_dir.h"
#include "common/test_pki.h"
#include "host/host_paths.h"
#include "host/logging.h"
#include "policy/key_set_preparation.h"
#include "policy/native_key_recovery.h"
#include "policy/password_dialog_model.h"
#include "ui/string_table.h"

namespace {

namespace fs = std::filesystem;
using app::Outcome;
using app::Step;

// Used both as a default password and as a typed one; later tests rely on it meeting the password
// rules, since the saving test keeps it as the default while "abc" is refused.
constexpr char16_t kPassword[] = u"Correct horse 1";

// The handler's log lines by the numbers other copies of the program log them under; "%s" stands for a path.
const std::pair<int, std::string> kHandlerLines[] = {
    {77, "(TAVRSFileHandler::DecryptTAVRSEncryptedFile) : Trying to decrypt file %s using certificates"},
    {87,
     "(TAVRSFileHandler::DecryptTAVRSEncryptedFile) : File %s was decrypted successfully using Certificates"},
    {91, "(TAVRSFileHandler::DecryptTAVRSEncryptedFile) : Could not decrypt file using certificates"},
    {107, "(TAVRSFileHandler::DecryptTAVRSEncryptedFile) : Trying to decrypt file %s using passwords"},
    {118,
     "(TAVRSFileHandler::DecryptTAVRSEncryptedFile) : File %s was decrypted successfully with a password"},
    {122, "(TAVRSFileHandler::DecryptTAVRSEncryptedFile) : Could not decrypt file with a password"},
    {254,
     "(TAVRSFileHandler::DecryptfilewithCertificate) : VLK could not locate a certificate to decrypt the "
     "file"},
    {272, "(TAVRSFileHandler::DecryptfilewithCertificate) : VLK found a certificate to decrypt the file"},
    {291, "(TAVRSFileHandler::DecryptfilewithCertificate) : Decoding for key failed, error returned was "},
    {142,
     "(TAVRSFileHandler::DecryptfilewithPassword) : The file was successfully decrypted using default "
     "password"},
    {153,
     "(TAVRSFileHandler::DecryptfilewithPassword) : File successfully decrypted using a cached password"},
    {166, "(TAVRSFileHandler::DecryptfilewithPassword) : Prompting user for password"},
    {190, "(TAVRSFileHandler::DecryptfilewithPassword) : Correct password entered by the user"},
    {193, "(TAVRSFileHandler::DecryptfilewithPassword) : Adding password to the cache"},
    {326, "(TAVRSFileHandler::EncryptFileinTAVRSFormat) : Failed to read the source file %s "},
    {550, "(TAVRSFileHandler::EncryptfilewithPassword) : Prompting user for password"},
};

// Whether a logged line carries `text` ("%s" matching anything) up to its end.
bool LogLineIs(const std::string& line, const std::string& text) {
    // The pattern is split at "%s": the head must occur in the line, and the tail after the hole
    // must end the line.
    const size_t hole = text.find("%s");
    const std::string head = text.substr(0, hole);
    const size_t at = line.find(head);
    if (at == std::string::npos) return false;
    // With no hole the head must run to the line's end, unless the pattern ends in a space; then
    // anything may follow, as with the error text appended after entry 291.
    if (hole == std::string::npos) return line.size() - at == head.size() || text.back() == ' ';
    // Example: for entry 77 and a line ending "Trying to decrypt file /t/a.xml using
    // certificates", the head is found and the tail " using certificates" ends the line. The
    // length check stops the tail from overlapping the head.
    const std::string tail = text.substr(hole + 2);
    return line.size() >= at + head.size() + tail.size() &&
           line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
}

// Copies the characters out of the SecretText; the comparison in the preparation test shows that
// Unmask's text carries a trailing '\0'.
std::u16string Text(const SecretText& text) {
    return {text.begin(), text.end()};
}

// Drives the credential flows over real files in a temporary folder: Alice's store ("alice") holds her
// certificate with its key, "nobody" only the trust anchor, "sender" Alice's certificate without its key.
class CredentialFlows : public ::testing::Test {
  protected:
    // The log file variable must be set before StartLogging so that the log lands where Logged
    // reads it.
    void SetUp() override {
        logFile = temp.path() / "carryvault.log";
        ASSERT_EQ(setenv("CARRYVAULT_LOG_FILE", logFile.c_str(), 1), 0);
        StartLogging(HostPaths{});
        // A null LogEntry means the logging library was not loaded; every log assertion would then
        // fail, so the test stops here.
        ASSERT_NE(LogEntry(), nullptr) << "ctest puts the logger's folder on LD_LIBRARY_PATH";
        ASSERT_EQ(state.keys.Load(), kTkOk);
        UseStore("alice");
        // Decrypt writes every output into this folder, and OutputOf points there.
        fs::create_directories(temp.path() / "out");
    }
    // Logging is stopped before its variable is removed so that the next test's SetUp starts it
    // afresh.
    void TearDown() override {
        StopLogging();
        unsetenv("CARRYVAULT_LOG_FILE");
    }

    // Replacing the helper rebuilds the store view; state.certificates points into the optional,
    // so it is reassigned on every emplace.
    void UseStore(const std::string& name) {
        helper.emplace(CertStoreLocation{temp.path() / "stores" / name});
        state.certificates = &*helper;
    }

    // A new run: nothing kept from the files made so far.
    void NewRun() {
        // Dropping the credentials forgets default passwords, cached passwords and selections.
        // Calling Logged moves linesRead past everything logged so far, so the next Logged returns
        // only new lines.
        state.credentials = RunCredentials();
        ui.dialogs.clear();
        ui.messages.clear();
        Logged();
    }

    // Writes the content in binary to the temporary folder and returns its path; an existing file
    // of that name is overwritten.
    std::string Plain(const std::string& name, const std::string& content = "plain text") {
        const std::string path = temp / name;
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    // A container of `name` with a password slot for each password and, when asked, a certificate slot for
    // Alice; made with the engine alone.
    std::string Container(const std::string& name, std::vector<std::u16string> passwords, bool forAlice) {
        // The container is built with the engine calls alone, without the handler, so no handler
        // lines are logged and no dialog is shown while it is made.
        const std::string plain = Plain(name);
        app::ContainerHandle container;
        EXPECT_EQ(CreateContainer(*container, plain), kTkOk);
        for (const auto& password : passwords) EXPECT_EQ(AddPasswordSlot(*container, password), kTkOk);
        if (forAlice) {
            // The "sender" store holds Alice's certificate without its key, so a certificate slot
            // can be added from her public certificate alone.
            CAPIHelper sender(CertStoreLocation{temp.path() / "stores" / "sender"});
            EXPECT_EQ(AddContainerCertificateSlot(sender, *container, {Personal(u"51")}), kTkOk);
        }
        // The container is written beside the source with ".xml" appended; the source is then
        // removed, leaving only the container.
        EXPECT_EQ(EncryptPayload(*container, OutputTarget(plain + ".xml"), nullptr), kTkOk);
        fs::remove(plain);
        return plain + ".xml";
    }

    // A native file of `name` under a key set prepared with the given default password (and Alice's
    // certificate when asked); the run's credentials are forgotten afterwards.
    std::string Native(const std::string& name, std::u16string password, bool forAlice = false) {
        const std::string path = Plain(name);
        // An empty password leaves the default unset, so only the certificate (if asked for)
        // protects the key set.
        if (!password.empty()) state.credentials.SetDefaultPassword(password);
        if (forAlice) {
            CertDescriptor alice = Personal(u"51");
            alice.selected = true;
            EXPECT_EQ(state.credentials.AppendSelectedCertificate(alice), kTkOk);
            state.credentials.UpdateDefaultCertificate();
        }
        // Forcing preparation makes PrepareKeySet build a new key set from the credentials just
        // set instead of reusing an earlier one.
        state.credentials.SetKeyPreparationNeeded(true);
        EXPECT_EQ(PrepareKeySet(state, ui, u"", PreparationMode::kEncryptFile), kTkOk);
        // The default OutputTarget encrypts in place: the batch test later reads the native header
        // from the same path it wrote plain text to.
        EXPECT_TRUE(app::EncryptToNative(path, OutputTarget(), [&] { return state.keys.Holder(); }).ok());
        // Forgetting the run's credentials means that decrypting later must recover the key
        // through a record, not through a password still held from encryption.
        NewRun();
        return path;
    }

    // Decrypts `path` into the out folder, under its plain name.
    Outcome Decrypt(const std::string& path) {
        // The steps are rebuilt on each call, so each decryption sees the store, credentials and
        // policy the test has set just before it.
        const app::DecryptionSteps steps = app::DecryptionWithCredentials(state, ui, handler);
        return app::DecryptFile(
            path, SourceAccess::kRead,
            [&](FileKind) {
                // Whatever the file's kind, its output goes to the same place in the out folder,
                // so a test can check for it with OutputOf.
                return app::Placement{OutputTarget(OutputOf(path)), false};
            },
            steps);
    }
    std::string OutputOf(const std::string& path) const {
        // The output takes the file name of PlainNameFor's result; the source's folder is dropped.
        return (temp.path() / "out" / fs::path(app::PlainNameFor(path)).filename()).string();
    }

    // The handler's lines logged since the last call, by number.
    std::vector<int> Logged() {
        std::ifstream log(logFile);
        std::vector<int> lines;
        std::string line;
        // The log is read from its start and the lines already seen are skipped by index.
        for (size_t index = 0; std::getline(log, line); ++index) {
            if (index < linesRead) continue;
            for (const auto& [number, text] : kHandlerLines) {
                // A line is compared with every entry, so a line that matches two patterns adds
                // both numbers.
                if (LogLineIs(line, text)) lines.push_back(number);
            }
        }
        // A second pass counts every line in the log; that count becomes the starting point of the
        // next call.
        size_t count = 0;
        std::ifstream again(logFile);
        while (std::getline(again, line)) ++count;
        linesRead = count;
        return lines;
    }

    std::string Describe(const std::string& path) {
        std::string description;
        EXPECT_TRUE(app::DescribeFile(path, description).ok());
        return description;
    }

    // Declaration order is construction order: temp exists before the people lambda can use it,
    // and state and ui exist before the handler takes them.
    TempDir temp;
    testpki::Authority pki;
    // Builds the certificates for Alice and Bob from the fixture's authority, with their stores
    // under temp's "stores" folder, so the stores named in the tests come from here.
    testpki::AliceAndBob people{
        pki, [this](const std::string& name) { return temp.path() / "stores" / name; }, "51", "52"};
    fs::path logFile;
    size_t linesRead = 0;
    CredentialState state;
    std::optional<CAPIHelper> helper;
    ScriptedUi ui;
    // Holds state and ui, which both outlive it as earlier members.
    app::TAVRSFileHandler handler{state, ui};
};

// Alice's store has the key, so the certificate slot opens the container before any password is
// tried. The log shows a certificate attempt (77), a certificate found (272) and success (87), and
// no password lines at all.
TEST_F(CredentialFlows, AContainerOpensThroughTheCertificateWithoutAPrompt) {
    const std::string container = Container("a.txt", {kPassword}, true);
    EXPECT_TRUE(Decrypt(container).ok());
    EXPECT_TRUE(ui.dialogs.empty());
    EXPECT_EQ(Logged(), (std::vector<int>{77, 272, 87}));
    EXPECT_TRUE(fs::exists(OutputOf(container)));
}

TEST_F(CredentialFlows, WithoutTheCertificateTheDefaultPasswordThenTheCacheThenThePromptAreTried) {
    UseStore("nobody");
    state.credentials.SetDefaultPassword(kPassword);
    EXPECT_TRUE(Decrypt(Container("a.txt", {kPassword}, true)).ok());
    EXPECT_TRUE(ui.messages.empty()) << "a password slot exists: no certificate message";
    EXPECT_TRUE(ui.dialogs.empty());
    // A default password that fails leaves no handler line. Containers b, c and d have no
    // certificate slot, so no 77 is logged for them.
    EXPECT_EQ(Logged(), (std::vector<int>{77, 254, 142, 107, 118}));

    // A password typed once opens the next container of the batch silently, and is cached once.
    ui.steps = {Type(u"Other pass 2")};
    // b needs a password other than the default, so exactly one prompt is shown (166), answered
    // correctly (190) and cached (193).
    EXPECT_TRUE(Decrypt(Container("b.txt", {u"Other pass 2"}, false)).ok());
    EXPECT_EQ(ui.dialogs.size(), 1u);
    EXPECT_EQ(ui.dialogs[0].title, u"Decrypt File");
    EXPECT_EQ(ui.dialogs[0].fileName, Utf16Argument(temp / "b.txt"));
    // c and d each log 153 (opened from the cache) and no prompt line, and the cache still holds
    // one entry.
    EXPECT_EQ(Logged(), (std::vector<int>{166, 190, 193, 107, 118}));
    EXPECT_TRUE(Decrypt(Container("c.txt", {u"Other pass 2"}, false)).ok());
    EXPECT_TRUE(Decrypt(Container("d.txt", {u"Other pass 2"}, false)).ok());
    EXPECT_EQ(ui.dialogs.size(), 1u);
    EXPECT_EQ(Logged(), (std::vector<int>{153, 107, 118, 153, 107, 118}));
    EXPECT_EQ(state.credentials.PasswordCache().size(), 1u);
}

// The container is renamed so its name on disk holds a byte that is not valid UTF-8, while its
// header still names b.txt.
TEST_F(CredentialFlows, ThePasswordDialogShowsANameThatIsNotUtf8AsTheListDoes) {
    UseStore("nobody");
    // A container's header holds its source's name as text: it is made under another name, then renamed.
    const std::string container = temp / "caf\xE9.txt.xml";
    fs::rename(Container("b.txt", {kPassword}, false), container);
    ui.steps = {Type(kPassword)};
    EXPECT_TRUE(Decrypt(container).ok());
    ASSERT_EQ(ui.dialogs.size(), 1u);
    const std::u16string& shown = ui.dialogs[0].fileName;
    const std::u16string name = u"/caf\uFFFD.txt";
    // The bad byte is shown as U+FFFD, and the name shown is the plain one without ".xml".
    // Requiring the whole string to be longer than the name proves a folder part comes before it.
    EXPECT_TRUE(shown.size() > name.size() && shown.ends_with(name));
}

// The container has only a certificate slot, and the store lacks its key, so no password dialog
// can help.
TEST_F(CredentialFlows, ACertificateOnlyContainerWithoutTheCertificateSays246) {
    UseStore("nobody");
    const std::string container = Container("a.txt", {}, true);
    const Outcome outcome = Decrypt(container);
    // The failure is reported in the credentials step, with one message and no output file.
    EXPECT_EQ(outcome.status, kTkBadArgument);
    EXPECT_EQ(outcome.step, Step::kCredentials);
    EXPECT_EQ(ui.messages, (std::vector<std::u16string>{std::u16string(StringText(246))}));
    EXPECT_TRUE(ui.dialogs.empty());
    EXPECT_FALSE(fs::exists(OutputOf(container)));
}

// Alice's store is in use, but the container has no certificate slot, so the first thing shown is
// a password prompt.
TEST_F(CredentialFlows, CancellingTheFirstPromptWritesNothing) {
    const std::string container = Container("a.txt", {kPassword}, false);
    ui.steps = {Cancel()};
    const Outcome outcome = Decrypt(container);
    EXPECT_EQ(outcome.status, kTkCancelled);
    EXPECT_EQ(outcome.step, Step::kCredentials);
    EXPECT_FALSE(fs::exists(OutputOf(container)));
}

// With a destination base the container is written to base plus ".xml" and the source is kept.
TEST_F(CredentialFlows, EncryptingAContainerWithAndWithoutADestinationBase) {
    state.policy.protectionMethod = kProtectPasswordOnly;
    state.credentials.SetDefaultPassword(kPassword);
    const std::string kept = Plain("kept.txt");
    const std::string base = (temp.path() / "out" / "elsewhere").string();
    // The default password protects the container, so no prompt is needed.
    EXPECT_TRUE(handler.EncryptFileinTAVRSFormat(kept, base).ok());
    EXPECT_TRUE(fs::exists(kept)) << "with a destination base the source stays";
    EXPECT_EQ(Describe(base + ".xml"), "container (slots: password)");

    const std::string wiped = Plain("wiped.txt");
    // With an empty base the container goes beside the source, and the source is removed.
    EXPECT_TRUE(handler.EncryptFileinTAVRSFormat(wiped, "").ok());
    EXPECT_FALSE(fs::exists(wiped));
    // The default password answers: no prompt, and exactly one password slot.
    EXPECT_EQ(Describe(wiped + ".xml"), "container (slots: password)");
    EXPECT_TRUE(ui.dialogs.empty());
    EXPECT_TRUE(Decrypt(wiped + ".xml").ok());
}

// Under a certificate-only policy with nothing chosen, the single certificate dialog is answered
// with no choice.
TEST_F(CredentialFlows, ACertificateOnlyPolicyWithNothingChosenWritesNoContainer) {
    state.policy.protectionMethod = kProtectCertificateOnly;
    const std::string source = Plain("a.txt");
    ui.steps = {Choose(std::nullopt)};
    // The outcome is kTkNotReady in the credentials step; a message says no certificate was
    // selected; no container is written and the source is left in place.
    const Outcome outcome = handler.EncryptFileinTAVRSFormat(source, "");
    EXPECT_EQ(outcome.status, kTkNotReady);
    EXPECT_EQ(outcome.step, Step::kCredentials);
    ASSERT_EQ(ui.dialogs.size(), 1u);
    EXPECT_TRUE(ui.dialogs[0].request.certificateForm);
    EXPECT_EQ(ui.messages,
              (std::vector<std::u16string>{std::u16string(StringText(str::kNoCertificateSelected))}));
    EXPECT_FALSE(fs::exists(source + ".xml"));
    EXPECT_TRUE(fs::exists(source));

    // Choosing the certificate protects the container for it alone.
    ui.steps = {Choose(0)};
    // Index 0 chooses the first certificate the dialog lists from Alice's store, giving a
    // container with one certificate slot and no password slot.
    EXPECT_TRUE(handler.EncryptFileinTAVRSFormat(source, "").ok());
    EXPECT_EQ(Describe(source + ".xml"), "container (slots: certificate)");
}

// Each row gives a policy method, which defaults exist beforehand, whether one encryption dialog
// is expected, and the status PrepareKeySet returns.
TEST_F(CredentialFlows, APreparationAsksAsThePolicyAndTheDefaultsSay) {
    enum Defaults { kNone, kDefaultPassword, kDefaultCertificate };
    struct Case {
        int32_t method;
        Defaults defaults;
        bool asks;
        TkStatus status;
    };
    const Case cases[] = {
        {1, kNone, true, kTkOk},
        {1, kDefaultPassword, false, kTkOk},
        {1, kDefaultCertificate, true, kTkOk},
        {2, kNone, true, kTkOk},
        {2, kDefaultPassword, true, kTkOk},
        {2, kDefaultCertificate, false, kTkOk},
        {3, kNone, true, kTkOk},
        {3, kDefaultPassword, false, kTkOk},
        {3, kDefaultCertificate, false, kTkOk},
        // Any other method never asks; with nothing to protect the key no record is made.
        {0, kNone, false, kTkBadArgument},
        {0, kDefaultPassword, false, kTkBadArgument},
    };
    // NewRun clears the credentials and the Ui's records between rows, so each row starts with
    // only the defaults it sets.
    for (const Case& c : cases) {
        SCOPED_TRACE("method " + std::to_string(c.method) + ", defaults " + std::to_string(c.defaults));
        NewRun();
        state.policy.protectionMethod = c.method;
        if (c.defaults == kDefaultPassword) state.credentials.SetDefaultPassword(kPassword);
        if (c.defaults == kDefaultCertificate) {
            CertDescriptor alice = Personal(u"51");
            alice.selected = true;
            ASSERT_EQ(state.credentials.AppendSelectedCertificate(alice), kTkOk);
            state.credentials.UpdateDefaultCertificate();
        }
        // The scripted answer matches the form the one dialog will take: a certificate choice when
        // the method is kProtectCertificateOnly, a typed password otherwise.
        ui.steps = {c.method == kProtectCertificateOnly ? Choose(0) : Type(kPassword)};
        EXPECT_EQ(PrepareKeySet(state, ui, u"a.txt", PreparationMode::kEncryptFile), c.status);
        EXPECT_EQ(ui.dialogs.size(), c.asks ? 1u : 0u);
        if (c.asks) {
            EXPECT_TRUE(ui.dialogs[0].request.encryptionForm);
            EXPECT_EQ(ui.dialogs[0].request.certificateForm, c.method == kProtectCertificateOnly);
        }
        // Unused steps are cleared so that a row that does not ask leaves nothing behind for the
        // next row.
        ui.steps.clear();
    }
    // The Options commands always ask, the certificate command in the certificate form.
    NewRun();
    state.policy.protectionMethod = kProtectPasswordOrCertificate;
    state.credentials.SetDefaultPassword(kPassword);
    // The two Options preparations use one step each, in order: a password for the first dialog, a
    // certificate choice for the second.
    ui.steps = {Type(u"Another one 2"), Choose(0)};
    EXPECT_EQ(PrepareKeySet(state, ui, u"", PreparationMode::kSetDefaultPassword), kTkOk);
    EXPECT_EQ(PrepareKeySet(state, ui, u"", PreparationMode::kSetDefaultCertificate), kTkOk);
    ASSERT_EQ(ui.dialogs.size(), 2u);
    EXPECT_FALSE(ui.dialogs[0].request.certificateForm);
    EXPECT_TRUE(ui.dialogs[1].request.certificateForm);
    // The new typed password replaces the existing default; Unmask's text ends in a '\0'.
    EXPECT_EQ(Text(state.credentials.DefaultPassword().Unmask()), std::u16string(u"Another one 2") + u'\0');
    EXPECT_TRUE(state.credentials.HasDefaultCertificate());
}

// Two empty choices reopen the dialog; the third picks index 0, so three dialogs are shown in all.
TEST_F(CredentialFlows, TheCertificateFormIsShownAgainUntilACertificateIsChosen) {
    state.policy.protectionMethod = kProtectCertificateOnly;
    ui.steps = {Choose(std::nullopt), Choose(std::nullopt), Choose(0)};
    EXPECT_EQ(PrepareKeySet(state, ui, u"a.txt", PreparationMode::kEncryptFile), kTkOk);
    EXPECT_EQ(ui.dialogs.size(), 3u);
    EXPECT_TRUE(state.credentials.HasDefaultCertificate());
    // The prepared key set holds a single record, the certificate one, and preparation is marked
    // done.
    EXPECT_EQ(state.keys.Holder()->List()->Size(), 1u);
    EXPECT_EQ(state.keys.Holder()->List()->At(0)->identifier, u"CERTIFICATE");
    EXPECT_FALSE(state.credentials.KeyPreparationNeeded());
}

// The drive check reads `attached`; the Ui's whileOpen hook clears it while the dialog is up, as
// if the drive were pulled.
TEST_F(CredentialFlows, ARemovedDriveEndsTheDialogsAndChangesNothing) {
    bool attached = true;
    state.driveAttached = [&] { return attached; };
    ui.whileOpen = [&] { attached = false; };
    ui.steps = {Type(kPassword)};
    // The holder's address is taken before the call, to show afterwards that no new key set was
    // installed.
    const KeySet* before = state.keys.Holder();
    EXPECT_EQ(PrepareKeySet(state, ui, u"a.txt", PreparationMode::kEncryptFile), kTkCancelled);
    EXPECT_EQ(ui.messages, (std::vector<std::u16string>{std::u16string(StringText(244))}));
    EXPECT_FALSE(state.credentials.HasDefaultPassword());
    EXPECT_TRUE(state.credentials.KeyPreparationNeeded());
    EXPECT_EQ(state.keys.Holder(), before);

    attached = true;
    // The hook is removed while Native prepares its key set, so that preparation is not cut short;
    // it is set again just before the recovery.
    ui.whileOpen = nullptr;
    const std::string native = Native("n.txt", kPassword);
    ui.whileOpen = [&] { attached = false; };
    ui.steps = {Type(kPassword)};
    FileObject file;
    ASSERT_EQ(OpenSourceFile(file, native, SourceAccess::kRead), kTkOk);
    // Buffer for the recovered key; the call is expected to give up as cancelled before it fills
    // it.
    uint8_t key[32];
    EXPECT_EQ(RecoverNativeKey(state, ui, file, u"n.txt", key), kTkCancelled);
}

// A container's password dialog ends as the native one does when the drive goes while it is open: the
// password typed is not tried, and the file is given up as cancelled.
TEST_F(CredentialFlows, ARemovedDriveEndsAContainersPasswordDialog) {
    // Two typed answers are scripted, but only one dialog appears: the password typed while the
    // drive went is not tried, and the dialog is not reopened.
    const std::string container = Container("a.txt", {kPassword}, false);
    bool attached = true;
    state.driveAttached = [&] { return attached; };
    ui.whileOpen = [&] { attached = false; };
    ui.steps = {Type(kPassword), Type(kPassword)};
    const Outcome outcome = Decrypt(container);
    EXPECT_EQ(outcome.status, kTkCancelled);
    EXPECT_EQ(outcome.step, Step::kCredentials);
    EXPECT_EQ(ui.dialogs.size(), 1u);
    EXPECT_FALSE(fs::exists(OutputOf(container)));
    EXPECT_FALSE(state.credentials.HasDefaultPassword());
    EXPECT_TRUE(state.credentials.PasswordCache().empty());
}

// Trace: dialog 0 takes "wrong 1"; dialog 1 shows 2 remaining and takes the empty one; dialog 2
// still shows 2 and takes "wrong 2"; dialog 3 shows 1 and takes "wrong 3"; dialog 4 opens locked.
TEST_F(CredentialFlows, ThreeAttemptsInTheNativeFlowLockTheFourthDialog) {
    const std::string native = Native("n.txt", kPassword);
    state.attempts.SetRemainingAttempts(2);  // maxAttempts 3
    // An empty password is shown the dialog again without being counted.
    ui.steps = {Type(u"wrong 1"), Type(u""),        Type(u"wrong 2"),
                Type(u"wrong 3"), WaitOutLockout(), Type(kPassword)};
    EXPECT_TRUE(Decrypt(native).ok());
    ASSERT_EQ(ui.dialogs.size(), 5u);
    // The locked dialog's attempts label is empty; its count after the lock-out is checked
    // separately.
    const std::u16string labels[] = {u"", u"Incorrect password. 2 attempts remaining.",
                                     u"Incorrect password. 2 attempts remaining.",
                                     u"Incorrect password. 1 attempt remaining.", u""};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(ui.dialogs[i].attempts, labels[i]) << i;
        EXPECT_EQ(ui.dialogs[i].request.locked, i == 4) << i;
    }
    // Once the lock-out is waited out, the same dialog offers the full three attempts again and
    // takes the right password. One wait dialog is shown.
    EXPECT_EQ(ui.dialogs[4].attemptsAfterLockout, u"3 password attempts remaining");
    EXPECT_EQ(ui.waitDialogsShown, 1);
    EXPECT_TRUE(fs::exists(OutputOf(native)));
}

// Five wrong passwords fill dialogs 0 to 4; the fifth locks dialog 5. After waiting, "wrong again"
// is typed in dialog 5, and dialog 6 takes the right one.
TEST_F(CredentialFlows, FiveAttemptsInTheContainerFlowCountAgainFromOneLess) {
    const std::string container = Container("a.txt", {kPassword}, false);
    state.attempts.SetRemainingAttempts(4);  // maxAttempts 5
    for (int i = 0; i < 5; ++i) ui.steps.push_back(Type(u"wrong"));
    ui.steps.push_back(WaitOutLockout());
    ui.steps.push_back(Type(u"wrong again"));
    ui.steps.push_back(Type(kPassword));
    EXPECT_TRUE(Decrypt(container).ok());
    ASSERT_EQ(ui.dialogs.size(), 7u);
    // The fifth dialog still shows one attempt left before the fifth wrong password.
    EXPECT_EQ(ui.dialogs[4].attempts, u"Incorrect password. 1 attempt remaining.");
    EXPECT_TRUE(ui.dialogs[5].request.locked);
    // After the lock-out the count restarts one below the maximum of five, and the next wrong
    // password brings it to three.
    EXPECT_EQ(ui.dialogs[5].attemptsAfterLockout, u"4 password attempts remaining");
    EXPECT_EQ(ui.dialogs[6].attempts, u"Incorrect password. 3 attempts remaining.");
    EXPECT_FALSE(ui.dialogs[6].request.locked);
}

// Opening the file again does not undo its lock-out: its dialog opens locked for the time left, other files
// start afresh, and once the time has run out the file does too.
TEST_F(CredentialFlows, ALockOutIsRememberedForItsFileUntilItRunsOut) {
    // The attempt tracker reads this fake clock, so the test moves time forward by hand.
    auto now = std::chrono::steady_clock::time_point{};
    state.attempts.SetClock([&now] { return now; });
    state.attempts.SetRemainingAttempts(2);  // maxAttempts 3
    const std::string locked[] = {Native("n.txt", kPassword), Container("c.txt", {kPassword}, false)};
    const std::string other = Native("other.txt", kPassword);
    for (const std::string& file : locked) {
        SCOPED_TRACE(file);
        ui.dialogs.clear();
        ui.steps = {Type(u"wrong 1"), Type(u"wrong 2"), Type(u"wrong 3"), CutLockoutShort()};
        EXPECT_FALSE(Decrypt(file).ok());
        ASSERT_EQ(ui.dialogs.size(), 4u);
        EXPECT_TRUE(ui.dialogs[3].request.locked);

        // After 5 seconds, reopening the same file shows the locked dialog with 15 left, so the
        // lock-out lasts 20 seconds here.
        now += std::chrono::seconds(5);
        ui.dialogs.clear();
        ui.steps = {CutLockoutShort()};
        EXPECT_FALSE(Decrypt(file).ok());
        ASSERT_EQ(ui.dialogs.size(), 1u);
        EXPECT_TRUE(ui.dialogs[0].request.locked) << "opened again, still locked";
        // Message 189 is formatted with the time left, so its text must match exactly.
        EXPECT_EQ(ui.dialogs[0].lockoutMessage, FormatString(189, {int64_t{15}})) << "for the time left";

        ui.dialogs.clear();
        ui.steps = {Type(kPassword)};
        EXPECT_TRUE(Decrypt(other).ok());
        ASSERT_EQ(ui.dialogs.size(), 1u);
        EXPECT_FALSE(ui.dialogs[0].request.locked) << "another file starts afresh";
        // The run's credentials and recovered keys are dropped so that the next decryption of the
        // locked file cannot reuse the password just typed for the other one.
        state.credentials = RunCredentials();
        state.recoveredKeys = RecoveredKeys();
        fs::remove(OutputOf(other));

        // 5 + 16 = 21 seconds have passed, beyond the 20-second lock-out, so the file opens with a
        // fresh, unlocked dialog.
        now += std::chrono::seconds(16);
        ui.dialogs.clear();
        ui.steps = {Type(kPassword)};
        EXPECT_TRUE(Decrypt(file).ok());
        ASSERT_EQ(ui.dialogs.size(), 1u);
        EXPECT_FALSE(ui.dialogs[0].request.locked) << "the lock-out has run out";
        // A fresh dialog after the lock-out has run out shows no attempts label.
        EXPECT_FALSE(ui.dialogs[0].request.showAttempts);
        state.credentials = RunCredentials();
        state.recoveredKeys = RecoveredKeys();
    }
}

// Cutting a lock-out short gives the file up with the status of the last failure, here the wrong
// password's kTkBadData, rather than a cancel.
TEST_F(CredentialFlows, CuttingTheLockOutShortGivesUpTheFileWithTheLastFailure) {
    const std::string container = Container("a.txt", {kPassword}, false);
    state.attempts.SetRemainingAttempts(0);  // maxAttempts 1: the first wrong password locks
    ui.steps = {Type(u"wrong"), CutLockoutShort()};
    const Outcome outcome = Decrypt(container);
    // Two dialogs: the one that took the wrong password, then the locked one that was cut short.
    EXPECT_EQ(outcome.status, kTkBadData);
    EXPECT_EQ(outcome.step, Step::kCredentials);
    EXPECT_EQ(ui.dialogs.size(), 2u);
    EXPECT_FALSE(fs::exists(OutputOf(container)));

    const std::string native = Native("n.txt", kPassword);
    ui.steps = {Type(u"wrong"), CutLockoutShort()};
    EXPECT_EQ(Decrypt(native).status, kTkBadData);
}

// "abc" as the default gets round the rules, which only the dialogs enforce; typing it and asking
// to save still opens the file.
TEST_F(CredentialFlows, SavingARuleBreakingPasswordAsDefaultStillDecrypts) {
    // Made under a default that never met the rules (they bind only what the dialogs take).
    const std::string native = Native("n.txt", u"abc");
    ui.steps = {TypeAndSave(u"abc")};
    EXPECT_TRUE(Decrypt(native).ok());
    // Saving is refused with message 61211, so no default is set, but the password is still cached
    // once.
    EXPECT_EQ(ui.messages, (std::vector<std::u16string>{std::u16string(StringText(61211))}));
    EXPECT_FALSE(state.credentials.HasDefaultPassword());
    EXPECT_EQ(state.credentials.PasswordCache().size(), 1u);
    EXPECT_TRUE(fs::exists(OutputOf(native)));

    // A password that meets them is kept as the default.
    const std::string other = Native("m.txt", kPassword);
    ui.steps = {TypeAndSave(kPassword)};
    EXPECT_TRUE(Decrypt(other).ok());
    EXPECT_TRUE(state.credentials.HasDefaultPassword());
}

// One preparation serves both files, so both native files are written under the same key set.
TEST_F(CredentialFlows, ABatchSharesTheKeySetAndItsRecordsWithAFileKeyPerFile) {
    state.credentials.SetDefaultPassword(kPassword);
    ASSERT_EQ(PrepareKeySet(state, ui, u"", PreparationMode::kEncryptFile), kTkOk);
    const std::string a = Plain("a.txt"), b = Plain("b.txt");
    for (const auto& path : {a, b})
        EXPECT_TRUE(app::EncryptToNative(path, OutputTarget(), [&] { return state.keys.Holder(); }).ok());
    auto bytes = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    };
    const auto headerA = bytes(a), headerB = bytes(b);
    // A little-endian 16-bit length is read from bytes 16 and 17 of the first file's header.
    const size_t documentLength = headerA[16] | (headerA[17] << 8);
    EXPECT_TRUE(std::equal(headerA.begin() + 72, headerA.begin() + 72 + static_cast<long>(documentLength),
                           headerB.begin() + 72));
    // That many bytes from offset 72 match in both files, while the 32 bytes at 40 to 72 differ
    // between them.
    EXPECT_FALSE(std::equal(headerA.begin() + 40, headerA.begin() + 72, headerB.begin() + 40));
    NewRun();
    // One typed password opens a, and the cache opens b.
    ui.steps = {Type(kPassword)};
    EXPECT_TRUE(Decrypt(a).ok());
    EXPECT_TRUE(Decrypt(b).ok());
    EXPECT_EQ(ui.dialogs.size(), 1u) << "the password that opened the first opens the second from the cache";
}

// A default password plus one selected certificate gives a key set with two records.
TEST_F(CredentialFlows, APreparationWithoutCertificatesLeavesNoStaleCertificateRecord) {
    state.credentials.SetDefaultPassword(kPassword);
    CertDescriptor alice = Personal(u"51");
    alice.selected = true;
    ASSERT_EQ(state.credentials.AppendSelectedCertificate(alice), kTkOk);
    ASSERT_EQ(PrepareKeySet(state, ui, u"", PreparationMode::kEncryptFile), kTkOk);
    // After the selection is cleared, a forced preparation keeps only the password record, so no
    // certificate record remains from before.
    EXPECT_EQ(state.keys.Holder()->List()->Size(), 2u);
    state.credentials.ClearSelectedCertificates();
    state.credentials.SetKeyPreparationNeeded(true);
    ASSERT_EQ(PrepareKeySet(state, ui, u"", PreparationMode::kEncryptFile), kTkOk);
    ASSERT_EQ(state.keys.Holder()->List()->Size(), 1u);
    EXPECT_EQ(state.keys.Holder()->List()->At(0)->identifier, u"PASSWORD");

    // A cancelled preparation keeps the key set and asks again next time.
    state.credentials = RunCredentials();
    // With the credentials reset there is no default password, so preparation asks, and Cancel
    // answers.
    const KeySet* before = state.keys.Holder();
    ui.steps = {Cancel()};
    EXPECT_EQ(PrepareKeySet(state, ui, u"", PreparationMode::kEncryptFile), kTkCancelled);
    EXPECT_EQ(state.keys.Holder(), before);
    EXPECT_TRUE(state.credentials.KeyPreparationNeeded());
}

// With an empty password only Alice's certificate protects the key set, so the native file carries
// only a certificate record.
TEST_F(CredentialFlows, NativeFilesOpenThroughTheirCertificateRecordOrSay246) {
    const std::string native = Native("n.txt", u"", true);
    EXPECT_EQ(Describe(native), "native (records: certificate)");
    EXPECT_TRUE(Decrypt(native).ok());
    EXPECT_TRUE(ui.dialogs.empty());

    const std::string other = Native("m.txt", u"", true);
    UseStore("nobody");
    const Outcome outcome = Decrypt(other);
    EXPECT_EQ(outcome.step, Step::kCredentials);
    // A native file whose certificate key is missing fails with kTkNoSuchItem, while the
    // certificate-only container test gets kTkBadArgument; both show message 246.
    EXPECT_EQ(outcome.status, kTkNoSuchItem);
    EXPECT_EQ(ui.messages, (std::vector<std::u16string>{std::u16string(StringText(246))}));
    EXPECT_TRUE(ui.dialogs.empty());
}

// Alice's key on a smart card (a SoftHSM token) instead of in her store: a container and a native file made
// for her certificate open with the card alone, its PIN asked for once through the Ui; a wrong PIN fails a
// certificate-only file with message 246, after the question that says the PIN was wrong.
TEST_F(CredentialFlows, FilesForACertificateOnACardOpenWithTheCardAskingItsPinOnce) {
    // The card holds Alice's certificate with a key under id 0x51, and the authority's certificate
    // without a key.
    testtoken::SoftHsmToken card(temp.path(), "Alice card");
    card.Add(people.alice.get(), testpki::RsaKey(0).get(), {0x51});
    card.Add(pki.ca.get(), nullptr, {0x0B});
    // One run of the program: its token store and the certificate helper over it.
    std::optional<TokenStore> tokens;
    // Each call models a new program run: the store over the card is rebuilt, the credentials and
    // Ui records are cleared, and the PIN requests are emptied.
    const auto newRun = [&] {
        helper.reset();
        // The helper is reset first, since it was given a pointer to the token store.
        tokens.reset();  // the module's sessions end, and the login with them
        tokens.emplace(TokenModuleChoice{TokenModuleChoice::Kind::kOne, testtoken::kSoftHsmModule}, &ui);
        // The "nobody" store has no key for Alice, so any private-key work must go through the
        // card.
        helper.emplace(CertStoreLocation{temp.path() / "stores" / "nobody"}, nullptr, &*tokens);
        state.certificates = &*helper;
        NewRun();
        ui.pinRequests.clear();
    };
    newRun();
    const std::string container = Container("a.txt", {}, true);
    const std::string native = Native("n.txt", u"", true);  // the card's public certificate is enough

    // One PIN answer serves both files: the login lasts for the run, so a single PIN request is
    // recorded.
    ui.pinAnswers = {u"1234"};
    EXPECT_TRUE(Decrypt(container).ok());
    EXPECT_TRUE(Decrypt(native).ok());
    ASSERT_EQ(ui.pinRequests.size(), 1u);
    EXPECT_EQ(ui.pinRequests[0].tokenLabel, u"Alice card");
    EXPECT_TRUE(ui.dialogs.empty());
    EXPECT_TRUE(ui.messages.empty());

    // Another run, a wrong PIN, then the user gives up.
    newRun();
    ui.pinAnswers = {u"4321"};
    // The first run's output is removed so that the check that no output exists means something.
    fs::remove(OutputOf(container));
    EXPECT_FALSE(Decrypt(container).ok());
    ASSERT_EQ(ui.pinRequests.size(), 2u);
    // The wrong PIN is followed by a second request that says the PIN was wrong. The test then
    // expects the container to fail, with message 246 and no output.
    EXPECT_TRUE(ui.pinRequests[1].afterWrongPin);
    EXPECT_EQ(ui.messages, (std::vector<std::u16string>{std::u16string(StringText(246))}));
    EXPECT_FALSE(fs::exists(OutputOf(container)));
    // The helper holds a pointer into the local token store, so it is dropped before that store
    // goes out of scope.
    helper.reset();
}

}  // namespace

namespace {

// Each command whose method the policy excludes returns kTkUnavailable without showing any dialog.
TEST_F(CredentialFlows, TheOptionsCommandsAreGreyedForTheMethodTheyCannotServe) {
    state.policy.protectionMethod = kProtectCertificateOnly;
    EXPECT_EQ(app::SetDefaultPassword(state, ui), kTkUnavailable);
    state.policy.protectionMethod = kProtectPasswordOnly;
    EXPECT_EQ(app::SetDefaultCertificate(state, ui), kTkUnavailable);
    EXPECT_TRUE(ui.dialogs.empty());
    // Setting a default asks even when one exists, and makes the next encryption prepare anew.
    state.credentials.SetDefaultPassword(kPassword);
    ui.steps = {Type(u"Another one 2")};
    EXPECT_EQ(app::SetDefaultPassword(state, ui), kTkOk);
    EXPECT_EQ(ui.dialogs.size(), 1u);
    // The dialog count stays at one, so the encryption preparation uses the key set that
    // SetDefaultPassword already prepared.
    EXPECT_EQ(app::PrepareForEncryption(state, ui, u"a.txt"), kTkOk);
    EXPECT_EQ(ui.dialogs.size(), 1u) << "the key set is ready: nothing more is asked";
}

// "5F" matches no certificate; choosing "51" selects it and makes it the default.
TEST_F(CredentialFlows, ACertificateIsChosenByItsSerialOnlyWhenItCanProtectFiles) {
    EXPECT_EQ(app::ChooseCertificate(state, u"5F"), app::CertificateChoice::kNotFound);
    EXPECT_EQ(app::ChooseCertificate(state, u"51"), app::CertificateChoice::kChosen);
    EXPECT_TRUE(state.credentials.HasDefaultCertificate());
    state.policy.masterCertEnabled = true;
    // Choosing the same serial again is accepted and adds to the count; the loop stops once one
    // less than kMaxSelectedCertificates are selected.
    for (size_t i = state.credentials.SelectedCertificates().size(); i + 1 < kMaxSelectedCertificates; ++i)
        ASSERT_EQ(app::ChooseCertificate(state, u"51"), app::CertificateChoice::kChosen);
    // The next choice is refused, since with the master certificate enabled one place is left
    // over.
    EXPECT_EQ(app::ChooseCertificate(state, u"51"), app::CertificateChoice::kTooMany)
        << "with the master certificate an envelope holds no more";
}

}  // namespace
