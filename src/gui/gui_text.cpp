/*
 * Example: "Name\t\rFile" gives "Name — File"; a control run at the start or end also adds one " —
 * ".
 */
#include "gui/gui_text.h"

QString TitleText(std::u16string_view text) {
    QString title;
    bool inControls = false;
    for (const char16_t unit : text) {
        const bool control = unit < 0x20 || (unit >= 0x7F && unit < 0xA0);
        if (control && !inControls) title += QStringLiteral(" \u2014 ");
        if (!control) title += QChar(unit);
        inControls = control;
    }
    return title;
}
