#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "container/file_classification.h"
#include "crypto/status.h"
#include "ui/file_type_ui.h"
#include "ui/string_table.h"

// The explorer's view of the drive as plain data: the rows of the file list with their cells, the order of
// the rows by column, and the folders of the tree. The window only draws these.

namespace app {

// What a folder entry is on disk. Links are never followed and devices, FIFOs and sockets never opened: they
// are listed, but nothing is read through them.
enum class EntryKind { kFile, kFolder, kSymbolicLink, kSpecial };

// A file by device and inode, whatever name reached it.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The icon of every folder, in the desktop's icon theme.
inline constexpr char kFolderIconName[] = "folder";

// One row of the file list.
struct FolderRow {
    std::string path;     // the entry's full path, as the file system spells it
    std::u16string name;  // the Name cell: the file name, a container's without ".xml"
    EntryKind entry = EntryKind::kFile;
    // The classification of a regular file (kPlain when it could not be read, and for every other entry).
    FileKind kind = FileKind::kPlain;
    FileIdentity identity;
    uint64_t size = 0;             // bytes, regular files only
    timespec modified{};           // last write time
    std::u16string sizeText;       // "2 KB"; empty for everything but regular files
    std::u16string typeText;       // "File Folder", the desktop's type name, or "TXT File"
    std::u16string dateText;       // "Mar-05-2021", local time
    std::u16string encryptedText;  // "Yes", "TAV RS", "No"; empty for folders and entries never opened
    std::string iconName;          // the icon's theme name; empty: the window's icon for unknown files

    [[nodiscard]] bool IsFolder() const { return entry == EntryKind::kFolder; }
    // A native file or a container: the Encrypted column says so and the icon carries the lock.
    [[nodiscard]] bool IsEncrypted() const {
        return kind == FileKind::kNative || kind == FileKind::kContainer;
    }
};

// How the user's locale writes a whole number: the separator between digit groups and the group sizes in the
// C library's form (each char a size from the right, the last one repeating, CHAR_MAX or an empty string: no
// more grouping).
struct NumberFormat {
    std::u16string groupSeparator;
    std::string grouping;
};

// The number format of the C library's current locale (the front end sets it from the environment at
// start-up). Reads the locale's conventions without a lock: call it on the interface thread and hand the
// result to listings made elsewhere.
[[nodiscard]] NumberFormat CurrentNumberFormat();

// The Size cell of a file of `bytes` bytes: whole kilobytes rounded up, digit-grouped, " KB" after them.
[[nodiscard]] std::u16string SizeText(uint64_t bytes, const NumberFormat& numbers);

// The Date Modified cell: "%b-%d-%Y" in local time (5 March 2021: "Mar-05-2021"); empty when the time has
// no local date.
[[nodiscard]] std::u16string DateText(time_t when);

// The Type cell of a file named `name`: the desktop's type name, else the extension upper-cased with " File"
// after it ("TXT File"), else "File" for a name without an extension.
[[nodiscard]] std::u16string TypeText(std::u16string_view name, const FileTypeUi& types);

// The name a file is shown under: a container's name loses its ".xml" (any case), so that it reads as the
// file it holds; any other name stays as it is.
[[nodiscard]] std::u16string ShownName(std::u16string_view fileName, FileKind kind);

// Lists the folder `folder` as the file list shows it: every entry but "." and "..", hidden ones too, in
// order of their names. Regular files are opened for reading (shared, without waiting for a lock) and
// classified; a file that cannot be opened is listed as plain. kTkNoSuchFile, kTkModeDenied or another status
// when the folder itself cannot be read (the list then shows str::kNoDriveToLoad); the rows are then empty.
[[nodiscard]] TkStatus ListFolder(const std::string& folder, const FileTypeUi& types,
                                  const NumberFormat& numbers, std::vector<FolderRow>& rows);

// The row of the one entry `path` (its last component not followed), as ListFolder would list it;
// kTkNoSuchFile or another status when it cannot be looked at.
[[nodiscard]] TkStatus DescribeEntry(const std::string& path, const FileTypeUi& types,
                                     const NumberFormat& numbers, FolderRow& row);

// The file list's columns, in order.
enum class Column { kName = 0, kSize = 1, kType = 2, kDateModified = 3, kEncrypted = 4 };
inline constexpr int kColumnCount = 5;

// The title of a column, as a string id.
[[nodiscard]] StringId ColumnTitle(Column column);
// Whether a column's cells are right-aligned (Size) rather than left-aligned.
[[nodiscard]] bool ColumnRightAligned(Column column);
// The initial widths of the five columns for a list `clientWidth` pixels wide.
[[nodiscard]] std::array<int, kColumnCount> InitialColumnWidths(int clientWidth);

// The order the list is sorted in: the last clicked column and its direction, ascending by Name at first.
struct SortOrder {
    Column column = Column::kName;
    bool ascending = true;

    // A click on a column's header: another column sorts ascending, the same one again flips the direction.
    void Click(Column clicked);
};

// Compares two rows for `column`, ascending: < 0 when `a` comes first, 0 when they tie.
// Name, Size and Date Modified put folders before everything else, then order by name (case-insensitive,
// digit runs by value), size or time, ties by name; Type and Encrypted compare their cells' texts code unit
// by code unit.
[[nodiscard]] int CompareRows(const FolderRow& a, const FolderRow& b, Column column);

// Sorts the rows by `order`; descending reverses every comparison, and rows that tie keep their order.
void SortRows(std::vector<FolderRow>& rows, const SortOrder& order);

// Names as the list and the tree order them: case-insensitive, digit runs compared by value ("File2" before
// "file10"), exact text as the last resort.
[[nodiscard]] int CompareNames(std::u16string_view a, std::u16string_view b);

// A folder of the tree.
struct TreeFolder {
    std::string path;
    std::u16string name;
    // It holds at least one folder (links excluded): the node gets an expand button.
    bool hasSubfolders = false;
};

// The folders directly in `folder` (hidden ones too; links to folders are not folders here), ordered by name.
// A status when `folder` cannot be read (for the drive root, the tree then shows str::kInternalError).
// The names in `folder` but "." and "..", in byte order, so that a walk goes through them in a predictable
// order; the folder is opened without following a link in its place.
[[nodiscard]] TkStatus NamesInFolder(const std::string& folder, std::vector<std::string>& names);

[[nodiscard]] TkStatus ListTreeFolders(const std::string& folder, std::vector<TreeFolder>& folders);

// What the list shows once `folder` may have gone: `folder` while it is still a folder, else the nearest
// folder above it that is, the drive's root `driveRoot` at the highest. A link put where a folder was is not
// one.
[[nodiscard]] std::string NearestFolderStillThere(const std::string& driveRoot, const std::string& folder);

// The text of the tree's root node: the drive's own name, the last component of its root ("/" for the root
// of the file system).
[[nodiscard]] std::u16string RootDisplayName(const std::string& driveRoot);

// The names of the folders from `driveRoot` down to `folder`, for selecting it in the tree: empty for the
// root itself, nothing when `folder` is not below the root. Both paths are taken as they are written (no link
// is resolved), separators repeated or at the end ignored.
[[nodiscard]] std::optional<std::vector<std::string>> StepsFromRoot(const std::string& driveRoot,
                                                                    const std::string& folder);

}  // namespace app
