#include "policy/password_loop.h"

#include "policy/password_dialog_model.h"

TkStatus AskPasswordUntilOpened(CredentialState& state, Ui& ui, const PasswordLoop& loop,
                                const PasswordTry& tryPassword) {
    std::optional<TkStatus> last = loop.earlierFailure;
    bool waitShown = false;
    for (;;) {
        PasswordDialogRequest request;
        request.fileName = loop.fileName;
        request.showAttempts = state.attempts.ShowRemaining();
        request.locked = state.attempts.NextLocked();
        const CredentialsAnswer answer = AskPasswordDialog(state, ui, request);
        // A drive removed while the dialog was open ends the file as a cancel does.
        const bool gaveUp = !state.DriveAttached() || answer.result == PasswordDialogResult::kCancel;
        if (gaveUp) return last.value_or(kTkCancelled);
        // The lock-out cut short gives up after the wrong passwords that brought it.
        if (answer.result != PasswordDialogResult::kOk) return last.value_or(kTkBadData);
        if (loop.waitWindowAfterAnswer && !waitShown) {
            ui.ShowWaitDialog(WaitMode::kDecrypting);
            waitShown = true;
        }
        // An empty password opens no file (none is ever protected by one): not counted.
        if (answer.password.empty()) continue;
        const std::u16string_view password(answer.password.data(), answer.password.size());
        const TkStatus status = tryPassword(password);
        if (status == kTkOk) {
            state.credentials.KeepAfterDecryption(password, answer.saveAsDefault, state.policy, ui);
            return kTkOk;
        }
        if (status == kTkRequestTooLarge) return status;
        last = status;
        state.attempts.CountWrongPassword(loop.flow);
    }
}
