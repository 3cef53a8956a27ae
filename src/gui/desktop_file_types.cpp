#include "gui/desktop_file_types.h"

#include "gui/gui_text.h"

FileTypeInfo DesktopFileTypes::TypeOfFileName(std::u16string_view fileName) const {
    const QMimeType type = database_.mimeTypeForFile(ToQString(fileName), QMimeDatabase::MatchExtension);
    // The database's answer for names it does not know (plain bytes) is no type at all for the list.
    if (!type.isValid() || type.isDefault()) return {};
    return FileTypeInfo{ToU16(type.comment()), type.iconName().toStdString()};
}
