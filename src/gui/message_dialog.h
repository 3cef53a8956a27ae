#pragma once

#include "gui/dialog_style.h"
#include "ui/message_ui.h"

// The program's message box: OK, or "Retry" and "cancel"; the title is the product's or its warning title.
// exec() returns the int of the MessageResult: OK 1, Retry 1075, cancel 1076, Escape or the close box 2.
class CMessagesDialog : public CTextDialog {
    Q_OBJECT

  public:
    CMessagesDialog(QWidget* parent, const QString& text, MessageButtons buttons, MessageTitle title);
};
