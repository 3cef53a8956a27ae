/*
 * Fills a secret question with the smart-card PIN title and the request's prompt, marks it
 * required, and lets the secret dialog ask it.
 */
#include "gui/token_pin_dialog.h"

#include "gui/gui_text.h"
#include "gui/secret_dialog.h"

bool AskTokenPinInDialog(QWidget* parent, const TokenPinRequest& request, SecretText& pin) {
    const SecretQuestion question{
        .title = Text(str::kSmartCardPinTitle),
        .prompt = ToQString(TokenPinPrompt(request)),
        .boxName = QStringLiteral("pin"),
        .required = true,
    };
    return AskSecretInDialog(parent, question, pin);
}
