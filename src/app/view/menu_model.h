#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "app/run/program_files.h"
#include "app/view/folder_model.h"
#include "ui/string_table.h"

// The explorer's menus and key decisions as plain data: which menu a selection gets, which of its items are
// enabled, and what Open, Enter, Delete and a double-click lead to. The window shows the menus and runs the
// steps; nothing here touches a file.

namespace app {

// What a command does, whichever menu carries it.
enum class Command {
    kOpenEncrypted,  // Open of an encrypted item: opened in place
    kOpen,           // Open of an unencrypted file or a folder (the file then tracked); the tree's Open
    kEncrypt,
    kDecryptToLocation,
    kDelete,
    kAddFiles,
    kAddFolders,
    kRefresh,
    kPaste,
    kSetDefaultPassword,
    kSetDefaultCertificate,
    kExit,
    kHelp,
    kAbout,
};

// The menus by their resource ids.
enum class MenuId : uint32_t {
    kListNothingSelected = 375,
    kListEncryptedItem = 144,
    kListUnencryptedItem = 160,  // one unencrypted file or one folder
    kListSeveralItems = 174,
    kTreeFolder = 172,
};

struct MenuItem {
    Command command;
    uint32_t commandId;  // the id the item carries in the menu
    StringId textId;     // the string-table text
    std::u16string_view text;
    bool enabled = true;
};

struct Menu {
    MenuId id;
    std::vector<MenuItem> items;
};

// A selected row, as far as the menus and keys care.
enum class ItemClass { kPlainFile, kEncryptedFile, kFolder };
struct SelectedItem {
    ItemClass item = ItemClass::kPlainFile;
    bool isProgramFile = false;  // the running program's own file, by any name
    EntryKind entry =
        EntryKind::kFile;  // a link or a special file is never opened: a message says what it is
};

// The row as a selected item; `own` are the running program's files.
[[nodiscard]] SelectedItem SelectedItemOf(const FolderRow& row, const ProgramFiles& own);

// What the run looks like to the menus.
struct MenuContext {
    uint32_t launchFlags = 0;        // kLaunchOptical: started from a CD/DVD drive
    bool clipboardHasFiles = false;  // the clipboard holds a list of files
};

// Whether files may be added to the drive: pasted or dropped on either view, or chosen with Add Files and Add
// Folders. Nothing is written to a CD or DVD.
[[nodiscard]] bool AcceptsAddedFiles(uint32_t launchFlags);

// The file list's context menu for `selection` (in list order); nothing when no menu is shown.
[[nodiscard]] std::optional<Menu> ListContextMenu(std::span<const SelectedItem> selection,
                                                  const MenuContext& context);

// The tree's context menu of a folder node; the drive's root, which is never deleted, offers no Delete.
[[nodiscard]] Menu TreeContextMenu(const MenuContext& context, bool driveRoot);

// A drop-down of the menu bar.
struct DropDown {
    StringId captionId;  // the string-table caption
    std::u16string_view caption;
    bool enabled = true;
    std::vector<MenuItem> items;
};

// The menu bar: File, Options and Help. Options is greyed on a CD/DVD drive; Set default password under a
// certificate-only policy, Set default certificate under a password-only one.
[[nodiscard]] std::vector<DropDown> MenuBar(uint32_t launchFlags, int32_t protectionMethod);

// What a command, key or click leads to, step by step.
enum class Action {
    kShowFolder,       // fill the file list with the item (a folder)
    kOpenInPlace,      // decrypt the item (an encrypted file) into the temporary folder and open that copy
    kOpenWithDesktop,  // hand the item to its associated application; `track`: then follow its changes
    kDelete,           // the delete workflow on the whole selection
    kDeleteFolder,     // the delete workflow on the item (a folder of the tree)
    kMessage,          // show `message` in the program's message dialog
    kMessageBox,       // show `message` in a plain message box
    kRefresh,          // refresh both views
    kFillAgain,        // fill the file list with the current folder again
};

struct DecisionStep {
    Action action;
    size_t item = 0;       // the index in the selection the step is for
    StringId message = 0;  // kMessage, kMessageBox
    bool track = false;    // kOpenWithDesktop: put the file under change tracking (unless tracked already)
    bool containerNaming = false;  // tracking re-encrypts into a container named with ".xml" appended
};
using Decision = std::vector<DecisionStep>;

// Open on the list for an encrypted item (several rows: message 351).
[[nodiscard]] Decision OpenEncryptedDecision(std::span<const SelectedItem> selection);
// Open on the list for an unencrypted file or a folder: the file is tracked, except on a CD/DVD drive, with
// native re-encryption.
[[nodiscard]] Decision OpenDecision(std::span<const SelectedItem> selection, uint32_t launchFlags);
// A double-click on `item`: `exists` tells whether its path is still there. An unencrypted file is tracked,
// except on a CD/DVD drive, with the naming the policy's `encryptedNaming` asks for; a link or a special file
// gets a message saying what it is (here and for Open and Enter).
[[nodiscard]] Decision DoubleClickDecision(const SelectedItem& item, bool exists, uint32_t launchFlags,
                                           int32_t encryptedNaming);
// The Enter key on the list: each item opened, never tracked; several rows then fill the list again.
[[nodiscard]] Decision EnterKeyDecision(std::span<const SelectedItem> selection);
// The Delete key on the list: the program's own file and a CD/DVD drive are refused with their messages.
[[nodiscard]] Decision DeleteKeyDecision(std::span<const SelectedItem> selection, uint32_t launchFlags);
// The Delete key on the tree's selected node; `isFolder`: it is still a folder (a link or a file put in its
// place is never deleted as one).
[[nodiscard]] Decision TreeDeleteKeyDecision(uint32_t launchFlags, bool isFolder);
// The tree's Open on its context node: a folder is shown in the list, anything else handed to the desktop.
[[nodiscard]] Decision TreeOpenDecision(bool isFolder);

}  // namespace app
