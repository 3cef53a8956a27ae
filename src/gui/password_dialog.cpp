#include "gui/password_dialog.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "gui/dialog_style.h"
#include "gui/gui_text.h"
#include "gui/locked_dialog.h"
#include "gui/secret_line_edit.h"

// A one-line label that shortens its text with an ellipsis in the middle to the width it is given; the full
// text is its tip.
class CQMTRPasswordDlg::FileNameLabel final : public QLabel {
  public:
    explicit FileNameLabel(QWidget* parent) : QLabel(parent) {
        setTextFormat(Qt::PlainText);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }

    void SetFullText(const QString& text) {
        full_ = text;
        setToolTip(text);
        Elide();
    }

  protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        Elide();
    }

  private:
    void Elide() { setText(fontMetrics().elidedText(full_, Qt::ElideMiddle, width())); }

    QString full_;
};

namespace {

QLabel* NewLabel(QWidget* parent, const char* name) {
    auto* label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    label->setTextFormat(Qt::PlainText);
    return label;
}

SecretLineEdit* NewPasswordBox(QWidget* parent, const char* name, const QString& label) {
    auto* box = new SecretLineEdit(parent);
    box->setObjectName(QLatin1String(name));
    box->SetMaxLength(PasswordDialog::kMaxTextLength);
    box->setAccessibleName(label);
    return box;
}

// The certificate list: one row per certificate, selected whole and one at a time.
QTreeWidget* NewCertificateList(QWidget* parent, const std::vector<CertificateRow>& rows) {
    auto* list = new QTreeWidget(parent);
    list->setObjectName(QStringLiteral("certificates"));
    list->setHeaderLabels(
        {Text(str::kCommonNameColumn), Text(str::kIssuedByColumn), Text(str::kExpirationDateColumn)});
    list->setColumnWidth(0, 100);
    list->setColumnWidth(1, 70);
    list->setColumnWidth(2, 90);
    list->setRootIsDecorated(false);
    list->setAllColumnsShowFocus(true);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    for (const CertificateRow& row : rows) {
        auto* item = new QTreeWidgetItem(
            list, {ToQString(row.commonName), ToQString(row.issuer), ToQString(row.expiry)});
        if (!row.token.empty()) {
            // A certificate on a smart card says which card, where the three columns have no room.
            item->setIcon(0, QIcon::fromTheme(QStringLiteral("auth-smartcard-symbolic")));
            for (int column = 0; column < 3; ++column)
                item->setToolTip(column, Text(str::kOnTokenTip).arg(ToQString(row.token)));
        }
    }
    return list;
}

// The password rules, shown inside the dialog under the boxes while the rules button is down.
QLabel* NewRulesHelp(QWidget* parent) {
    auto* rules = new QLabel(parent);
    rules->setObjectName(QStringLiteral("rulesHelp"));
    rules->setTextFormat(Qt::PlainText);
    rules->setWordWrap(true);
    rules->setFrameShape(QFrame::StyledPanel);
    rules->setMargin(rules->fontMetrics().averageCharWidth());
    rules->setBackgroundRole(QPalette::ToolTipBase);
    rules->setForegroundRole(QPalette::ToolTipText);
    rules->setAutoFillBackground(true);
    rules->hide();
    return rules;
}

}  // namespace

CQMTRPasswordDlg::CQMTRPasswordDlg(QWidget* parent, PasswordDialog& model, std::chrono::milliseconds tick)
    : QDialog(parent), model_(model) {
    ApplyDialogStyle(this);
    ticker_.setInterval(tick);
    connect(&ticker_, &QTimer::timeout, this, &CQMTRPasswordDlg::OnTick);

    // Created in the order the keyboard visits them.
    title_ = NewLabel(this, "title");
    StyleTitleLabel(title_);
    QLabel* prompt = NewLabel(this, "prompt");
    fileName_ = new FileNameLabel(this);
    fileName_->setObjectName(QStringLiteral("fileName"));
    QLabel* information = NewLabel(this, "information");
    information->setWordWrap(true);
    QLabel* passwordLabel = NewLabel(this, "passwordLabel");
    password_ = NewPasswordBox(this, "password", ToQString(model_.Text(DialogText::kPasswordLabel)));
    passwordLabel->setBuddy(password_);
    QLabel* confirmLabel = NewLabel(this, "confirmLabel");
    confirmation_ = NewPasswordBox(this, "confirmation", ToQString(model_.Text(DialogText::kConfirmLabel)));
    confirmLabel->setBuddy(confirmation_);
    rules_ = NewButton(this, QStringLiteral("?"), false);
    rules_->setObjectName(QStringLiteral("rulesButton"));
    capsLockHint_ = NewLabel(this, "capsLockHint");
    capsLockHint_->setText(Text(str::kCapsLockOn));
    StyleWarningText(capsLockHint_);
    capsLockHint_->hide();
    QLabel* attempts = NewLabel(this, "attempts");
    attempts->setWordWrap(true);
    StyleWarningText(attempts);

    certificates_ = NewCertificateList(this, model_.CertificateRows());
    certificates_->setAccessibleName(ToQString(model_.Text(DialogText::kPrompt)));

    saveAsDefault_ = new QCheckBox(this);
    saveAsDefault_->setObjectName(QStringLiteral("saveAsDefault"));
    QPushButton* help = NewButton(this, Text(str::kHelpMenu), false);
    help->setObjectName(QStringLiteral("helpButton"));
    QPushButton* ok = NewButton(this, QString(), true);
    ok->setObjectName(QStringLiteral("okButton"));
    QPushButton* cancel = NewButton(this, QString(), false);
    cancel->setObjectName(QStringLiteral("cancelButton"));

    rulesHelp_ = NewRulesHelp(this);
    // Enter runs OK's check whichever button has the focus: the others leave the key to the dialog.
    for (QPushButton* button : {help, cancel, rules_}) button->setAutoDefault(false);

    labels_ = {{title_, DialogText::kTitle},
               {prompt, DialogText::kPrompt},
               {information, DialogText::kInformation},
               {passwordLabel, DialogText::kPasswordLabel},
               {confirmLabel, DialogText::kConfirmLabel},
               {attempts, DialogText::kAttempts}};
    buttons_ = {{saveAsDefault_, DialogText::kSaveAsDefault},
                {ok, DialogText::kOkButton},
                {cancel, DialogText::kCancelButton}};
    controls_ = {{title_, DialogControl::kTitle},
                 {prompt, DialogControl::kPrompt},
                 {fileName_, DialogControl::kFileName},
                 {information, DialogControl::kInformation},
                 {passwordLabel, DialogControl::kPasswordLabel},
                 {password_, DialogControl::kPassword},
                 {confirmLabel, DialogControl::kConfirmLabel},
                 {confirmation_, DialogControl::kConfirmation},
                 {attempts, DialogControl::kAttempts},
                 {certificates_, DialogControl::kCertificateList},
                 {saveAsDefault_, DialogControl::kSaveAsDefault},
                 {rules_, DialogControl::kRulesButton},
                 {ok, DialogControl::kOk},
                 {cancel, DialogControl::kCancel}};

    // The model takes the typed text straight from the boxes' secret memory.
    connect(password_, &SecretLineEdit::edited, this,
            [this] { Act([this] { model_.SetPassword(password_->Text()); }); });
    connect(confirmation_, &SecretLineEdit::edited, this,
            [this] { Act([this] { model_.SetConfirmation(confirmation_->Text()); }); });
    connect(certificates_, &QTreeWidget::itemSelectionChanged, this, [this] {
        const QList<QTreeWidgetItem*> selected = certificates_->selectedItems();
        std::optional<size_t> row;
        if (!selected.isEmpty())
            row = static_cast<size_t>(certificates_->indexOfTopLevelItem(selected.first()));
        Act([&] { model_.SelectRow(row); });
    });
    connect(certificates_, &QTreeWidget::itemDoubleClicked, this, [this] { Confirm(); });
    connect(saveAsDefault_, &QCheckBox::clicked, this,
            [this] { Act([this] { model_.ToggleSaveAsDefault(); }); });
    connect(rules_, &QPushButton::clicked, this, &CQMTRPasswordDlg::ShowRulesHelp);
    // Ctrl+H, the program's help key, opens the dialog's own topic while it is in front.
    connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_H), this), &QShortcut::activated, help,
            &QPushButton::click);
    connect(help, &QPushButton::clicked, this, [this] {
        if (openHelp_) openHelp_(model_.HelpTopic());
    });
    connect(ok, &QPushButton::clicked, this, &CQMTRPasswordDlg::Confirm);
    connect(cancel, &QPushButton::clicked, this, &CQMTRPasswordDlg::reject);
    for (SecretLineEdit* box : {password_, confirmation_}) box->installEventFilter(this);

    auto* boxes = new QGridLayout;
    boxes->addWidget(passwordLabel, 0, 0);
    boxes->addWidget(password_, 0, 1);
    boxes->addWidget(rules_, 0, 2);
    boxes->addWidget(confirmLabel, 1, 0);
    boxes->addWidget(confirmation_, 1, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(help);
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(title_);
    layout->addWidget(prompt);
    layout->addWidget(fileName_);
    layout->addWidget(information);
    layout->addLayout(boxes);
    layout->addWidget(rulesHelp_);
    layout->addWidget(capsLockHint_);
    layout->addWidget(attempts);
    layout->addWidget(certificates_);
    layout->addWidget(saveAsDefault_);
    layout->addLayout(buttons);
    setMinimumWidth(fontMetrics().averageCharWidth() * 60);
    // The lines that come and go while the dialog is open keep their room: nothing below them jumps.
    for (QLabel* line : {capsLockHint_, attempts}) {
        QSizePolicy policy = line->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        line->setSizePolicy(policy);
        line->setMinimumHeight(line->fontMetrics().lineSpacing());
    }

    Refresh();
    (model_.Shown(DialogControl::kCertificateList) ? static_cast<QWidget*>(certificates_) : password_)
        ->setFocus();
}

void CQMTRPasswordDlg::Refresh() {
    if (model_.Closed()) {
        done(QDialog::Accepted);
        return;
    }
    setWindowTitle(ToQString(model_.Text(DialogText::kTitle)));
    for (const auto& [label, text] : labels_) label->setText(ToQString(model_.Text(text)));
    for (const auto& [button, text] : buttons_) {
        button->setText(ToQString(model_.Text(text)));
        button->setAccessibleName(WithoutMnemonics(button->text()));
    }
    // The model doubles each "&" for controls that take mnemonics; this label shows the name as it is.
    fileName_->SetFullText(
        ToQString(model_.Text(DialogText::kFileName)).replace(QStringLiteral("&&"), QStringLiteral("&")));
    const QString rulesTip = ToQString(model_.Text(DialogText::kRulesTip));
    rules_->setToolTip(rulesTip);
    rules_->setAccessibleName(rulesTip);
    saveAsDefault_->setChecked(model_.SaveAsDefault());
    for (const auto& [widget, control] : controls_) {
        widget->setVisible(model_.Shown(control));
        widget->setEnabled(model_.Enabled(control));
    }
    UpdateCapsLockHint();
}

void CQMTRPasswordDlg::Act(const std::function<void()>& action) {
    action();
    Refresh();
}

void CQMTRPasswordDlg::reject() {
    Act([this] { model_.PressCancel(); });
}

void CQMTRPasswordDlg::done(int result) {
    ticker_.stop();
    password_->Clear();
    confirmation_->Clear();
    QDialog::done(result);
}

void CQMTRPasswordDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (event->spontaneous() || ticker_.isActive() || !model_.LockoutRunning()) return;
    ticker_.start();
    // Opened once this dialog's own exec() runs, so that the box's event loop nests inside it.
    QTimer::singleShot(0, this, &CQMTRPasswordDlg::ShowLockoutBox);
}

void CQMTRPasswordDlg::ShowLockoutBox() {
    if (!model_.LockoutRunning()) return;
    VLKLockedDlg box(this, model_);
    lockedBox_ = &box;
    box.exec();
    lockedBox_ = nullptr;
    Refresh();
    if (!model_.Closed()) password_->setFocus();
}

void CQMTRPasswordDlg::OnTick() {
    model_.Tick();
    // The countdown needs ticks only while it runs; its last label stays as it is.
    if (!model_.LockoutRunning()) ticker_.stop();
    if (lockedBox_ != nullptr) lockedBox_->Refresh();
    Refresh();
}

void CQMTRPasswordDlg::ShowRulesHelp() {
    // A second press hides the rules again.
    rulesHelp_->setText(ToQString(model_.Text(DialogText::kRulesHelp)));
    rulesHelp_->setVisible(!rulesHelp_->isVisible());
    adjustSize();
}

void CQMTRPasswordDlg::Confirm() {
    Act([this] { model_.PressOk(); });
    // A password the rules refused is typed again: the box is ready for it.
    if (!model_.Closed() && password_->isVisibleTo(this) && password_->isEnabled()) {
        password_->setFocus(Qt::OtherFocusReason);
        password_->SelectAll();
    }
}

void CQMTRPasswordDlg::keyPressEvent(QKeyEvent* event) {
    // Enter anywhere runs OK's check, also while the button is disabled.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) return Confirm();
    QDialog::keyPressEvent(event);
}

bool CQMTRPasswordDlg::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) NoteCapsLock(*static_cast<QKeyEvent*>(event));
    if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) UpdateCapsLockHint();
    return QDialog::eventFilter(watched, event);
}

void CQMTRPasswordDlg::NoteCapsLock(const QKeyEvent& key) {
    // Qt cannot ask for the Caps Lock state, but a letter tells it: upper case without Shift, or lower case
    // with it, is typed with Caps Lock on. The Caps Lock key itself turns a known state over.
    if (key.key() == Qt::Key_CapsLock) {
        if (capsLockOn_) capsLockOn_ = !*capsLockOn_;
        return UpdateCapsLockHint();
    }
    if (key.text().size() != 1) return;
    const QChar typed = key.text()[0];
    if (typed.toUpper() == typed.toLower()) return;  // not a letter with two cases
    capsLockOn_ = typed.isUpper() != key.modifiers().testFlag(Qt::ShiftModifier);
    UpdateCapsLockHint();
}

void CQMTRPasswordDlg::UpdateCapsLockHint() {
    capsLockHint_->setVisible(capsLockOn_.value_or(false) &&
                              (password_->hasFocus() || confirmation_->hasFocus()));
}

void RunPasswordDialog(QWidget* parent, PasswordDialog& model, HelpOpener openHelp,
                       std::chrono::milliseconds tick) {
    if (model.Closed()) return;
    CQMTRPasswordDlg dialog(parent, model, tick);
    dialog.SetHelpOpener(std::move(openHelp));
    dialog.exec();
}
