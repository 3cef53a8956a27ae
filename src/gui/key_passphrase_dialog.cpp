#include "gui/key_passphrase_dialog.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/dialog_style.h"
#include "gui/gui_text.h"

bool AskKeyPassphraseInDialog(QWidget* parent, std::u16string_view keyName, SecretText& passphrase) {
    QDialog dialog(parent);
    ApplyDialogStyle(&dialog);
    dialog.setWindowTitle(Text(str::kAppTitle));

    auto* label =
        new QLabel(QStringLiteral("Passphrase of the private key in %1:").arg(ToQString(keyName)), &dialog);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    auto* box = new QLineEdit(&dialog);
    box->setObjectName(QStringLiteral("passphrase"));
    box->setEchoMode(QLineEdit::Password);
    box->setAccessibleName(label->text());
    label->setBuddy(box);
    QPushButton* ok = NewButton(&dialog, Text(str::kOk), true);
    ok->setObjectName(QStringLiteral("okButton"));
    QPushButton* cancel = NewButton(&dialog, Text(str::kCancel), false);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);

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
        passphrase.assign(typed.begin(), typed.end());
    }
    box->clear();
    return accepted;
}
