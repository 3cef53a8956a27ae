/*
 * Asks for a key's passphrase with the shared secret dialog, titled with the program's name, its
 * prompt filled in with the key's name.
 */
#include "gui/key_passphrase_dialog.h"

#include "gui/gui_text.h"
#include "gui/secret_dialog.h"

bool AskKeyPassphraseInDialog(QWidget* parent, std::u16string_view keyName, SecretText& passphrase) {
    const SecretQuestion question{
        .title = Text(str::kAppTitle),
        .prompt = Text(str::kKeyPassphrasePrompt).arg(ToQString(keyName)),
        .boxName = QStringLiteral("passphrase"),
    };
    return AskSecretInDialog(parent, question, passphrase);
}
