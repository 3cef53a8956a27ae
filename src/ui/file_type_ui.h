#pragma once

#include <string>
#include <string_view>

// The type name and icon the desktop gives a file by its name alone. The window answers from the desktop's
// MIME database and icon theme; tests answer from a table. The file itself is never read or created for it.

struct FileTypeInfo {
    // The type's description ("Word document"); empty when the desktop knows no type for the name (its
    // fallback for unknown data does not count).
    std::u16string typeName;
    // The icon's name in the desktop's icon theme; empty: the window's icon for unknown files.
    std::string iconName;
};

class FileTypeUi {
  public:
    virtual ~FileTypeUi() = default;

    // The type of a file named `fileName` (a name without folders, "report.doc"). Asked from whichever thread
    // lists a folder.
    [[nodiscard]] virtual FileTypeInfo TypeOfFileName(std::u16string_view fileName) const = 0;
};
