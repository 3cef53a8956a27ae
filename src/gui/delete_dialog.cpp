/*
 * Builds the question box on CTextDialog: the question icon and the text, Yes and No, and Yes To
 * All and No To All only when `count` is above 1. Each button ends exec() with its own
 * QuestionResult, and Escape or the close box give kNo.
 */
#include "gui/delete_dialog.h"

#include <QPushButton>

#include "gui/gui_text.h"

namespace {

constexpr StringId kYes = 490;
constexpr StringId kNo = 491;
constexpr StringId kYesToAll = 339;
constexpr StringId kNoToAll = 340;

}  // namespace

CDeleteDlg::CDeleteDlg(QWidget* parent, const QString& text, const QString& title, size_t count)
    : CTextDialog(parent, title, QStyle::SP_MessageBoxQuestion, text, static_cast<int>(QuestionResult::kNo)) {
    // No is the default and has the focus: Enter never replaces or deletes by accident.
    AddButton(Text(kYes), static_cast<int>(QuestionResult::kYes), false, "yesButton")->setAutoDefault(false);
    AddButton(Text(kNo), static_cast<int>(QuestionResult::kNo), true, "noButton")->setFocus();
    if (count > 1) {
        AddButton(Text(kYesToAll), static_cast<int>(QuestionResult::kYesToAll), false, "yesToAllButton");
        AddButton(Text(kNoToAll), static_cast<int>(QuestionResult::kNoToAll), false, "noToAllButton");
    }
}
