/*
 * Reads a folder's entries through a descriptor opened without following a link in its place,
 * describes each with lstat and turns it into a row of display name, size in kilobytes, date, type
 * text and encrypted text, then sorts the rows by name or by a clicked column. Names compare
 * case-folded, with runs of digits compared by value. Tree listing keeps only folder entries and
 * marks those that hold a folder themselves. Path helpers split paths on slashes to find the steps
 * from a drive root, its display name and the nearest folder that still exists.
 */
#include "app/view/folder_model.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <clocale>
#include <cwctype>
#include <memory>

#include "container/link_free_path.h"
#include "container/path_names.h"
#include "container/replacing_output.h"
#include "container/source_file.h"
#include "encoding/display_text.h"

namespace app {

namespace {

constexpr char16_t kKilobyteSuffix[] = u" KB";

// ASCII letters fold directly and other ASCII stays as it is; any other unit goes through towlower
// of the current C locale, one UTF-16 unit at a time.
char16_t FoldCase(char16_t unit) {
    if (unit >= u'A' && unit <= u'Z') return static_cast<char16_t>(unit - u'A' + u'a');
    if (unit < 0x80) return unit;
    return static_cast<char16_t>(std::towlower(static_cast<wint_t>(unit)));
}

bool IsDigit(char16_t unit) {
    return unit >= u'0' && unit <= u'9';
}

template <typename T>
int Sign(const T& a, const T& b) {
    // Needs only operator<, so it serves sizes, times and code units alike, always giving -1, 0 or
    // 1.
    return a < b ? -1 : (b < a ? 1 : 0);
}

int CompareOrdinal(std::u16string_view a, std::u16string_view b) {
    // compare may return any magnitude, so the result is clamped to -1, 0 or 1 for callers that
    // test against those values.
    const int order = a.compare(b);
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

// The extension of a name without its dot: the text after the last dot, when that dot neither starts the
// name (a hidden file's name) nor ends it.
std::u16string_view ExtensionOf(std::u16string_view name) {
    const size_t dot = name.rfind(u'.');
    // Examples: "a.tar.gz" gives "gz", ".profile" and "README" give nothing, and "notes." gives an
    // empty view because nothing follows the dot.
    if (dot == std::u16string_view::npos || dot == 0) return {};
    return name.substr(dot + 1);
}

bool EndsWithXml(std::u16string_view name) {
    constexpr std::u16string_view kXml = u".xml";
    // The name must be longer than ".xml", so ".xml" alone is false and ShownName never strips a
    // name down to nothing; "A.XML" matches because both sides are case-folded.
    if (name.size() <= kXml.size()) return false;
    const std::u16string_view tail = name.substr(name.size() - kXml.size());
    return std::ranges::equal(tail, kXml, {}, FoldCase, FoldCase);
}

// A registered type name wins; otherwise the extension is upper-cased (ASCII letters only) into
// kExtensionFileType, so "notes.md" passes "MD"; a name without an extension gets the generic
// kFileType.
std::u16string TypeTextFrom(std::u16string_view name, const FileTypeInfo& info) {
    if (!info.typeName.empty()) return info.typeName;
    const std::u16string_view extension = ExtensionOf(name);
    if (extension.empty()) return std::u16string(StringText(str::kFileType));
    std::u16string text(extension);
    for (char16_t& unit : text) {
        if (unit >= u'a' && unit <= u'z') unit = static_cast<char16_t>(unit - u'a' + u'A');
    }
    return FormatString(str::kExtensionFileType, {std::u16string_view(text)});
}

std::u16string EncryptedTextOf(FileKind kind) {
    switch (kind) {
        case FileKind::kNative:
            return std::u16string(StringText(str::kEncryptedYes));
        case FileKind::kContainer:
            return std::u16string(StringText(str::kEncryptedContainer));
        // Every kind other than native and container reads as not encrypted.
        default:
            return std::u16string(StringText(str::kEncryptedNo));
    }
}

struct DirectoryCloser {
    // fdopendir hands the descriptor to the DIR, so closedir also closes it.
    void operator()(DIR* directory) const { closedir(directory); }
};
using Directory = std::unique_ptr<DIR, DirectoryCloser>;

// Opens the folder `name` relative to `at` for reading its entries, without following a link in its place.
TkStatus OpenDirectory(int at, const char* name, Directory& out) {
    // O_DIRECTORY with O_NOFOLLOW makes the open fail when a link or a non-folder stands at the
    // name.
    const int descriptor = OpenWithoutLinks(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (descriptor < 0) return TkStatusFromErrno(errno);
    DIR* directory = fdopendir(descriptor);
    // When fdopendir fails, the descriptor is still ours to close; errno is saved first because
    // close may change it.
    if (directory == nullptr) {
        const int error = errno;
        close(descriptor);
        return TkStatusFromErrno(error);
    }
    out.reset(directory);
    return kTkOk;
}

// The entries of an open folder but "." and "..", each with what lstat says of it; entries gone meanwhile
// are left out.
struct Entry {
    std::string name;
    struct stat info {};
};
TkStatus EntriesOf(DIR* directory, std::vector<Entry>& entries) {
    for (;;) {
        // readdir returns null both at the end and on error, and only a reset errno tells the two
        // apart.
        errno = 0;
        const dirent* item = readdir(directory);
        if (item == nullptr) return errno == 0 ? kTkOk : TkStatusFromErrno(errno);
        const std::string_view name = item->d_name;
        if (name == "." || name == "..") continue;
        Entry entry{std::string(name), {}};
        // AT_SYMLINK_NOFOLLOW describes a link as itself; an entry that fstatat cannot describe,
        // such as one removed after readdir listed it, is dropped.
        if (fstatat(dirfd(directory), item->d_name, &entry.info, AT_SYMLINK_NOFOLLOW) == 0)
            entries.push_back(std::move(entry));
    }
}

// False whenever the folder cannot be opened. d_type is trusted when the file system fills it in,
// and DT_UNKNOWN falls back to fstatat; a link to a folder never counts, since it reports as a
// link.
bool HoldsAFolder(int at, const char* name) {
    Directory directory;
    if (OpenDirectory(at, name, directory) != kTkOk) return false;
    while (const dirent* item = readdir(directory.get())) {
        const std::string_view entry = item->d_name;
        if (entry == "." || entry == "..") continue;
        if (item->d_type == DT_DIR) return true;
        struct stat info {};
        if (item->d_type == DT_UNKNOWN &&
            fstatat(dirfd(directory.get()), item->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISDIR(info.st_mode))
            return true;
    }
    return false;
}

// Folders get their name unchanged and no size. Regular files get kind, size and encrypted text.
// Links and special entries only get their entry kind, so row.kind keeps its default value and
// ShownName leaves their names alone.
FolderRow RowFor(const std::string& folder, const Entry& entry, const FileTypeUi& types,
                 const NumberFormat& numbers) {
    FolderRow row;
    row.path = JoinPath(folder, entry.name);
    // The device and inode come from lstat, so a link is identified as the link itself rather than
    // its target.
    row.identity = {entry.info.st_dev, entry.info.st_ino};
    row.modified = entry.info.st_mtim;
    row.dateText = DateText(entry.info.st_mtim.tv_sec);
    const std::u16string fileName = DisplayText(entry.name);
    if (S_ISDIR(entry.info.st_mode)) {
        row.entry = EntryKind::kFolder;
        row.name = fileName;
        row.typeText = StringText(str::kFolderType);
        row.iconName = kFolderIconName;
        return row;
    }
    if (S_ISREG(entry.info.st_mode)) {
        row.kind = KindOfPath(row.path);
        row.size = static_cast<uint64_t>(entry.info.st_size);
        row.sizeText = SizeText(row.size, numbers);
        row.encryptedText = EncryptedTextOf(row.kind);
    } else {
        row.entry = S_ISLNK(entry.info.st_mode) ? EntryKind::kSymbolicLink : EntryKind::kSpecial;
    }
    // A container takes the type and icon of the file it holds, by that file's whole name.
    row.name = ShownName(fileName, row.kind);
    const FileTypeInfo info = types.TypeOfFileName(row.name);
    row.typeText = TypeTextFrom(row.name, info);
    row.iconName = info.iconName;
    return row;
}

// Empty parts are dropped, so "/a//b/" gives {"a", "b"} and "" or "/" gives none. The views point
// into `path`, which must outlive them.
std::vector<std::string_view> Components(std::string_view path) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (start <= path.size()) {
        const size_t end = std::min(path.find('/', start), path.size());
        if (end > start) parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

}  // namespace

NumberFormat CurrentNumberFormat() {
    const lconv* conventions = localeconv();
    NumberFormat format;
    if (conventions != nullptr) {
        // localeconv may leave a field null; an empty separator then turns grouping off in
        // SizeText.
        format.groupSeparator = DisplayText(conventions->thousands_sep ? conventions->thousands_sep : "");
        format.grouping = conventions->grouping ? conventions->grouping : "";
    }
    return format;
}

std::u16string SizeText(uint64_t bytes, const NumberFormat& numbers) {
    // Rounds up: 0 bytes is 0 KB, 1 to 1024 bytes is 1 KB and 1025 bytes is 2 KB.
    const uint64_t kilobytes = bytes / 1024 + (bytes % 1024 != 0 ? 1 : 0);
    const std::string digits = std::to_string(kilobytes);
    // Groups from the right, as the grouping string sizes them.
    std::vector<size_t> groups;
    size_t remaining = digits.size();
    size_t index = 0;
    while (!numbers.groupSeparator.empty() && index < numbers.grouping.size()) {
        const char size = numbers.grouping[index];
        // A size of zero or less, or CHAR_MAX, ends grouping, as does a group that would take all
        // the remaining digits, so the leftmost group is never empty. The last size repeats
        // because index stops advancing.
        if (size <= 0 || size == CHAR_MAX || static_cast<size_t>(size) >= remaining) break;
        groups.push_back(static_cast<size_t>(size));
        remaining -= static_cast<size_t>(size);
        if (index + 1 < numbers.grouping.size()) ++index;
    }
    std::u16string text(digits.begin(), digits.begin() + static_cast<std::ptrdiff_t>(remaining));
    size_t at = remaining;
    // Groups were collected from the right, so they are appended in reverse. With grouping "\3\2"
    // and 1234567 KB the groups are {3, 2}, and the text is "12,34,567 KB" when the separator is a
    // comma.
    for (auto group = groups.rbegin(); group != groups.rend(); ++group) {
        text += numbers.groupSeparator;
        text.append(digits.begin() + static_cast<std::ptrdiff_t>(at),
                    digits.begin() + static_cast<std::ptrdiff_t>(at + *group));
        at += *group;
    }
    return text + kKilobyteSuffix;
}

std::u16string DateText(time_t when) {
    tm local{};
    // Empty when the time cannot be converted; strftime returns 0 on overflow, which also gives
    // empty text.
    if (localtime_r(&when, &local) == nullptr) return {};
    char buffer[64];
    const size_t length = strftime(buffer, sizeof buffer, "%b-%d-%Y", &local);
    return DisplayText(std::string_view(buffer, length));
}

std::u16string TypeText(std::u16string_view name, const FileTypeUi& types) {
    return TypeTextFrom(name, types.TypeOfFileName(name));
}

std::u16string ShownName(std::u16string_view fileName, FileKind kind) {
    // Only containers lose a final ".xml", compared case-insensitively; any other kind keeps its
    // full name.
    if (kind == FileKind::kContainer && EndsWithXml(fileName)) fileName.remove_suffix(4);
    return std::u16string(fileName);
}

TkStatus ListFolder(const std::string& folder, const FileTypeUi& types, const NumberFormat& numbers,
                    std::vector<FolderRow>& rows) {
    // Cleared first, so any failure leaves no rows. A relative `folder` resolves against the
    // working folder through AT_FDCWD.
    rows.clear();
    Directory directory;
    std::vector<Entry> entries;
    TkStatus status = OpenDirectory(AT_FDCWD, folder.c_str(), directory);
    if (status == kTkOk) status = EntriesOf(directory.get(), entries);
    if (status != kTkOk) return status;
    for (const Entry& entry : entries) rows.push_back(RowFor(folder, entry, types, numbers));
    std::ranges::stable_sort(
        rows, [](const FolderRow& a, const FolderRow& b) { return CompareNames(a.name, b.name) < 0; });
    return kTkOk;
}

TkStatus DescribeEntry(const std::string& path, const FileTypeUi& types, const NumberFormat& numbers,
                       FolderRow& row) {
    const size_t slash = path.find_last_of('/');
    // The path needs a slash and a non-empty last part, so "name" and "/a/" are refused; "/x" gets
    // "/" as its folder.
    if (slash == std::string::npos || slash + 1 == path.size()) return kTkBadArgument;
    Entry entry{path.substr(slash + 1), {}};
    if (lstat(path.c_str(), &entry.info) != 0) return TkStatusFromErrno(errno);
    row = RowFor(slash == 0 ? std::string("/") : path.substr(0, slash), entry, types, numbers);
    return kTkOk;
}

StringId ColumnTitle(Column column) {
    // Title string ids follow kColumnName in the same order as Column.
    return str::kColumnName + static_cast<StringId>(column);
}

bool ColumnRightAligned(Column column) {
    return column == Column::kSize;
}

std::array<int, kColumnCount> InitialColumnWidths(int clientWidth) {
    const int unit = std::max(clientWidth, 0) / 8;
    // Widths are in eighths of the client width (3+1+2+1+1): 800 gives {300, 100, 200, 100, 100}.
    // A negative width counts as 0, and the remainder of the division is left unused.
    return {3 * unit, unit, 2 * unit, unit, unit};
}

void SortOrder::Click(Column clicked) {
    // Clicking the current column flips the direction, while any other column starts ascending:
    // Name ascending clicked on Name turns descending, and then Size is ascending.
    ascending = clicked != column || !ascending;
    column = clicked;
}

int CompareNames(std::u16string_view a, std::u16string_view b) {
    size_t i = 0;
    size_t j = 0;
    while (i < a.size() && j < b.size()) {
        // "file2" sorts before "file10" because the runs "2" and "10" differ in length once
        // leading zeros are removed.
        if (IsDigit(a[i]) && IsDigit(b[j])) {
            // Digit runs by value: without leading zeros, the longer run is the larger number.
            const size_t startA = i;
            const size_t startB = j;
            while (i < a.size() && IsDigit(a[i])) ++i;
            while (j < b.size() && IsDigit(b[j])) ++j;
            std::u16string_view runA = a.substr(startA, i - startA);
            std::u16string_view runB = b.substr(startB, j - startB);
            // An all-zero run has no non-zero unit, so find_first_not_of gives npos and min
            // removes the whole run: "000" and "0" both become empty and compare equal.
            runA.remove_prefix(std::min(runA.find_first_not_of(u'0'), runA.size()));
            runB.remove_prefix(std::min(runB.find_first_not_of(u'0'), runB.size()));
            if (runA.size() != runB.size()) return Sign(runA.size(), runB.size());
            if (const int order = CompareOrdinal(runA, runB); order != 0) return order;
            continue;
        }
        const char16_t foldedA = FoldCase(a[i]);
        const char16_t foldedB = FoldCase(b[j]);
        if (foldedA != foldedB) return Sign(foldedA, foldedB);
        ++i;
        ++j;
    }
    // When one name runs out first (a prefix under folding), the shorter name sorts first.
    if (i < a.size() || j < b.size()) return i < a.size() ? 1 : -1;
    // Names equal under folding and value ("A" and "a", "007" and "7") still get a fixed order by
    // code units, so the comparison returns 0 only for identical names.
    return CompareOrdinal(a, b);
}

int CompareRows(const FolderRow& a, const FolderRow& b, Column column) {
    // Type and Encrypted compare text by code unit only, with folders mixed among files and no
    // name tie-break.
    if (column == Column::kType) return CompareOrdinal(a.typeText, b.typeText);
    if (column == Column::kEncrypted) return CompareOrdinal(a.encryptedText, b.encryptedText);
    // In the other columns folders come before files; ties fall back to name order.
    if (a.IsFolder() != b.IsFolder()) return a.IsFolder() ? -1 : 1;
    int order = 0;
    if (column == Column::kSize) {
        order = Sign(a.size, b.size);
    } else if (column == Column::kDateModified) {
        order = Sign(a.modified.tv_sec, b.modified.tv_sec);
        if (order == 0) order = Sign(a.modified.tv_nsec, b.modified.tv_nsec);
    }
    return order != 0 ? order : CompareNames(a.name, b.name);
}

void SortRows(std::vector<FolderRow>& rows, const SortOrder& order) {
    std::ranges::stable_sort(rows, [&](const FolderRow& a, const FolderRow& b) {
        // Descending swaps the arguments, which also puts folders last and reverses the name
        // tie-break.
        return order.ascending ? CompareRows(a, b, order.column) < 0 : CompareRows(b, a, order.column) < 0;
    });
}

TkStatus ListTreeFolders(const std::string& folder, std::vector<TreeFolder>& folders) {
    folders.clear();
    Directory directory;
    std::vector<Entry> entries;
    TkStatus status = OpenDirectory(AT_FDCWD, folder.c_str(), directory);
    if (status == kTkOk) status = EntriesOf(directory.get(), entries);
    if (status != kTkOk) return status;
    for (const Entry& entry : entries) {
        // Entries were described with lstat, so links to folders are never listed as tree folders.
        if (!S_ISDIR(entry.info.st_mode)) continue;
        // HoldsAFolder opens each child relative to the already-open descriptor rather than by a
        // joined path.
        folders.push_back({JoinPath(folder, entry.name), DisplayText(entry.name),
                           HoldsAFolder(dirfd(directory.get()), entry.name.c_str())});
    }
    std::ranges::stable_sort(
        folders, [](const TreeFolder& a, const TreeFolder& b) { return CompareNames(a.name, b.name) < 0; });
    return kTkOk;
}

std::u16string RootDisplayName(const std::string& driveRoot) {
    const std::vector<std::string_view> parts = Components(driveRoot);
    // "/media/usb" gives "usb", "/" gives "/" and "" gives "".
    return parts.empty() ? std::u16string(driveRoot.empty() ? u"" : u"/") : DisplayText(parts.back());
}

std::string NearestFolderStillThere(const std::string& driveRoot, const std::string& folder) {
    std::string nearest = folder;
    while (nearest.size() > driveRoot.size() && !IsFolder(nearest)) nearest = FolderOf(nearest);
    return nearest;
}

std::optional<std::vector<std::string>> StepsFromRoot(const std::string& driveRoot,
                                                      const std::string& folder) {
    // A root and a folder must both be absolute or both be relative.
    const bool rootAbsolute = !driveRoot.empty() && driveRoot.front() == '/';
    const bool folderAbsolute = !folder.empty() && folder.front() == '/';
    if (rootAbsolute != folderAbsolute) return std::nullopt;
    const std::vector<std::string_view> root = Components(driveRoot);
    const std::vector<std::string_view> path = Components(folder);
    // Compared part by part, so "/media/usb2" is not below "/media/usb". Root "/media/usb" with
    // folder "/media/usb/a/b" gives {"a", "b"}, and the root itself gives an empty list.
    if (path.size() < root.size() || !std::equal(root.begin(), root.end(), path.begin())) return std::nullopt;
    return std::vector<std::string>(path.begin() + static_cast<std::ptrdiff_t>(root.size()), path.end());
}

TkStatus NamesInFolder(const std::string& folder, std::vector<std::string>& names) {
    Directory directory;
    TkStatus status = OpenDirectory(AT_FDCWD, folder.c_str(), directory);
    if (status != kTkOk) return status;
    std::vector<Entry> entries;
    status = EntriesOf(directory.get(), entries);
    if (status != kTkOk) return status;
    // Cleared only after reading succeeds, so on failure `names` keeps its old contents. Names
    // accepted by IsTemporaryOutputName are left out, and the rest are sorted by byte value.
    names.clear();
    for (Entry& entry : entries) {
        if (!IsTemporaryOutputName(entry.name)) names.push_back(std::move(entry.name));
    }
    std::sort(names.begin(), names.end());
    return kTkOk;
}

}  // namespace app
