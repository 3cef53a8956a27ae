#include "app/view/folder_model.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "app/conversion/container_handle.h"
#include "app/conversion/file_operations.h"
#include "common/scripted_ui.h"
#include "common/temp_dir.h"
#include "policy/credential_state.h"
#include "policy/key_set_preparation.h"

namespace {

namespace fs = std::filesystem;
using app::Column;
using app::EntryKind;
using app::FolderRow;

// The desktop's answers by extension; remembers every name it was asked about.
class TableFileTypes : public FileTypeUi {
  public:
    FileTypeInfo TypeOfFileName(std::u16string_view fileName) const override {
        asked.emplace_back(fileName);
        const size_t dot = fileName.rfind(u'.');
        if (dot == std::u16string_view::npos) return {};
        const auto known = kTypes.find(std::u16string(fileName.substr(dot + 1)));
        return known == kTypes.end() ? FileTypeInfo{} : known->second;
    }
    mutable std::vector<std::u16string> asked;

  private:
    const std::map<std::u16string, FileTypeInfo> kTypes = {
        {u"doc", {u"Word document", "application-msword"}},
        {u"txt", {u"Plain text document", "text-plain"}},
    };
};

const app::NumberFormat kEnglish{u",", "\3"};

// Sets a file's modification time.
void SetModified(const std::string& path, time_t when) {
    const timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// A drive folder holding one of each kind of entry the list shows.
class FolderListing : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(state.keys.Load(), kTkOk);  // starts the toolkit the container engine uses too
        fs::create_directories(drive / "Sub" / "Inner");
        fs::create_directories(drive / "Empty");
        fs::create_directories(drive / ".config");
        Write("report.doc", "the report");
        MakeContainer(drive / "report.doc");
        Write("notes.txt", "native notes");
        MakeNative(drive / "notes.txt");
        Write("empty.dat", "");
        Write("one.dat", "x");
        Write("kb.dat", std::string(1025, 'k'));
        Write(".hidden", "dot file");
        Write("README", "no extension");
        Write("broken.bin", std::string("FFEx") + std::string(60, '\0'));  // the native mark, no header
        fs::create_symlink("report.doc.xml", drive / "link.txt");
        fs::create_directory_symlink("Sub", drive / "SubLink");
        ASSERT_EQ(mkfifo((drive / "pipe").c_str(), 0600), 0);
    }

    void Write(const std::string& name, const std::string& content) {
        std::ofstream(drive / name, std::ios::binary) << content;
    }

    // A container made by the engine, named with ".xml" appended; the plain file is removed.
    static void MakeContainer(const fs::path& plain) {
        app::ContainerHandle container;
        ASSERT_EQ(CreateContainer(*container, plain), kTkOk);
        ASSERT_EQ(AddPasswordSlot(*container, u"Correct horse 1"), kTkOk);
        ASSERT_EQ(EncryptPayload(*container, OutputTarget(plain.string() + ".xml"), nullptr), kTkOk);
        fs::remove(plain);
    }

    // Converts the file in place into the native format under a key set for a default password.
    void MakeNative(const fs::path& plain) {
        ScriptedUi ui;
        state.credentials.SetDefaultPassword(u"Correct horse 1");
        state.credentials.SetKeyPreparationNeeded(true);
        ASSERT_EQ(PrepareKeySet(state, ui, u"", PreparationMode::kEncryptFile), kTkOk);
        ASSERT_TRUE(app::EncryptToNative(plain, OutputTarget(), [&] { return state.keys.Holder(); }).ok());
    }

    std::vector<FolderRow> List() {
        std::vector<FolderRow> rows;
        EXPECT_EQ(app::ListFolder(drive.string(), types, kEnglish, rows), kTkOk);
        return rows;
    }

    // The size cell of a file under a thousand kilobytes, from its size on disk.
    std::u16string KilobytesOf(const std::string& name) const {
        const uintmax_t bytes = fs::file_size(drive / name);
        EXPECT_LT(bytes, 1000u * 1024u);
        const std::string digits = std::to_string((bytes + 1023) / 1024);
        return std::u16string(digits.begin(), digits.end()) + u" KB";
    }

    static std::vector<std::u16string> Names(const std::vector<FolderRow>& rows) {
        std::vector<std::u16string> names;
        for (const FolderRow& row : rows) names.push_back(row.name);
        return names;
    }

    TempDir temp;
    fs::path drive = temp.path() / "drive";
    TableFileTypes types;
    CredentialState state;
};

TEST_F(FolderListing, EveryEntryShowsTheCellsOfItsKind) {
    struct Expected {
        std::u16string name;
        EntryKind entry;
        FileKind kind;
        std::u16string size, type, encrypted;
        std::string icon;
    };
    const std::map<std::string, Expected> expected = {
        // A container shows the name, type and icon of the file it holds.
        {"report.doc.xml",
         {u"report.doc", EntryKind::kFile, FileKind::kContainer, KilobytesOf("report.doc.xml"),
          u"Word document", u"TAV RS", "application-msword"}},
        {"notes.txt",
         {u"notes.txt", EntryKind::kFile, FileKind::kNative, KilobytesOf("notes.txt"), u"Plain text document",
          u"Yes", "text-plain"}},
        {"empty.dat", {u"empty.dat", EntryKind::kFile, FileKind::kPlain, u"0 KB", u"DAT File", u"No", ""}},
        {"one.dat", {u"one.dat", EntryKind::kFile, FileKind::kPlain, u"1 KB", u"DAT File", u"No", ""}},
        {"kb.dat", {u"kb.dat", EntryKind::kFile, FileKind::kPlain, u"2 KB", u"DAT File", u"No", ""}},
        {".hidden", {u".hidden", EntryKind::kFile, FileKind::kPlain, u"1 KB", u"File", u"No", ""}},
        {"README", {u"README", EntryKind::kFile, FileKind::kPlain, u"1 KB", u"File", u"No", ""}},
        // A damaged native file is no encrypted file to the list.
        {"broken.bin",
         {u"broken.bin", EntryKind::kFile, FileKind::kDamagedNative, u"1 KB", u"BIN File", u"No", ""}},
        {"Sub", {u"Sub", EntryKind::kFolder, FileKind::kPlain, u"", u"File Folder", u"", "folder"}},
        {"Empty", {u"Empty", EntryKind::kFolder, FileKind::kPlain, u"", u"File Folder", u"", "folder"}},
        {".config", {u".config", EntryKind::kFolder, FileKind::kPlain, u"", u"File Folder", u"", "folder"}},
        // Links are listed, never followed: the one to the container is no container, the one to a folder
        // no folder.
        {"link.txt",
         {u"link.txt", EntryKind::kSymbolicLink, FileKind::kPlain, u"", u"Plain text document", u"",
          "text-plain"}},
        {"SubLink", {u"SubLink", EntryKind::kSymbolicLink, FileKind::kPlain, u"", u"File", u"", ""}},
        {"pipe", {u"pipe", EntryKind::kSpecial, FileKind::kPlain, u"", u"File", u"", ""}},
    };
    const std::vector<FolderRow> rows = List();
    ASSERT_EQ(rows.size(), expected.size());
    for (const FolderRow& row : rows) {
        const std::string file = fs::path(row.path).filename().string();
        SCOPED_TRACE(file);
        EXPECT_EQ(row.path, (drive / file).string());
        const auto found = expected.find(file);
        ASSERT_NE(found, expected.end());
        const Expected& want = found->second;
        EXPECT_EQ(row.name, want.name);
        EXPECT_EQ(row.entry, want.entry);
        EXPECT_EQ(row.kind, want.kind);
        EXPECT_EQ(row.sizeText, want.size);
        EXPECT_EQ(row.typeText, want.type);
        EXPECT_EQ(row.encryptedText, want.encrypted);
        EXPECT_EQ(row.iconName, want.icon);
        EXPECT_EQ(row.IsEncrypted(), want.kind == FileKind::kNative || want.kind == FileKind::kContainer);
        EXPECT_FALSE(row.dateText.empty());
    }
    // The container's type is asked by the whole name of the file it holds.
    EXPECT_NE(std::ranges::find(types.asked, u"report.doc"), types.asked.end());
    EXPECT_EQ(std::ranges::find(types.asked, u"report.doc.xml"), types.asked.end());
}

TEST_F(FolderListing, SizesRoundUpToWholeKilobytesOnSixtyFourBits) {
    const std::pair<uint64_t, std::u16string> cases[] = {
        {0, u"0 KB"},
        {1, u"1 KB"},
        {1024, u"1 KB"},
        {1025, u"2 KB"},
        {1024 * 1024 + 1, u"1,025 KB"},
        {5ULL << 40, u"5,368,709,120 KB"},  // past 32 bits of kilobytes
        {UINT64_MAX, u"18,014,398,509,481,984 KB"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(app::SizeText(bytes, kEnglish), text) << bytes;

    // Group sizes as the locale gives them: the last repeats, CHAR_MAX ends the grouping.
    EXPECT_EQ(app::SizeText(1234567ULL * 1024, {u",", "\3\2"}), u"12,34,567 KB");
    EXPECT_EQ(app::SizeText(1234567ULL * 1024, {u".", std::string{3, CHAR_MAX}}), u"1234.567 KB");
    EXPECT_EQ(app::SizeText(1234567ULL * 1024, {u"\u202F", "\3"}), u"1\u202F234\u202F567 KB");
    EXPECT_EQ(app::SizeText(1234567ULL * 1024, {u"", "\3"}), u"1234567 KB");
    // The C locale groups nothing.
    EXPECT_EQ(app::SizeText(1234567ULL * 1024, app::CurrentNumberFormat()), u"1234567 KB");
}

TEST_F(FolderListing, DatesAreLocalTime) {
    // 00:30 on 5 March 2021 fourteen hours east of Greenwich is still 4 March there.
    const char* saved = getenv("TZ");
    const std::string before = saved ? saved : "";
    setenv("TZ", "XYZ-14", 1);
    tzset();
    tm local{};
    local.tm_year = 2021 - 1900;
    local.tm_mon = 2;
    local.tm_mday = 5;
    local.tm_min = 30;
    local.tm_isdst = -1;
    const time_t when = mktime(&local);
    SetModified((drive / "one.dat").string(), when);
    const std::vector<FolderRow> rows = List();
    const auto one = std::ranges::find(rows, u"one.dat", &FolderRow::name);
    ASSERT_NE(one, rows.end());
    EXPECT_EQ(one->dateText, u"Mar-05-2021");
    saved ? setenv("TZ", before.c_str(), 1) : unsetenv("TZ");
    tzset();
}

TEST_F(FolderListing, TypesAndNamesWithoutTheDesktopsHelp) {
    const std::pair<std::u16string, std::u16string> cases[] = {
        {u"archive.tar.gz", u"GZ File"}, {u"Photo.JpEg", u"JPEG File"},     {u"Makefile", u"File"},
        {u".profile", u"File"},  // a hidden file's leading dot starts no extension
        {u"trailing.", u"File"},         {u"report.doc", u"Word document"},
    };
    for (const auto& [name, type] : cases)
        EXPECT_EQ(app::TypeText(name, types), type) << fs::path(name).string();

    EXPECT_EQ(app::ShownName(u"Report.Doc.XML", FileKind::kContainer), u"Report.Doc");
    EXPECT_EQ(app::ShownName(u".xml", FileKind::kContainer), u".xml");  // nothing would be left
    EXPECT_EQ(app::ShownName(u"report.doc", FileKind::kContainer), u"report.doc");
    EXPECT_EQ(app::ShownName(u"data.xml", FileKind::kPlain), u"data.xml");
    EXPECT_EQ(app::ShownName(u"data.xml", FileKind::kDamagedContainer), u"data.xml");
}

TEST_F(FolderListing, HeaderClicksSortAsTheListDoes) {
    std::vector<FolderRow> rows = List();
    app::SortOrder order;
    EXPECT_EQ(order.column, Column::kName);
    EXPECT_TRUE(order.ascending);
    app::SortRows(rows, order);
    EXPECT_EQ(Names(rows),
              (std::vector<std::u16string>{u".config", u"Empty", u"Sub", u".hidden", u"broken.bin",
                                           u"empty.dat", u"kb.dat", u"link.txt", u"notes.txt", u"one.dat",
                                           u"pipe", u"README", u"report.doc", u"SubLink"}));

    // The first click on Size sorts ascending: folders first, then by size, ties by name.
    order.Click(Column::kSize);
    EXPECT_TRUE(order.ascending);
    app::SortRows(rows, order);
    const std::vector<std::u16string> bySize = Names(rows);
    ASSERT_EQ(bySize.size(), 14u);
    EXPECT_EQ(std::vector(bySize.begin(), bySize.begin() + 3),
              (std::vector<std::u16string>{u".config", u"Empty", u"Sub"}));
    const auto at = [&](std::u16string_view name) {
        return std::ranges::find(bySize, name) - bySize.begin();
    };
    EXPECT_LT(at(u"empty.dat"), at(u"one.dat"));
    EXPECT_LT(at(u"one.dat"), at(u"kb.dat"));
    EXPECT_LT(at(u"kb.dat"), at(u"notes.txt"));  // a native file's size is whole 512-byte sectors and more

    // The second click reverses it; folders come last.
    order.Click(Column::kSize);
    EXPECT_FALSE(order.ascending);
    app::SortRows(rows, order);
    EXPECT_EQ(Names(rows), std::vector(bySize.rbegin(), bySize.rend()));

    // Another column starts ascending again.
    order.Click(Column::kName);
    EXPECT_EQ(order.column, Column::kName);
    EXPECT_TRUE(order.ascending);
    // The same column clicked first flips the initial direction.
    app::SortOrder fresh;
    fresh.Click(Column::kName);
    EXPECT_FALSE(fresh.ascending);

    // Encrypted compares the cells' texts: empty cells, "No", "TAV RS", "Yes"; folders are not put first.
    app::SortRows(rows, {Column::kEncrypted, true});
    std::vector<std::u16string> cells;
    for (const FolderRow& row : rows) {
        if (cells.empty() || cells.back() != row.encryptedText) cells.push_back(row.encryptedText);
    }
    EXPECT_EQ(cells, (std::vector<std::u16string>{u"", u"No", u"TAV RS", u"Yes"}));
    app::SortRows(rows, {Column::kType, false});
    EXPECT_EQ(rows.front().typeText, u"Word document");
    EXPECT_EQ(rows.back().typeText, u"BIN File");
}

TEST_F(FolderListing, DatesSortOldestFirstAfterTheFolders) {
    SetModified((drive / "kb.dat").string(), 1000000000);
    SetModified((drive / "one.dat").string(), 1000000001);
    SetModified((drive / "Empty").string(), 2000000000);
    std::vector<FolderRow> rows = List();
    app::SortRows(rows, {Column::kDateModified, true});
    const std::vector<std::u16string> names = Names(rows);
    const auto at = [&](std::u16string_view name) { return std::ranges::find(names, name) - names.begin(); };
    EXPECT_LT(at(u"Empty"), at(u"kb.dat"));
    EXPECT_EQ(at(u"kb.dat"), 3);
    EXPECT_EQ(at(u"one.dat"), 4);
}

TEST(FolderNames, CompareCaseInsensitivelyWithNumbersByValue) {
    const std::tuple<std::u16string, std::u16string, int> cases[] = {
        {u"file2", u"file10", -1}, {u"File10", u"file9", 1}, {u"apple", u"Banana", -1},
        {u"x007", u"x7", -1},  // equal values: the exact text decides, and never as a tie
        {u"a", u"a", 0},           {u"ab", u"a", 1},
    };
    for (const auto& [a, b, order] : cases) {
        EXPECT_EQ(app::CompareNames(a, b), order);
        EXPECT_EQ(app::CompareNames(b, a), -order);
    }
}

TEST_F(FolderListing, TheTreeShowsFoldersOnlyWithTheirExpandButtons) {
    std::vector<app::TreeFolder> folders;
    ASSERT_EQ(app::ListTreeFolders(drive.string(), folders), kTkOk);
    ASSERT_EQ(folders.size(), 3u);  // the link to a folder is not one
    EXPECT_EQ(folders[0].name, u".config");
    EXPECT_EQ(folders[1].name, u"Empty");
    EXPECT_EQ(folders[2].name, u"Sub");
    EXPECT_EQ(folders[2].path, (drive / "Sub").string());
    EXPECT_FALSE(folders[0].hasSubfolders);
    EXPECT_FALSE(folders[1].hasSubfolders);
    EXPECT_TRUE(folders[2].hasSubfolders);

    // A folder holding only a link to a folder has nothing to expand.
    fs::create_directory_symlink(drive / "Sub", drive / "Empty" / "away");
    ASSERT_EQ(app::ListTreeFolders(drive.string(), folders), kTkOk);
    EXPECT_FALSE(folders[1].hasSubfolders);

    EXPECT_EQ(app::RootDisplayName("/media/alice/STICK/"), u"STICK");
    EXPECT_EQ(app::RootDisplayName("/"), u"/");
    EXPECT_EQ(app::StepsFromRoot("/media/alice/STICK", "/media/alice/STICK//a/b/"),
              (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(app::StepsFromRoot("/media/alice/STICK/", "/media/alice/STICK"), std::vector<std::string>{});
    EXPECT_EQ(app::StepsFromRoot("/media/alice/STICK", "/media/alice/STICKY/a"), std::nullopt);
    EXPECT_EQ(app::StepsFromRoot("/", "/etc"), (std::vector<std::string>{"etc"}));
}

TEST(FolderModel, AFolderThatWentGivesWayToTheNearestOneStillThere) {
    TempDir temp;
    const std::string root = temp / "drive";
    fs::create_directories(root + "/a/b/c");
    fs::create_directories(root + "/elsewhere");
    std::ofstream(root + "/a/file") << "a file";
    fs::create_directory_symlink(root + "/elsewhere", root + "/a/link");
    const struct {
        std::string folder;
        std::string shown;
    } cases[] = {
        {root + "/a/b/c", root + "/a/b/c"},    // still there
        {root + "/a/b/gone", root + "/a/b"},   //
        {root + "/a/gone/gone", root + "/a"},  // several levels gone
        {root + "/a/file", root + "/a"},       // a file where the folder was
        {root + "/a/link", root + "/a"},       // a link where the folder was
        {root + "/gone", root},                //
        {root, root},                          //
    };
    for (const auto& c : cases) EXPECT_EQ(app::NearestFolderStillThere(root, c.folder), c.shown) << c.folder;
    fs::remove_all(root);
    EXPECT_EQ(app::NearestFolderStillThere(root, root + "/a/b"), root) << "never above the drive's root";
}

TEST_F(FolderListing, AFolderThatCannotBeReadListsNothing) {
    std::vector<FolderRow> rows = List();
    EXPECT_EQ(app::ListFolder((drive / "gone").string(), types, kEnglish, rows), kTkNoSuchFile);
    EXPECT_TRUE(rows.empty());
    // The shown folder is never reached through a link.
    EXPECT_NE(app::ListFolder((drive / "SubLink").string(), types, kEnglish, rows), kTkOk);
    std::vector<app::TreeFolder> folders;
    EXPECT_NE(app::ListTreeFolders((drive / "SubLink").string(), folders), kTkOk);
    EXPECT_TRUE(folders.empty());
}

TEST(FolderColumns, TitlesAlignmentAndWidths) {
    const std::u16string_view titles[] = {u"Name", u"Size", u"Type", u"Date Modified", u"Encrypted"};
    for (int column = 0; column < app::kColumnCount; ++column) {
        EXPECT_EQ(StringText(app::ColumnTitle(static_cast<Column>(column))), titles[column]);
        EXPECT_EQ(app::ColumnRightAligned(static_cast<Column>(column)), column == 1);
    }
    EXPECT_EQ(app::InitialColumnWidths(807), (std::array<int, 5>{300, 100, 200, 100, 100}));
}

}  // namespace
