#pragma once

#include <cstddef>

#include "gui/dialog_style.h"
#include "ui/question_ui.h"

// The program's question box: Yes and No, and for a question about more than one item (`count` above 1)
// also Yes To All and No To All. exec() returns the int of the QuestionResult; No is the default button, and
// Enter and Escape answer No.
class CDeleteDlg : public CTextDialog {
    Q_OBJECT

  public:
    CDeleteDlg(QWidget* parent, const QString& text, const QString& title, size_t count);
};
