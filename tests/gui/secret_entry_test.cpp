// The boxes the window's passwords, PINs and passphrases are typed into: what reaches the answer is what a
// password box makes of the keys, nothing goes to the clipboard, and no copy of the text outlives the dialog.

#include <fcntl.h>
#include <unistd.h>

#include <QAccessible>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QStyle>
#include <QStyleFactory>
#include <QtTest>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/scripted_ui.h"
#include "gui/key_passphrase_dialog.h"
#include "gui/password_dialog.h"
#include "gui/secret_line_edit.h"
#include "policy/password_dialog_model.h"

namespace {

// What the user does in a box: types text (one key per character), presses a key, or commits text through
// an input method.
struct BoxStep {
    const char* typed = nullptr;
    Qt::Key key = Qt::Key_unknown;
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
    const char16_t* committed = nullptr;

    // ApplyTo acts on every field that is set, in the order typed, key, committed. Type, Press and
    // Commit each fill only one field and leave the others at their defaults.
    void ApplyTo(QWidget* box) const {
        // fromLatin1 limits typed text to Latin-1. Each character becomes its own key click, so
        // characters beyond Latin-1 have to come through `committed`.
        if (typed != nullptr) QTest::keyClicks(box, QString::fromLatin1(typed));
        if (key != Qt::Key_unknown) QTest::keyClick(box, key, modifiers);
        if (committed != nullptr) {
            // A QInputMethodEvent that carries only a commit string, with no preedit text, inserts
            // that text at the caret as one edit.
            QInputMethodEvent commit;
            commit.setCommitString(QString::fromUtf16(committed));
            QApplication::sendEvent(box, &commit);
        }
    }
};
BoxStep Type(const char* text) {
    return {.typed = text};
}
BoxStep Press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    return {.key = key, .modifiers = modifiers};
}
BoxStep Commit(const char16_t* text) {
    return {.committed = text};
}

// The question `ask` brings up has its box `boxName` typed into by `act`, then Enter is pressed in it.
void AnswerWhenAsked(const char* boxName, std::function<void(QWidget* box)> act) {
    // The zero timeout makes this run only once the dialog's own modal event loop is spinning. It
    // must therefore be armed before the blocking ask is called, because the ask does not return
    // until the dialog closes.
    QTimer::singleShot(0, [boxName, act] {
        QWidget* modal = QApplication::activeModalWidget();
        QVERIFY(modal != nullptr);
        // If no box has this name, nothing is typed and the dialog is only closed below.
        auto* box = modal->findChild<QWidget*>(boxName);
        if (box != nullptr) {
            act(box);
            // When Return accepts the dialog, it is no longer visible, and the close below is
            // skipped.
            QTest::keyClick(box, Qt::Key_Return);
        }
        if (modal->isVisible()) modal->close();  // a failed step must not hang the run
    });
}

// Whether a writable mapping of this process holds `marker` as UTF-16 text (little-endian, as Qt and the
// secret memory keep it). Read through /proc/self/mem, which also reads the freed and poisoned memory the
// sanitizers keep aside. The marker itself is never spelled out in UTF-16, so the search cannot find itself.
bool MemoryHoldsUtf16(std::string_view marker) {
    std::ifstream maps("/proc/self/maps");
    // Reading /proc/self/mem at an offset equal to a virtual address reads this process's memory
    // at that address.
    const int memory = open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    if (memory < 0) qFatal("cannot read /proc/self/mem");
    // This is the marker's length in bytes as UTF-16: each character takes two bytes, so a
    // 12-character marker is a 24-byte needle.
    const size_t needle = marker.size() * 2;
    std::vector<char> chunk(size_t{1} << 20);
    bool found = false;
    for (std::string line; !found && std::getline(maps, line);) {
        unsigned long start = 0, end = 0;
        char permissions[5] = {};
        // Each maps line begins "start-end perms". Lines that do not yield all three fields are
        // skipped.
        if (std::sscanf(line.c_str(), "%lx-%lx %4s", &start, &end, permissions) != 3) continue;
        // The sanitizers' shadow and reserved ranges are huge and hold no text.
        if (permissions[0] != 'r' || permissions[1] != 'w' || end - start > (1ul << 30)) continue;
        // Each window starts chunk.size() - needle bytes after the previous one, so consecutive
        // reads overlap by one needle. A marker that straddles a chunk boundary is then found
        // whole in the next read.
        for (unsigned long at = start; !found && at < end; at += chunk.size() - needle) {
            const ssize_t got =
                pread(memory, chunk.data(), std::min<size_t>(chunk.size(), end - at), static_cast<off_t>(at));
            // A failed or short read, or one too small to hold a whole marker, ends the scan of
            // this mapping.
            if (got < static_cast<ssize_t>(needle)) break;
            const char* data = chunk.data();
            // `last` is the final start position at which a whole needle still fits within the
            // bytes read.
            const char* last = data + got - needle;
            for (const char* p = data; !found && p <= last; ++p) {
                // memchr jumps straight to the next byte equal to the marker's first character.
                // The length bound keeps every candidate at or before `last`.
                p = static_cast<const char*>(std::memchr(p, marker[0], static_cast<size_t>(last - p) + 1));
                if (p == nullptr) break;
                found = true;
                // In UTF-16LE, each ASCII character is its own byte followed by a zero byte. On a
                // mismatch `found` goes back to false, and the outer loop resumes one byte further
                // on.
                for (size_t i = 0; found && i < marker.size(); ++i)
                    found = p[2 * i] == marker[i] && p[2 * i + 1] == 0;
            }
            // The read that reached `end` was the last one for this mapping.
            if (at + chunk.size() >= end) break;
        }
    }
    close(memory);
    return found;
}

bool Holds(const SecretText& secret, std::string_view expected) {
    // The sizes are compared first so that std::equal never walks past the end of the secret. Each
    // char then compares as its 16-bit unit.
    return secret.size() == expected.size() && std::equal(expected.begin(), expected.end(), secret.begin());
}

}  // namespace

class SecretEntryTest : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void theAnswerIsWhatAPasswordBoxMakesOfTheKeys() {
        // Two lines, because the paste cases expect only the text before the newline to reach the
        // box.
        const QString clipboardText = QStringLiteral("from the clipboard\nsecond line");
        struct Case {
            const char* name;
            std::vector<BoxStep> steps;
            std::u16string answer;
        };
        // The 16-bit case traces as follows: "a", 😀 (two UTF-16 units), "b". Left puts the caret
        // before "b", and Backspace removes the whole emoji. Right returns to the end, and é is
        // committed, giving "abé".
        const Case cases[] = {
            {"Left, Backspace",
             {Type("abcd"), Press(Qt::Key_Left), Press(Qt::Key_Left), Press(Qt::Key_Backspace)},
             u"acd"},
            {"Home, Delete", {Type("abcd"), Press(Qt::Key_Home), Press(Qt::Key_Delete)}, u"bcd"},
            {"Home, End, Shift+Left selects, typing replaces",
             {Type("abcd"), Press(Qt::Key_Home), Press(Qt::Key_End), Press(Qt::Key_Left, Qt::ShiftModifier),
              Type("x")},
             u"abcx"},
            {"Ctrl+A, typing over", {Type("abcd"), Press(Qt::Key_A, Qt::ControlModifier), Type("z")}, u"z"},
            {"Left ends a selection at its start",
             {Type("abcd"), Press(Qt::Key_A, Qt::ControlModifier), Press(Qt::Key_Left), Type("x")},
             u"xabcd"},
            {"Ctrl+Backspace clears before the caret",
             {Type("abcd"), Press(Qt::Key_Left), Press(Qt::Key_Backspace, Qt::ControlModifier)},
             u"d"},
            {"Ctrl+U clears", {Type("abcd"), Press(Qt::Key_U, Qt::ControlModifier), Type("e")}, u"e"},
            {"undo and redo keep nothing to go back to",
             {Type("abcd"), Press(Qt::Key_Z, Qt::ControlModifier),
              Press(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier),
              Press(Qt::Key_Y, Qt::ControlModifier)},
             u"abcd"},
            {"copy and cut are refused",
             {Type("abcd"), Press(Qt::Key_A, Qt::ControlModifier), Press(Qt::Key_C, Qt::ControlModifier),
              Press(Qt::Key_Insert, Qt::ControlModifier), Press(Qt::Key_X, Qt::ControlModifier),
              Press(Qt::Key_Delete, Qt::ShiftModifier)},
             u"abcd"},
            {"a character beyond 16 bits is one character",
             {Type("a"), Commit(u"\U0001F600"), Type("b"), Press(Qt::Key_Left), Press(Qt::Key_Backspace),
              Press(Qt::Key_Right), Commit(u"\u00e9")},
             u"ab\u00e9"},
            {"Ctrl+V pastes the clipboard's first line",
             {Type("ab"), Press(Qt::Key_V, Qt::ControlModifier)},
             u"abfrom the clipboard"},
            {"Shift+Insert pastes over the selection",
             {Type("abcd"), Press(Qt::Key_Home), Press(Qt::Key_Right, Qt::ShiftModifier),
              Press(Qt::Key_Insert, Qt::ShiftModifier)},
             u"from the clipboardbcd"},
        };
        for (const Case& c : cases) {
            // The clipboard is reset for each case so that nothing a case put there can change a
            // later case's paste.
            QGuiApplication::clipboard()->setText(clipboardText);
            SecretText passphrase;
            AnswerWhenAsked("passphrase", [&c](QWidget* box) {
                for (const BoxStep& step : c.steps) step.ApplyTo(box);
            });
            QVERIFY2(AskKeyPassphraseInDialog(nullptr, u"alice.p12", passphrase), c.name);
            // Building a u16string from the secret's iterators compares the whole answer, length
            // included.
            QVERIFY2(std::u16string(passphrase.begin(), passphrase.end()) == c.answer, c.name);
            // An unchanged clipboard shows that the copy and cut keys wrote nothing to it.
            QVERIFY2(QGuiApplication::clipboard()->text() == clipboardText, c.name);
        }
    }

    void noCopyOfTheTypedTextOutlivesTheDialog() {
        struct Case {
            const char* name;
            std::function<void(std::string_view marker)> ask;
        };
        const Case cases[] = {
            {"key passphrase",
             [](std::string_view marker) {
                 SecretText passphrase;
                 AnswerWhenAsked("passphrase", [marker](QWidget* box) {
                     // Each ASCII character is one key press, so the only UTF-16 copies of the
                     // marker are the ones the widgets make.
                     for (const char c : marker) QTest::keyClick(box, c);
                 });
                 QVERIFY(AskKeyPassphraseInDialog(nullptr, u"alice.p12", passphrase));
                 QVERIFY(Holds(passphrase, marker));
             }},
            {"password dialog",
             [](std::string_view marker) {
                 CredentialState state;
                 ScriptedUi ui;
                 PasswordDialogModel model(state, ui, {.fileName = u"/media/stick/report.doc"});
                 AnswerWhenAsked("password", [marker](QWidget* box) {
                     for (const char c : marker) QTest::keyClick(box, c);
                 });
                 // RunPasswordDialog blocks until AnswerWhenAsked presses Enter in the "password"
                 // box or closes the dialog.
                 RunPasswordDialog(nullptr, model);
                 const PasswordDialogAnswer answer = model.TakeAnswer();
                 QCOMPARE(answer.result, PasswordDialogResult::kOk);
                 QVERIFY(Holds(answer.password, marker));
             }},
        };
        // Different for each case, so that one case's leftovers cannot pass for another's.
        const char* const markers[] = {"Qv7xKq2wZp9M", "Wj4rTn8bYc3L"};
        for (size_t i = 0; i < std::size(cases); ++i) {
            // The marker is searched for before the ask as well, so a copy that was already in
            // memory is not blamed on the dialog.
            QVERIFY2(!MemoryHoldsUtf16(markers[i]), cases[i].name);
            // The SecretText and model holding the answer are locals of `ask` and are destroyed
            // when it returns. The search below therefore also covers whatever they held.
            cases[i].ask(markers[i]);
            // This runs the pending deferred deletions, so objects the dialog scheduled with
            // deleteLater are gone before the second search.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QVERIFY2(!MemoryHoldsUtf16(markers[i]), cases[i].name);
        }
    }

    void theBoxKeepsItsTextInSecretMemoryAndShowsItToNoOne() {
        SecretLineEdit box;
        box.setAccessibleName(QStringLiteral("Password"));
        // With a maximum of 6, typing "abcdefgh" keeps only "abcdef". The last two key presses are
        // dropped.
        box.SetMaxLength(6);
        QTest::keyClicks(&box, QStringLiteral("abcdefgh"));
        QVERIFY(box.Text() == u"abcdef");
        // Secret memory comes in whole locked pages.
        QCOMPARE(reinterpret_cast<uintptr_t>(box.Text().data()) % static_cast<uintptr_t>(getpagesize()),
                 uintptr_t{0});
        // The input method gets no surrounding text, yet input methods stay enabled, which is what
        // lets Commit steps reach the box. The hints mark the text as hidden and sensitive.
        QVERIFY(!box.inputMethodQuery(Qt::ImSurroundingText).isValid());
        QVERIFY(box.testAttribute(Qt::WA_InputMethodEnabled));
        QVERIFY(box.inputMethodHints().testFlags(Qt::ImhHiddenText | Qt::ImhSensitiveData |
                                                 Qt::ImhNoPredictiveText));
        QVERIFY(!box.acceptDrops());
        // Assistive tools see a password edit with its name, and the Value check below confirms
        // they are given none of its text.
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&box);
        QVERIFY(accessible != nullptr);
        QCOMPARE(accessible->role(), QAccessible::EditableText);
        QVERIFY(accessible->state().passwordEdit);
        QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("Password"));
        QVERIFY(accessible->text(QAccessible::Value).isEmpty());
        box.Clear();
        QVERIFY(box.IsEmpty());
    }

    // The same size, frame and text as a line edit in password mode, in the style the window runs with and in
    // Fusion, the one the screenshots use.
    void theBoxLooksLikeAPasswordLineEdit() {
        // An empty name keeps the application's style. `own` is declared before `box` and `line`,
        // so the Fusion style it owns is destroyed after both widgets that use it.
        for (const QString& styleName : {QString(), QStringLiteral("Fusion")}) {
            std::unique_ptr<QStyle> own(styleName.isEmpty() ? nullptr : QStyleFactory::create(styleName));
            SecretLineEdit box;
            QLineEdit line;
            line.setEchoMode(QLineEdit::Password);
            if (own) {
                box.setStyle(own.get());
                line.setStyle(own.get());
            }
            QCOMPARE(box.sizeHint(), line.sizeHint());
            QCOMPARE(box.minimumSizeHint(), line.minimumSizeHint());
            QCOMPARE(box.sizePolicy(), line.sizePolicy());
            QCOMPARE(box.focusPolicy(), line.focusPolicy());
            // Both widgets are given the same size so that their grabs can be compared pixel for
            // pixel.
            box.resize(line.sizeHint());
            line.resize(line.sizeHint());
            QCOMPARE(box.grab().toImage(), line.grab().toImage());
            // Typing into the box and setText on the line edit both end with three masked
            // characters, so the two pictures must match.
            QTest::keyClicks(&box, QStringLiteral("abc"));
            line.setText(QStringLiteral("abc"));
            QCOMPARE(box.grab().toImage(), line.grab().toImage());
        }
    }
};

// QTEST_MAIN creates the QApplication that the widgets and the clipboard need, then runs every
// private slot.
QTEST_MAIN(SecretEntryTest)
#include "secret_entry_test.moc"
