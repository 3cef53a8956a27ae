/*
 * Tests of the menu model. They check which context menu a list selection or a tree folder gets,
 * and which of its items are enabled given the launch flags and the clipboard. They check the
 * Options drop-down for each protection method, and the steps decided for Enter, Delete, Open and
 * a double-click. They also check how a listed row becomes a selected item, with the program's own
 * file recognized through any hard link to it. Each decision is compared step by step through
 * ExpectSteps, and each menu through the flattened texts or enabled flags of its items.
 */
#include "app/view/menu_model.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/temp_dir.h"
#include "host/launch_location.h"
#include "policy/policy.h"

namespace {

namespace fs = std::filesystem;
using app::Action;
using app::Command;
using app::ItemClass;
using app::MenuId;
using app::SelectedItem;

// The second field set to true marks the item as the program's own file, which the Delete
// decisions refuse with message 316 even where a plain file would be deleted.
constexpr SelectedItem kPlain{ItemClass::kPlainFile};
constexpr SelectedItem kEncrypted{ItemClass::kEncryptedFile};
constexpr SelectedItem kFolder{ItemClass::kFolder};
constexpr SelectedItem kProgram{ItemClass::kPlainFile, true};

// Flattens the items' enabled flags in menu order, so a whole menu compares against a short
// literal such as {1, 1, 1, 0}.
std::vector<bool> Enabled(const app::Menu& menu) {
    std::vector<bool> enabled;
    for (const app::MenuItem& item : menu.items) enabled.push_back(item.enabled);
    return enabled;
}

// The result holds views rather than copies, so it is compared while the menu it was read from
// still exists, which is within the same full expression when the menu is a temporary.
std::vector<std::u16string_view> Texts(const std::vector<app::MenuItem>& items) {
    std::vector<std::u16string_view> texts;
    for (const app::MenuItem& item : items) texts.push_back(item.text);
    return texts;
}

// Several-item cases enable Decrypt by content: two plain files give {1, 0, 1}, while a folder
// with a plain file on a CD/DVD keeps Decrypt at {0, 1, 0}. Encrypt and Delete grey out there, as
// they do for every optical case in the table.
TEST(ListMenus, EachSelectionGetsItsMenuWithTheItemsItCanUse) {
    struct Case {
        const char* what;
        std::vector<SelectedItem> selection;
        bool optical;
        bool clipboard;
        MenuId menu;
        std::vector<bool> enabled;
    };
    const Case cases[] = {
        // Add Files, Add Folders, Refresh, Paste
        {"nothing, empty clipboard", {}, false, false, MenuId::kListNothingSelected, {1, 1, 1, 0}},
        {"nothing, files to paste", {}, false, true, MenuId::kListNothingSelected, {1, 1, 1, 1}},
        {"nothing on a CD/DVD", {}, true, true, MenuId::kListNothingSelected, {0, 0, 1, 0}},
        // Open, Encrypt, Decrypt to location, Delete
        {"one plain file", {kPlain}, false, false, MenuId::kListUnencryptedItem, {1, 1, 0, 1}},
        {"one plain file on a CD/DVD", {kPlain}, true, false, MenuId::kListUnencryptedItem, {1, 0, 0, 0}},
        {"one folder", {kFolder}, false, false, MenuId::kListUnencryptedItem, {1, 1, 1, 1}},
        {"one folder on a CD/DVD", {kFolder}, true, false, MenuId::kListUnencryptedItem, {1, 0, 1, 0}},
        // Open, Decrypt to location, Delete
        {"one encrypted file", {kEncrypted}, false, false, MenuId::kListEncryptedItem, {1, 1, 1}},
        {"one encrypted file on a CD/DVD", {kEncrypted}, true, false, MenuId::kListEncryptedItem, {1, 1, 0}},
        // Encrypt, Decrypt to location, Delete
        {"plain and encrypted", {kPlain, kEncrypted}, false, false, MenuId::kListSeveralItems, {1, 1, 1}},
        {"two plain files", {kPlain, kPlain}, false, false, MenuId::kListSeveralItems, {1, 0, 1}},
        {"two encrypted files", {kEncrypted, kEncrypted}, false, false, MenuId::kListSeveralItems, {0, 1, 1}},
        {"a folder and an encrypted file",
         {kFolder, kEncrypted},
         false,
         false,
         MenuId::kListSeveralItems,
         {1, 1, 1}},
        {"plain and encrypted on a CD/DVD",
         {kPlain, kEncrypted},
         true,
         false,
         MenuId::kListSeveralItems,
         {0, 1, 0}},
        {"two plain files on a CD/DVD", {kPlain, kPlain}, true, false, MenuId::kListSeveralItems, {0, 0, 0}},
        {"a folder and a plain file on a CD/DVD",
         {kFolder, kPlain},
         true,
         false,
         MenuId::kListSeveralItems,
         {0, 1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Optical cases set the removable bit as well, so only the optical bit decides the
        // greying.
        const app::MenuContext context{c.optical ? kLaunchOptical | kLaunchRemovable : kLaunchRemovable,
                                       c.clipboard};
        // Every case here expects a menu, so an empty optional fails the case at once instead of
        // dereferencing nothing.
        const std::optional<app::Menu> menu = app::ListContextMenu(c.selection, context);
        ASSERT_TRUE(menu.has_value());
        EXPECT_EQ(menu->id, c.menu);
        EXPECT_EQ(Enabled(*menu), c.enabled);
    }
}

// Texts keep their '&' access-key marks and are compared exactly, and the commands are checked in
// the same order as the texts.
TEST(ListMenus, ItemsCarryTheirTextsAndCommands) {
    const app::MenuContext context{kLaunchRemovable, true};
    const SelectedItem several[] = {kPlain, kEncrypted};
    const struct {
        std::vector<SelectedItem> selection;
        std::vector<std::u16string_view> texts;
        std::vector<Command> commands;
    } menus[] = {
        {{},
         {u"Add Files", u"Add Folders", u"Refresh", u"Paste"},
         {Command::kAddFiles, Command::kAddFolders, Command::kRefresh, Command::kPaste}},
        {{kEncrypted},
         {u"&Open", u"&Decrypt to location...", u"&Delete"},
         {Command::kOpenEncrypted, Command::kDecryptToLocation, Command::kDelete}},
        {{kPlain},
         {u"&Open", u"&Encrypt", u"&Decrypt to location...", u"&Delete"},
         {Command::kOpen, Command::kEncrypt, Command::kDecryptToLocation, Command::kDelete}},
        {{several, several + 2},
         {u"&Encrypt", u"&Decrypt to location...", u"&Delete"},
         {Command::kEncrypt, Command::kDecryptToLocation, Command::kDelete}},
    };
    for (const auto& expected : menus) {
        const std::optional<app::Menu> menu = app::ListContextMenu(expected.selection, context);
        ASSERT_TRUE(menu.has_value());
        EXPECT_EQ(Texts(menu->items), expected.texts);
        std::vector<Command> commands;
        for (const app::MenuItem& item : menu->items) {
            commands.push_back(item.command);
            // Only items whose text comes from the string table carry a nonzero id, so an item
            // with id zero has no table entry to compare against.
            if (item.textId != 0) {
                EXPECT_EQ(StringText(item.textId), item.text);
            }
        }
        EXPECT_EQ(commands, expected.commands);
    }
    // The several-items menu's Decrypt is string 372, the single item's 307.
    EXPECT_EQ(app::ListContextMenu(several, context)->items[1].textId, 372u);
    EXPECT_EQ(app::ListContextMenu(std::vector{kEncrypted}, context)->items[1].textId, 307u);
    // Open of an encrypted item and of an unencrypted one are different commands.
    EXPECT_EQ(app::ListContextMenu(std::vector{kEncrypted}, context)->items[0].commandId, 32773u);
    EXPECT_EQ(app::ListContextMenu(std::vector{kFolder}, context)->items[0].commandId, 32782u);
}

// The second argument says whether the folder is the drive's root. On a CD/DVD, Open and Decrypt
// stay enabled while Encrypt Folder and Delete grey out, whatever the clipboard holds.
TEST(TreeMenu, EncryptFolderAndDeleteAreGreyedOnACdDvd) {
    const app::Menu normal = app::TreeContextMenu({kLaunchRemovable, false}, false);
    EXPECT_EQ(normal.id, MenuId::kTreeFolder);
    EXPECT_EQ(Texts(normal.items),
              (std::vector<std::u16string_view>{u"&Open", u"&Encrypt Folder", u"&Decrypt to location...",
                                                u"&Delete"}));
    EXPECT_EQ(Enabled(normal), (std::vector<bool>{1, 1, 1, 1}));
    EXPECT_EQ(Enabled(app::TreeContextMenu({kLaunchOptical, true}, false)), (std::vector<bool>{1, 0, 1, 0}));
}

// At the root Delete is left out of the menu, not greyed, so the menu has three items instead of
// four.
TEST(TreeMenu, TheDrivesRootOffersNoDelete) {
    EXPECT_EQ(Texts(app::TreeContextMenu({kLaunchRemovable, false}, true).items),
              (std::vector<std::u16string_view>{u"&Open", u"&Encrypt Folder", u"&Decrypt to location..."}));
}

// On a CD/DVD the whole Options drop-down is disabled, while its items keep the states the method
// gives them. In the last case Options is off but both items stay on.
TEST(MenuBar, OptionsFollowTheProtectionMethodAndTheDrive) {
    struct Case {
        int32_t method;
        bool optical;
        bool options, password, certificate;
    };
    const Case cases[] = {
        {kProtectPasswordOnly, false, true, true, false},
        {kProtectCertificateOnly, false, true, false, true},
        {kProtectPasswordOrCertificate, false, true, true, true},
        {kProtectPasswordOrCertificate, true, false, true, true},
    };
    for (const Case& c : cases) {
        // Adding 10 for the optical case lets the two rows with the same method show different
        // trace labels.
        SCOPED_TRACE(c.method + (c.optical ? 10 : 0));
        const std::vector<app::DropDown> bar = app::MenuBar(c.optical ? kLaunchOptical : 0, c.method);
        ASSERT_EQ(bar.size(), 3u);
        const app::DropDown& options = bar[1];
        EXPECT_EQ(options.caption, u"Options");
        EXPECT_EQ(options.enabled, c.options);
        ASSERT_EQ(options.items.size(), 2u);
        EXPECT_EQ(options.items[0].command, Command::kSetDefaultPassword);
        EXPECT_EQ(options.items[0].enabled, c.password);
        EXPECT_EQ(options.items[1].command, Command::kSetDefaultCertificate);
        EXPECT_EQ(options.items[1].enabled, c.certificate);
    }
    // Flags of 0 mean neither optical nor removable, which leaves Options enabled for this method.
    const std::vector<app::DropDown> bar = app::MenuBar(0, kProtectPasswordOrCertificate);
    EXPECT_EQ(bar[0].caption, u"&File");
    EXPECT_EQ(Texts(bar[0].items), (std::vector<std::u16string_view>{u"E&xit Alt+X"}));
    EXPECT_EQ(Texts(bar[1].items),
              (std::vector<std::u16string_view>{u"Set default password", u"Set default certificate"}));
    EXPECT_EQ(bar[2].caption, u"&Help");
    // The shortcut padding is part of each text, so the spaces must match exactly.
    EXPECT_EQ(Texts(bar[2].items),
              (std::vector<std::u16string_view>{u"Carryvault Help                  Ctrl+H",
                                                u"&About the Carryvault...            Ctrl+G"}));
}

// A step written out: the action, the item, the message, tracking and the container naming of tracking.
struct Expected {
    Action action;
    // The defaults let a step list only its leading fields: {Action::kDelete} means item 0, no
    // message, no tracking and no container naming.
    size_t item = 0;
    StringId message = 0;
    bool track = false;
    bool containerNaming = false;
};

// The sizes are asserted first, so a decision with fewer steps stops the test before the loop
// indexes past its end.
void ExpectSteps(const app::Decision& decision, const std::vector<Expected>& expected) {
    ASSERT_EQ(decision.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        // Names the failing step by its index within the decision.
        SCOPED_TRACE(i);
        EXPECT_EQ(decision[i].action, expected[i].action);
        EXPECT_EQ(decision[i].item, expected[i].item);
        EXPECT_EQ(decision[i].message, expected[i].message);
        EXPECT_EQ(decision[i].track, expected[i].track);
        EXPECT_EQ(decision[i].containerNaming, expected[i].containerNaming);
    }
}

TEST(MenuDecisions, EnterOpensWithoutTracking) {
    // An empty selection yields no steps at all, not even a message.
    ExpectSteps(app::EnterKeyDecision({}), {});
    // A single-item step leaves item at its default 0, the index of that item in the selection.
    ExpectSteps(app::EnterKeyDecision(std::vector{kPlain}), {{Action::kOpenWithDesktop}});
    ExpectSteps(app::EnterKeyDecision(std::vector{kEncrypted}), {{Action::kOpenInPlace}});
    ExpectSteps(app::EnterKeyDecision(std::vector{kFolder}), {{Action::kShowFolder}});
    // Several: each in turn, a folder handed to the desktop too, then the list filled again.
    ExpectSteps(app::EnterKeyDecision(std::vector{kFolder, kPlain, kEncrypted}),
                {{Action::kOpenWithDesktop, 0},
                 {Action::kOpenWithDesktop, 1},
                 {Action::kOpenInPlace, 2},
                 {Action::kFillAgain}});
}

// The program check comes before the CD/DVD check: the program on optical media still gets 316,
// not 326. A multi-item selection yields one Delete step for the whole selection, not one per
// item.
TEST(MenuDecisions, DeleteRefusesTheProgramAndACdDvd) {
    ExpectSteps(app::DeleteKeyDecision({}, 0), {});
    ExpectSteps(app::DeleteKeyDecision(std::vector{kPlain}, 0), {{Action::kDelete}});
    ExpectSteps(app::DeleteKeyDecision(std::vector{kPlain, kFolder}, 0), {{Action::kDelete}});
    ExpectSteps(app::DeleteKeyDecision(std::vector{kProgram}, 0), {{Action::kMessage, 0, 316}});
    ExpectSteps(app::DeleteKeyDecision(std::vector{kProgram}, kLaunchOptical), {{Action::kMessage, 0, 316}});
    ExpectSteps(app::DeleteKeyDecision(std::vector{kPlain}, kLaunchOptical), {{Action::kMessage, 0, 326}});
    ExpectSteps(app::DeleteKeyDecision(std::vector{kPlain, kEncrypted}, kLaunchOptical),
                {{Action::kMessage, 0, 326}});
    // The CD/DVD check wins here too: with the optical flag, both values of the second argument
    // give message 326.
    ExpectSteps(app::TreeDeleteKeyDecision(0, true), {{Action::kDeleteFolder}});
    ExpectSteps(app::TreeDeleteKeyDecision(0, false), {{Action::kMessage, 0, str::kInternalError}});
    ExpectSteps(app::TreeDeleteKeyDecision(kLaunchOptical, true), {{Action::kMessage, 0, 326}});
    ExpectSteps(app::TreeDeleteKeyDecision(kLaunchOptical, false), {{Action::kMessage, 0, 326}});
}

TEST(MenuDecisions, OpenAndDoubleClickTrackPlainFilesOffACdDvd) {
    // Open of an encrypted item (one only).
    ExpectSteps(app::OpenEncryptedDecision(std::vector{kEncrypted}), {{Action::kOpenInPlace}});
    // Open of an encrypted item accepts one item only, and two give message box 351 instead of
    // opening either.
    ExpectSteps(app::OpenEncryptedDecision(std::vector{kEncrypted, kEncrypted}),
                {{Action::kMessageBox, 0, 351}});
    // Open of an unencrypted item: tracked with native re-encryption.
    ExpectSteps(app::OpenDecision(std::vector{kFolder}, 0), {{Action::kShowFolder}});
    // The fourth field turns tracking on and the fifth leaves container naming off, so a plain
    // Open tracks with native naming.
    ExpectSteps(app::OpenDecision(std::vector{kPlain}, 0), {{Action::kOpenWithDesktop, 0, 0, true, false}});
    ExpectSteps(app::OpenDecision(std::vector{kPlain}, kLaunchOptical), {{Action::kOpenWithDesktop}});
    // A double-click tracks with the policy's naming.
    ExpectSteps(app::DoubleClickDecision(kPlain, true, 0, kNamingContainer),
                {{Action::kOpenWithDesktop, 0, 0, true, true}});
    ExpectSteps(app::DoubleClickDecision(kPlain, true, 0, 0),
                {{Action::kOpenWithDesktop, 0, 0, true, false}});
    ExpectSteps(app::DoubleClickDecision(kPlain, true, kLaunchOptical, kNamingContainer),
                {{Action::kOpenWithDesktop}});
    ExpectSteps(app::DoubleClickDecision(kEncrypted, true, 0, 0), {{Action::kOpenInPlace}});
    ExpectSteps(app::DoubleClickDecision(kFolder, true, 0, 0), {{Action::kShowFolder}});
    ExpectSteps(app::DoubleClickDecision(kPlain, false, 0, 0),
                {{Action::kMessageBox, 0, 370}, {Action::kRefresh}});
    // A link or a special file is said to be what it is, whichever way it is opened.
    const SelectedItem link{ItemClass::kPlainFile, false, app::EntryKind::kSymbolicLink};
    const SelectedItem fifo{ItemClass::kPlainFile, false, app::EntryKind::kSpecial};
    // The link and special-file messages come before any opening, even with the second argument
    // true, which would otherwise open a plain file.
    ExpectSteps(app::DoubleClickDecision(link, true, 0, 0), {{Action::kMessage, 0, str::kIsSymbolicLink}});
    ExpectSteps(app::DoubleClickDecision(fifo, true, 0, 0), {{Action::kMessage, 0, str::kIsSpecialFile}});
    ExpectSteps(app::OpenDecision(std::vector{link}, 0), {{Action::kMessage, 0, str::kIsSymbolicLink}});
    // Within several items, the special file gets its message at its own index 1 while the others
    // still open, and the list is still filled again at the end.
    ExpectSteps(
        app::EnterKeyDecision(std::vector{kPlain, fifo}),
        {{Action::kOpenWithDesktop, 0}, {Action::kMessage, 1, str::kIsSpecialFile}, {Action::kFillAgain}});
    // The tree's Open.
    ExpectSteps(app::TreeOpenDecision(true), {{Action::kShowFolder}});
    ExpectSteps(app::TreeOpenDecision(false), {{Action::kOpenWithDesktop}});
}

// Gives no type for any name, so the listing uses its own extension-based types and the test
// depends only on names and kinds.
class NoFileTypes : public FileTypeUi {
  public:
    FileTypeInfo TypeOfFileName(std::u16string_view) const override { return {}; }
};

// The program is recognized by the file itself, not by its name or content: the hard link counts,
// and the byte-identical copy does not.
TEST(MenuDecisions, TheProgramFileIsKnownByAnyOfItsNames) {
    TempDir temp;
    const std::string program = temp / "carryvault";
    std::ofstream(program) << "program";
    fs::create_hard_link(program, temp / "other-name");
    std::ofstream(temp / "copy") << "program";
    fs::create_directory(temp / "folder");
    const app::ProgramFiles own(program);

    std::vector<app::FolderRow> rows;
    // Lists the program file, its hard link, the copy and the folder, which makes four rows.
    ASSERT_EQ(app::ListFolder(temp.path().string(), NoFileTypes{}, {}, rows), kTkOk);
    ASSERT_EQ(rows.size(), 4u);
    for (const app::FolderRow& row : rows) {
        SCOPED_TRACE(row.path);
        const SelectedItem item = app::SelectedItemOf(row, own);
        EXPECT_EQ(item.isProgramFile, row.name == u"carryvault" || row.name == u"other-name");
        EXPECT_EQ(item.item, row.name == u"folder" ? ItemClass::kFolder : ItemClass::kPlainFile);
    }

    // A default row with only its kind set shows classification by kind. Containers and native
    // files count as encrypted, while a damaged container counts as a plain file.
    app::FolderRow row;
    row.kind = FileKind::kContainer;
    EXPECT_EQ(app::SelectedItemOf(row, own).item, ItemClass::kEncryptedFile);
    row.kind = FileKind::kNative;
    EXPECT_EQ(app::SelectedItemOf(row, own).item, ItemClass::kEncryptedFile);
    row.kind = FileKind::kDamagedContainer;
    EXPECT_EQ(app::SelectedItemOf(row, own).item, ItemClass::kPlainFile);
}

}  // namespace
