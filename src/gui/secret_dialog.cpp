/*
 * Builds a modal dialog with a plain-text prompt over a SecretLineEdit and OK and Cancel buttons,
 * runs it, and on OK copies the box's UTF-16 units into the caller's `secret`. The box is emptied
 * afterwards whether the user accepted or not. For a required question, OK is enabled again on
 * each `edited` signal, and only while the box holds text.
 */
#include "gui/secret_dialog.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/dialog_style.h"
#include "gui/gui_text.h"
#include "gui/secret_line_edit.h"

bool AskSecretInDialog(QWidget* parent, const SecretQuestion& question, SecretText& secret) {
    QDialog dialog(parent);
    ApplyDialogStyle(&dialog);
    dialog.setWindowTitle(question.title);

    auto* label = new QLabel(question.prompt, &dialog);
    label->setObjectName(QStringLiteral("prompt"));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    auto* box = new SecretLineEdit(&dialog);
    box->setObjectName(question.boxName);
    // The box reports no value to screen readers, so the prompt's text is what names it.
    box->setAccessibleName(label->text());
    label->setBuddy(box);
    QPushButton* ok = NewButton(&dialog, Text(str::kOk), true);
    ok->setObjectName(QStringLiteral("okButton"));
    QPushButton* cancel = NewButton(&dialog, Text(str::kCancel), false);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
    if (question.required) {
        // The box starts empty, so a required answer starts with OK off.
        ok->setEnabled(false);
        QObject::connect(box, &SecretLineEdit::edited, ok, [ok, box] { ok->setEnabled(!box->IsEmpty()); });
    }

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(label);
    layout->addWidget(box);
    layout->addLayout(buttons);
    // About fifty average characters wide, whatever the prompt's length.
    dialog.setMinimumWidth(dialog.fontMetrics().averageCharWidth() * 50);

    const bool accepted = dialog.exec() == QDialog::Accepted;
    if (accepted) {
        const std::u16string_view typed = box->Text();
        // The typed units are copied out before `Clear` below wipes the box.
        secret.assign(typed.begin(), typed.end());
    }
    // Runs on both paths, so the widget keeps nothing after the dialog returns, even when the user
    // cancels.
    box->Clear();
    return accepted;
}
