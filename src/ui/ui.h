#pragma once

#include "ui/key_passphrase_ui.h"
#include "ui/message_ui.h"
#include "ui/password_dialog_ui.h"
#include "ui/question_ui.h"
#include "ui/token_pin_ui.h"
#include "ui/wait_dialog_ui.h"

// Everything the layers below ask of the user, implemented once by each front end (a window, a terminal, a
// scripted double in tests).
class Ui : public MessageUi,
           public QuestionUi,
           public PasswordDialogUi,
           public WaitDialogUi,
           public KeyPassphraseUi,
           public TokenPinUi {};
