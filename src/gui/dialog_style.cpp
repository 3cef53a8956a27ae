#include "gui/dialog_style.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWindow>

namespace {

// Moves its dialog while the left button drags on the body. Presses on controls never reach it; labels
// without text interaction pass theirs on to the dialog.
class BodyDragger final : public QObject {
  public:
    using QObject::QObject;

    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* dialog = static_cast<QWidget*>(watched);
        switch (event->type()) {
            case QEvent::MouseButtonPress: {
                auto* press = static_cast<QMouseEvent*>(event);
                if (press->button() != Qt::LeftButton) return false;
                // The window manager moves the window where it can; otherwise the dialog follows the mouse.
                dragging_ = dialog->windowHandle() == nullptr || !dialog->windowHandle()->startSystemMove();
                grab_ = press->globalPosition().toPoint() - dialog->pos();
                return true;
            }
            case QEvent::MouseMove: {
                auto* move = static_cast<QMouseEvent*>(event);
                if (!dragging_ || !(move->buttons() & Qt::LeftButton)) return false;
                dialog->move(move->globalPosition().toPoint() - grab_);
                return true;
            }
            case QEvent::MouseButtonRelease:
                dragging_ = false;
                return false;
            default:
                return false;
        }
    }

  private:
    bool dragging_ = false;
    QPoint grab_;
};

// Whether the theme's text areas are dark.
bool IsDark(const QPalette& palette) {
    return palette.color(QPalette::Base).lightness() < 128;
}

// A coloured button face with its hover and pressed shades; the focus frame keeps keyboard use visible.
void StyleButton(QPushButton* button, const char* face, const char* hover, const char* pressed,
                 const char* text) {
    button->setStyleSheet(
        QStringLiteral("QPushButton { background-color: %1; color: %4; border: 1px solid %3;"
                       " border-radius: 3px; padding: 0.3em 1.2em; }"
                       "QPushButton:hover { background-color: %2; }"
                       "QPushButton:pressed { background-color: %3; }"
                       "QPushButton:focus { border: 2px solid palette(highlight); }"
                       "QPushButton:disabled { background-color: palette(button);"
                       " color: %5; border-color: %5; }")
            .arg(QLatin1String(face), QLatin1String(hover), QLatin1String(pressed), QLatin1String(text),
                 // A greyed button stays legible on a light and on a dark theme.
                 IsDark(button->palette()) ? QStringLiteral("rgba(255,255,255,40%)")
                                           : QStringLiteral("rgba(0,0,0,40%)")));
}

}  // namespace

void ApplyDialogStyle(QDialog* dialog) {
    // White behind a light theme's dialogs, as the program has always shown them; a dark theme keeps its
    // window colour, against which its dark text boxes still stand out.
    if (!IsDark(dialog->palette())) {
        dialog->setBackgroundRole(QPalette::Base);
        dialog->setAutoFillBackground(true);
    }
    dialog->installEventFilter(new BodyDragger(dialog));
}

void StylePrimaryButton(QPushButton* button) {
    StyleButton(button, "rgb(255,226,131)", "rgb(253,198,73)", "rgb(255,206,0)", "black");
}

void StyleSecondaryButton(QPushButton* button) {
    StyleButton(button, "rgb(13,138,197)", "rgb(11,118,170)", "rgb(8,96,138)", "white");
}

QPushButton* NewButton(QWidget* parent, const QString& text, bool primary) {
    auto* button = new QPushButton(text, parent);
    button->setAccessibleName(WithoutMnemonics(text));
    if (primary) {
        StylePrimaryButton(button);
        button->setDefault(true);
    } else {
        StyleSecondaryButton(button);
    }
    return button;
}

void StyleTitleLabel(QLabel* label) {
    QFont font = label->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.5);
    label->setFont(font);
}

void StyleWarningText(QLabel* label) {
    QPalette palette = label->palette();
    const QColor red(255, 0, 20);
    const QColor warning = IsDark(palette) ? red.lighter(160) : red;
    // A label on a Base background draws with the Text role, on a Window background with WindowText.
    palette.setColor(QPalette::WindowText, warning);
    palette.setColor(QPalette::Text, warning);
    label->setPalette(palette);
}

QString WithoutMnemonics(const QString& text) {
    QString plain;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'&' && i + 1 < text.size()) ++i;
        plain += text[i];
    }
    return plain;
}

QLabel* NewIconLabel(QWidget* parent, QStyle::StandardPixmap icon) {
    auto* label = new QLabel(parent);
    QStyle* style = parent->style();
    const int size = style->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, parent);
    label->setPixmap(style->standardIcon(icon, nullptr, parent).pixmap(size, size));
    label->setAlignment(Qt::AlignTop);
    return label;
}

QHBoxLayout* LayOutIconDialog(QDialog* dialog, QLabel* icon, QVBoxLayout* texts) {
    // A box sized to its contents: a title and a close box, nothing to maximise or minimise it with.
    dialog->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowCloseButtonHint);
    auto* body = new QHBoxLayout;
    body->addWidget(icon);
    body->addLayout(texts, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* layout = new QVBoxLayout(dialog);
    layout->addLayout(body);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    return buttons;
}

CTextDialog::CTextDialog(QWidget* parent, const QString& title, QStyle::StandardPixmap icon,
                         const QString& text, int escapeResult)
    : QDialog(parent), escapeResult_(escapeResult) {
    ApplyDialogStyle(this);
    setWindowTitle(title);

    auto* textLabel = new QLabel(text, this);
    textLabel->setObjectName(QStringLiteral("text"));
    textLabel->setTextFormat(Qt::PlainText);
    textLabel->setWordWrap(true);
    textLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    textLabel->setMinimumWidth(textLabel->fontMetrics().averageCharWidth() * 40);
    auto* texts = new QVBoxLayout;
    texts->addWidget(textLabel);
    buttons_ = LayOutIconDialog(this, NewIconLabel(this, icon), texts);
}

QPushButton* CTextDialog::AddButton(const QString& text, int result, bool primary, const char* name) {
    QPushButton* button = NewButton(this, text, primary);
    button->setObjectName(QLatin1String(name));
    connect(button, &QPushButton::clicked, this, [this, result] { done(result); });
    buttons_->addWidget(button);
    return button;
}
