#include "gui/secret_dialog.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/dialog_style.h"
#include "gui/gui_text.h"

bool AskSecretInDialog(QWidget* parent, const SecretQuestion& question, SecretText& secret) {
    QDialog dialog(parent);
    ApplyDialogStyle(&dialog);
    dialog.setWindowTitle(question.title);

    auto* label = new QLabel(question.prompt, &dialog);
    label->setObjectName(QStringLiteral("prompt"));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    auto* box = new QLineEdit(&dialog);
    box->setObjectName(question.boxName);
    box->setEchoMode(QLineEdit::Password);
    box->setAccessibleName(label->text());
    label->setBuddy(box);
    QPushButton* ok = NewButton(&dialog, Text(str::kOk), true);
    ok->setObjectName(QStringLiteral("okButton"));
    QPushButton* cancel = NewButton(&dialog, Text(str::kCancel), false);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
    if (question.required) {
        ok->setEnabled(false);
        QObject::connect(box, &QLineEdit::textChanged, ok,
                         [ok](const QString& text) { ok->setEnabled(!text.isEmpty()); });
    }

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(label);
    layout->addWidget(box);
    layout->addLayout(buttons);
    dialog.setMinimumWidth(dialog.fontMetrics().averageCharWidth() * 50);

    const bool accepted = dialog.exec() == QDialog::Accepted;
    if (accepted) {
        const QString text = box->text();
        const std::u16string_view typed = Utf16View(text);
        secret.assign(typed.begin(), typed.end());
    }
    box->clear();
    return accepted;
}
