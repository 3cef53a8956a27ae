#pragma once

#include <QString>

#include "crypto/secret.h"

class QWidget;

// The small modal dialog the certificate layer's questions share: one prompt over one password box, OK and
// Cancel.
struct SecretQuestion {
    QString title;
    QString prompt;         // shown as plain text: it may carry a file's or a token's name
    QString boxName;        // the box's object name, for tests
    bool required = false;  // OK stays disabled while the box is empty
};

// Asks `question` over `parent`. On OK the typed text goes into `secret` and the box is emptied; false when
// the user declines.
[[nodiscard]] bool AskSecretInDialog(QWidget* parent, const SecretQuestion& question, SecretText& secret);
