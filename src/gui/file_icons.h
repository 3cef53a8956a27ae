#pragma once

#include <QIcon>
#include <map>
#include <string>
#include <utility>

#include "app/view/folder_model.h"

// The icons of the file list: the desktop's icon for each type, from its icon theme, with the lock emblem
// drawn over the corner of an encrypted item's icon. Use on the interface thread.
class FileIcons {
  public:
    // Without a desktop session Qt knows no icon theme, and every type would get the style's one blank
    // icon: an installed theme that has the types' icons (Adwaita) is used then.
    FileIcons();

    [[nodiscard]] QIcon IconOf(const app::FolderRow& row);
    // The icon of a folder in the tree.
    [[nodiscard]] QIcon FolderIcon();
    // The drive's own icon, for the tree's root.
    [[nodiscard]] QIcon DriveIcon();

  private:
    // The theme's icon `name`, else its media type's generic icon ("text-x-generic" for "text-csv"), else the
    // style's file icon.
    [[nodiscard]] QIcon Themed(const std::string& name);
    [[nodiscard]] static QIcon WithLock(const QIcon& base);

    std::map<std::pair<std::string, bool>, QIcon> cache_;  // by icon name and encrypted
};
