#pragma once

#include <QLocale>

#include "app/view/folder_model.h"

// The window in the user's language: the string table's texts through the translation shipped for it (a Qt
// translation embedded in the program, keyed by string id), and Qt's own texts (its standard dialogs and
// buttons) through Qt's translation when the system has it.

// Shows the window's texts in the first of `locale`'s languages a translation is shipped for, and dates and
// numbers as that locale writes them; English, the table's own texts, when none is. True when a translation
// is in use. Call on the interface thread before the window is built, while no operation runs.
bool UseLanguage(const QLocale& locale);

// The desktop's language (LANGUAGE, LC_ALL, LC_MESSAGES, LANG, as QLocale::system() reads them).
inline bool UseDesktopLanguage() {
    return UseLanguage(QLocale::system());
}

// Whether a translation is in use: the list then writes dates and sizes as the language's locale does.
[[nodiscard]] bool Translated();

// How the list writes a size's digit groups: the translation's locale when one is in use, else the C
// library's locale, as the program always has.
[[nodiscard]] app::NumberFormat ShownNumberFormat();

// The Date Modified cell of a file last written at `modified`: with a translation, the locale's short date;
// else the program's own form, `englishText`.
[[nodiscard]] QString ShownDate(const timespec& modified, const QString& englishText);
