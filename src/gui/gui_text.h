#pragma once

#include <QString>
#include <string>
#include <string_view>

#include "ui/string_table.h"

// Text crossing between the layers below (UTF-16 and UTF-8 file names) and Qt.

// A UTF-16 text of the layers below as a QString.
[[nodiscard]] inline QString ToQString(std::u16string_view text) {
    return QString(reinterpret_cast<const QChar*>(text.data()), static_cast<qsizetype>(text.size()));
}

// A file-system path (bytes, UTF-8 by convention) as Qt spells it.
[[nodiscard]] inline QString PathToQString(const std::string& path) {
    return QString::fromStdString(path);
}

// A Qt path as the file system spells it.
[[nodiscard]] inline std::string QStringToPath(const QString& path) {
    return path.toStdString();
}

// A QString as UTF-16 for the layers below.
[[nodiscard]] inline std::u16string ToU16(const QString& text) {
    return text.toStdU16String();
}

// `text` on one line, as a window's title: each run of control characters (the "\t\r" some table texts put
// between the program's name and the request, a tab or line break in a file name) shows as one " — ".
[[nodiscard]] QString TitleText(std::u16string_view text);

// The string-table text of `id`.
[[nodiscard]] inline QString Text(StringId id) {
    return ToQString(StringText(id));
}
