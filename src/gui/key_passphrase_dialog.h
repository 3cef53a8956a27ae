#pragma once

#include <string_view>

#include "crypto/secret.h"

class QWidget;

// Asks, in a small modal dialog over `parent`, for the passphrase of the private key held in the file
// `keyName`. On OK the typed text goes into `passphrase` and the box is emptied; false when the user
// declines.
[[nodiscard]] bool AskKeyPassphraseInDialog(QWidget* parent, std::u16string_view keyName,
                                            SecretText& passphrase);
