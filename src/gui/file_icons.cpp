/*
 * Gives the file list and tree their icons: the theme's icon for a type name, a folder icon and a
 * drive icon, each with a style icon as fallback. The constructor first makes sure some icon theme
 * provides the generic file icon. Type icons are cached by icon name and encrypted flag. An
 * encrypted item's icon is the type icon redrawn at several sizes with the lock emblem painted in
 * a corner.
 */
#include "gui/file_icons.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>

namespace {

constexpr char kLockEmblem[] = ":/carryvault/lock-emblem.svg";
// Sizes the list, the tree and high-density screens draw icons at.
constexpr int kIconSizes[] = {16, 22, 24, 32, 48, 64};

// The themes looked at, in order, when the desktop names none that has icons for file types.
constexpr const char* kInstalledThemes[] = {"Adwaita", "hicolor"};
constexpr char kGenericFileIcon[] = "text-x-generic";

}  // namespace

FileIcons::FileIcons() {
    // The desktop's theme is kept when it has the generic icon. Otherwise the first listed theme
    // that has it stays set, and when none has it the desktop's name is put back.
    if (QIcon::hasThemeIcon(kGenericFileIcon)) return;
    const QString desktops = QIcon::themeName();
    for (const char* theme : kInstalledThemes) {
        QIcon::setThemeName(QString::fromLatin1(theme));
        if (QIcon::hasThemeIcon(kGenericFileIcon)) return;
    }
    QIcon::setThemeName(desktops);
}

QIcon FileIcons::IconOf(const app::FolderRow& row) {
    const std::string name = row.IsFolder() ? std::string(app::kFolderIconName) : row.iconName;
    // Every folder shares one key, so an icon is built once for each name and encrypted pair.
    const auto key = std::make_pair(name, row.IsEncrypted());
    if (const auto found = cache_.find(key); found != cache_.end()) return found->second;
    QIcon icon = row.IsFolder() ? FolderIcon() : Themed(name);
    if (row.IsEncrypted()) icon = WithLock(icon);
    return cache_.emplace(key, icon).first->second;
}

QIcon FileIcons::FolderIcon() {
    return QIcon::fromTheme(app::kFolderIconName, QApplication::style()->standardIcon(QStyle::SP_DirIcon));
}

QIcon FileIcons::DriveIcon() {
    return QIcon::fromTheme("drive-removable-media",
                            QApplication::style()->standardIcon(QStyle::SP_DriveHDIcon));
}

QIcon FileIcons::Themed(const std::string& name) {
    if (!name.empty()) {
        const QString themed = QString::fromStdString(name);
        if (QIcon::hasThemeIcon(themed)) return QIcon::fromTheme(themed);
        // The part before the first dash plus "-x-generic": "application-pdf" gives
        // "application-x-generic". An empty name goes straight to the fallback.
        const QString generic = themed.section('-', 0, 0) + "-x-generic";
        if (QIcon::hasThemeIcon(generic)) return QIcon::fromTheme(generic);
    }
    return QIcon::fromTheme("text-x-generic", QApplication::style()->standardIcon(QStyle::SP_FileIcon));
}

QIcon FileIcons::WithLock(const QIcon& base) {
    const QIcon emblem(kLockEmblem);
    QIcon locked;
    for (const int size : kIconSizes) {
        QPixmap pixmap = base.pixmap(size, size);
        // Sizes the base icon cannot give are left out; if none gives one, the result is an empty
        // icon.
        if (pixmap.isNull()) continue;
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // The emblem covers the lower-right corner, as the desktop's own emblems do.
        const int side = std::max(8, size * 5 / 8);
        const QRect corner(size - side, size - side, side, side);
        emblem.paint(&painter, corner);
        painter.end();
        locked.addPixmap(pixmap);
    }
    return locked;
}
