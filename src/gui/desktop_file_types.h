#pragma once

#include <QMimeDatabase>

#include "ui/file_type_ui.h"

// Type names and icons from the desktop's shared MIME database, by file name alone (no file is read). Safe
// to ask from the thread that lists a folder: the database serialises its own lookups.
class DesktopFileTypes final : public FileTypeUi {
  public:
    [[nodiscard]] FileTypeInfo TypeOfFileName(std::u16string_view fileName) const override;

  private:
    QMimeDatabase database_;
};
