/*
 * Builds the program's message box on CTextDialog. Warning titles get the warning icon and every
 * other title the information icon; Escape or the close box returns MessageResult::kClosed.
 */
#include "gui/message_dialog.h"

#include "gui/gui_text.h"

CMessagesDialog::CMessagesDialog(QWidget* parent, const QString& text, MessageButtons buttons,
                                 MessageTitle title)
    : CTextDialog(
          parent, ToQString(MessageTitleText(title)),
          title == MessageTitle::kWarning ? QStyle::SP_MessageBoxWarning : QStyle::SP_MessageBoxInformation,
          text, static_cast<int>(MessageResult::kClosed)) {
    // Retry is the default button here; any other MessageButtons value gets a single default OK.
    if (buttons == MessageButtons::kRetryCancel) {
        AddButton(Text(str::kRetry), static_cast<int>(MessageResult::kRetry), true, "retryButton");
        AddButton(Text(str::kCancel), static_cast<int>(MessageResult::kCancel), false, "cancelButton");
    } else {
        AddButton(Text(str::kOk), static_cast<int>(MessageResult::kOk), true, "okButton");
    }
}
