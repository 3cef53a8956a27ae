#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ui/ui.h"

// A user interface that answers every dialog from a script and records what each one showed.

// What the user does in one password dialog (or, while a dialog stays open, in one more round of it).
struct DialogStep {
    enum class Action {
        kOk,               // types `password` (and `confirmation`) and presses OK
        kCancel,           // presses Cancel
        kChooseRow,        // selects `row` (none: no row) and presses OK
        kWaitOutLockout,   // lets the lock-out run out, then goes on with the next step
        kCutLockoutShort,  // presses the lock-out box's button
    };
    Action action = Action::kOk;
    std::u16string password;
    std::optional<std::u16string> confirmation;  // the password when not given
    bool toggleSaveAsDefault = false;
    std::optional<size_t> row;
};

inline DialogStep Step(DialogStep::Action action) {
    DialogStep step;
    step.action = action;
    return step;
}
inline DialogStep Type(std::u16string password) {
    DialogStep step;
    step.password = std::move(password);
    return step;
}
inline DialogStep Cancel() {
    return Step(DialogStep::Action::kCancel);
}
inline DialogStep Choose(std::optional<size_t> row) {
    DialogStep step = Step(DialogStep::Action::kChooseRow);
    step.row = row;
    return step;
}
inline DialogStep WaitOutLockout() {
    return Step(DialogStep::Action::kWaitOutLockout);
}
inline DialogStep CutLockoutShort() {
    return Step(DialogStep::Action::kCutLockoutShort);
}

// What one dialog showed when it opened, and its attempts line after a lock-out ran out.
struct DialogSeen {
    PasswordDialogRequest request;
    std::u16string title;
    std::u16string prompt;
    std::u16string fileName;
    std::u16string attempts;
    std::u16string attemptsAfterLockout;
    std::u16string lockoutMessage;  // the lock-out box's, with its seconds, when it opened locked
    bool saveAsDefaultShown = false;
    bool saveAsDefaultEnabled = false;
    size_t certificateRows = 0;
};

// A token PIN question as it was asked.
struct PinRequestSeen {
    std::u16string tokenLabel;
    bool afterWrongPin = false;
    PinTriesLeft triesLeft = PinTriesLeft::kUnknown;
};

// `Base` is the interface answered: Ui, or a front end's larger one.
template <class Base = Ui>
class ScriptedUiOf : public Base {
  public:
    MessageResult ShowMessageText(std::u16string_view text, MessageButtons, MessageTitle title) override {
        messages.emplace_back(text);
        messageTitles.push_back(title);
        return MessageResult::kOk;
    }

    QuestionResult Ask(std::u16string_view text, MessageTitle, size_t) override {
        questions.emplace_back(text);
        if (questionAnswers.empty()) return QuestionResult::kYes;
        const QuestionResult answer = questionAnswers.front();
        questionAnswers.pop_front();
        return answer;
    }

    void RunPasswordDialog(PasswordDialog& dialog) override {
        DialogSeen seen;
        seen.request = dialog.Request();
        seen.title = dialog.Text(DialogText::kTitle);
        seen.prompt = dialog.Text(DialogText::kPrompt);
        seen.fileName = dialog.Text(DialogText::kFileName);
        seen.attempts = dialog.Text(DialogText::kAttempts);
        seen.lockoutMessage = dialog.LockoutMessage();
        seen.saveAsDefaultShown = dialog.Shown(DialogControl::kSaveAsDefault);
        seen.saveAsDefaultEnabled = dialog.Enabled(DialogControl::kSaveAsDefault);
        seen.certificateRows = dialog.CertificateRows().size();
        dialogs.push_back(seen);
        if (whileOpen) whileOpen();
        while (!dialog.Closed()) {
            if (steps.empty()) {
                // Out of script: the user walks away (a lock-out is waited out first).
                while (dialog.LockoutRunning()) dialog.Tick();
                dialog.PressCancel();
                if (!dialog.Closed()) return;
                continue;
            }
            const DialogStep step = steps.front();
            steps.pop_front();
            Perform(dialog, step);
        }
    }

    void ShowWaitDialog(WaitMode) override { ++waitDialogsShown; }
    void ShowWaitProgress(std::u16string_view line1, std::u16string_view, int) override {
        progressLines.emplace_back(line1);
    }
    void CloseWaitDialog() override {}
    bool AskKeyPassphrase(std::u16string_view, SecretText&) override { return false; }
    bool AskTokenPin(const TokenPinRequest& request, SecretText& pin) override {
        pinRequests.push_back({std::u16string(request.tokenLabel), request.afterWrongPin, request.triesLeft});
        if (pinAnswers.empty()) return false;
        pin.assign(pinAnswers.front().begin(), pinAnswers.front().end());
        pinAnswers.pop_front();
        return true;
    }
    void ReportTokenLocked(std::u16string_view tokenLabel) override { lockedTokens.emplace_back(tokenLabel); }
    void ReportTokenKeyMissing(std::u16string_view certificateName, std::u16string_view) override {
        keysNotOnToken.emplace_back(certificateName);
    }

    std::deque<DialogStep> steps;
    std::deque<QuestionResult> questionAnswers;
    std::deque<std::u16string> pinAnswers;  // one a PIN question; none left: declined
    // Runs once each dialog has opened (a drive pulled out while it waits, say).
    std::function<void()> whileOpen;

    std::vector<DialogSeen> dialogs;
    std::vector<std::u16string> messages;
    std::vector<MessageTitle> messageTitles;
    std::vector<std::u16string> questions;
    int waitDialogsShown = 0;
    std::vector<std::u16string> progressLines;
    std::vector<PinRequestSeen> pinRequests;
    std::vector<std::u16string> lockedTokens;
    std::vector<std::u16string> keysNotOnToken;  // the certificates named

  private:
    void Perform(PasswordDialog& dialog, const DialogStep& step) {
        switch (step.action) {
            case DialogStep::Action::kOk:
                dialog.SetPassword(step.password);
                dialog.SetConfirmation(step.confirmation.value_or(step.password));
                if (step.toggleSaveAsDefault) dialog.ToggleSaveAsDefault();
                dialog.PressOk();
                break;
            case DialogStep::Action::kCancel:
                dialog.PressCancel();
                break;
            case DialogStep::Action::kChooseRow:
                dialog.SelectRow(step.row);
                dialog.PressOk();
                break;
            case DialogStep::Action::kWaitOutLockout:
                while (dialog.LockoutRunning()) dialog.Tick();
                dialogs.back().attemptsAfterLockout = dialog.Text(DialogText::kAttempts);
                break;
            case DialogStep::Action::kCutLockoutShort:
                dialog.Tick();
                dialog.PressLockoutButton();
                break;
        }
    }
};

using ScriptedUi = ScriptedUiOf<Ui>;

// A step that ticks the save-as-default toggle as it types.
inline DialogStep TypeAndSave(std::u16string password) {
    DialogStep step = Type(std::move(password));
    step.toggleSaveAsDefault = true;
    return step;
}
