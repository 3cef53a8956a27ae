#pragma once

#include "crypto/secret.h"
#include "ui/token_pin_ui.h"

class QWidget;

// Asks, in a small modal dialog over `parent`, for the PIN of the smart card or token `request` names, saying
// so when the PIN given before was wrong and what the token tells of its remaining tries. On OK the typed PIN
// goes into `pin` and the box is emptied; false when the user declines. OK needs a PIN: an empty one would
// only use up one of the token's tries.
[[nodiscard]] bool AskTokenPinInDialog(QWidget* parent, const TokenPinRequest& request, SecretText& pin);
