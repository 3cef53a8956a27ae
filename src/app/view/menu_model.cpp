/*
 * Turns a selection, already reduced to SelectedItem values, into the explorer's context menus,
 * its menu bar and the step lists that Open, Enter, Delete and a double-click lead to.
 * SelectedItemOf makes that reduction from a FolderRow; after it every function reads only the
 * items, the launch flags and policy values. Each Decision is an ordered vector of steps whose
 * item index points into the span the caller passed, and the window runs them in that order. The
 * optical launch flag greys or refuses every write: encrypting, deleting, adding and change
 * tracking.
 */
#include "app/view/menu_model.h"

#include <algorithm>

#include "host/launch_location.h"
#include "policy/policy.h"

namespace app {

namespace {

// Command ids the menus carry.
constexpr uint32_t kIdOpenEncrypted = 32773;
constexpr uint32_t kIdOpen = 32782;
constexpr uint32_t kIdEncrypt = 32779;
constexpr uint32_t kIdEncryptSeveral = 32811;
constexpr uint32_t kIdDecryptEncrypted = 32794;
constexpr uint32_t kIdDecryptUnencrypted = 32813;
constexpr uint32_t kIdDecryptSeveral = 32814;
constexpr uint32_t kIdDecryptFolder = 32818;
constexpr uint32_t kIdDelete = 32783;
constexpr uint32_t kIdDeleteEncrypted = 32785;
constexpr uint32_t kIdDeleteSeveral = 32791;
constexpr uint32_t kIdAddFiles = 32832;
constexpr uint32_t kIdAddFolders = 32831;
constexpr uint32_t kIdRefresh = 32823;
constexpr uint32_t kIdPaste = 32822;
constexpr uint32_t kIdSetDefaultPassword = 32827;
constexpr uint32_t kIdSetDefaultCertificate = 32828;
constexpr uint32_t kIdExit = 57665;
constexpr uint32_t kIdHelp = 57670;
constexpr uint32_t kIdAbout = 57664;

bool OnOptical(uint32_t launchFlags) {
    return (launchFlags & kLaunchOptical) != 0;
}

// The item carries both its string id and the text StringText gives for it; `enabled` defaults to
// true, so only conditional items pass a value.
MenuItem Item(Command command, uint32_t id, StringId textId, bool enabled = true) {
    return {command, id, textId, StringText(textId), enabled};
}

// A one-step decision for the first selected item (index 0 unless given).
Decision Single(Action action, size_t item = 0) {
    return {DecisionStep{action, item}};
}

// A one-step message decision; the step's item stays 0, since the message is about the selection
// as a whole.
Decision Message(StringId message, Action action = Action::kMessage) {
    return {DecisionStep{action, 0, message}};
}

// What a link or a special file is, for a message instead of opening it; 0 for anything else.
StringId NotOpenable(const SelectedItem& item) {
    // Files and folders fall out of the switch to the 0 return, which callers test as no message.
    switch (item.entry) {
        case EntryKind::kSymbolicLink:
            return str::kIsSymbolicLink;
        case EntryKind::kSpecial:
            return str::kIsSpecialFile;
        case EntryKind::kFile:
        case EntryKind::kFolder:
            break;
    }
    return 0;
}

// Opening one item without tracking: a folder is shown, an encrypted file opened in place, a plain file
// handed to its application.
DecisionStep OpenStep(const SelectedItem& item, size_t index) {
    // The entry kind is checked before the item class, so a link or special file never reaches a
    // desktop launch, whatever class its row got.
    if (const StringId message = NotOpenable(item); message != 0) return {Action::kMessage, index, message};
    switch (item.item) {
        case ItemClass::kFolder:
            return {Action::kShowFolder, index};
        case ItemClass::kEncryptedFile:
            return {Action::kOpenInPlace, index};
        case ItemClass::kPlainFile:
            break;
    }
    return {Action::kOpenWithDesktop, index};
}

// containerNaming is set only together with track: on an optical drive both are false, whatever
// the caller asked for.
DecisionStep TrackedOpenStep(size_t index, uint32_t launchFlags, bool containerNaming) {
    // Nothing written back to a CD/DVD: its files are opened only.
    const bool track = !OnOptical(launchFlags);
    return {Action::kOpenWithDesktop, index, 0, track, track && containerNaming};
}

}  // namespace

// The folder test comes first, so a folder is never classed as encrypted; only regular files are
// matched against the program's own files, by device and inode.
SelectedItem SelectedItemOf(const FolderRow& row, const ProgramFiles& own) {
    SelectedItem item;
    item.item = row.IsFolder() ? ItemClass::kFolder
                               : (row.IsEncrypted() ? ItemClass::kEncryptedFile : ItemClass::kPlainFile);
    item.isProgramFile =
        row.entry == EntryKind::kFile && own.IsProgram(row.identity.device, row.identity.inode);
    item.entry = row.entry;
    return item;
}

bool AcceptsAddedFiles(uint32_t launchFlags) {
    return !OnOptical(launchFlags);
}

// With nothing selected, Add Files, Add Folders and Paste are greyed on optical media, and Paste
// also needs files on the clipboard; Refresh is always enabled.
std::optional<Menu> ListContextMenu(std::span<const SelectedItem> selection, const MenuContext& context) {
    const bool optical = OnOptical(context.launchFlags);
    if (selection.empty()) {
        const bool adding = AcceptsAddedFiles(context.launchFlags);
        return Menu{MenuId::kListNothingSelected,
                    {Item(Command::kAddFiles, kIdAddFiles, str::kAddFiles, adding),
                     Item(Command::kAddFolders, kIdAddFolders, str::kAddFolders, adding),
                     Item(Command::kRefresh, kIdRefresh, str::kRefresh),
                     Item(Command::kPaste, kIdPaste, str::kPaste, context.clipboardHasFiles && adding)}};
    }
    // For one encrypted item, Open and Decrypt stay enabled on optical media, since they only
    // read; only Delete is greyed there.
    if (selection.size() == 1) {
        const ItemClass item = selection.front().item;
        if (item == ItemClass::kEncryptedFile) {
            return Menu{MenuId::kListEncryptedItem,
                        {Item(Command::kOpenEncrypted, kIdOpenEncrypted, str::kOpen),
                         Item(Command::kDecryptToLocation, kIdDecryptEncrypted, str::kDecryptToLocation),
                         Item(Command::kDelete, kIdDeleteEncrypted, str::kDelete, !optical)}};
        }
        // A folder may hold encrypted files: it can be decrypted to a location, a plain file cannot.
        return Menu{MenuId::kListUnencryptedItem,
                    {Item(Command::kOpen, kIdOpen, str::kOpen),
                     Item(Command::kEncrypt, kIdEncrypt, str::kEncrypt, !optical),
                     Item(Command::kDecryptToLocation, kIdDecryptUnencrypted, str::kDecryptToLocation,
                          item == ItemClass::kFolder),
                     Item(Command::kDelete, kIdDelete, str::kDelete, !optical)}};
    }
    // A folder counts as both decryptable and encryptable. Example: two plain files give Encrypt
    // enabled (off optical media) and Decrypt selection greyed.
    const auto any = [&](auto test) { return std::ranges::any_of(selection, test); };
    const bool decryptable = any([](const SelectedItem& s) { return s.item != ItemClass::kPlainFile; });
    const bool encryptable = any([](const SelectedItem& s) { return s.item != ItemClass::kEncryptedFile; });
    if (!decryptable && !encryptable) return std::nullopt;
    return Menu{MenuId::kListSeveralItems,
                {Item(Command::kEncrypt, kIdEncryptSeveral, str::kEncrypt, encryptable && !optical),
                 Item(Command::kDecryptToLocation, kIdDecryptSeveral, str::kDecryptSelection, decryptable),
                 Item(Command::kDelete, kIdDeleteSeveral, str::kDelete, !optical)}};
}

// Open and Decrypt stay enabled on optical media; Delete, when the node is not the root, is
// appended as the last item.
Menu TreeContextMenu(const MenuContext& context, bool driveRoot) {
    const bool optical = OnOptical(context.launchFlags);
    // The Part's item has no string of its own; string 307 carries the same words.
    Menu menu{MenuId::kTreeFolder,
              {Item(Command::kOpen, kIdOpen, str::kOpen),
               Item(Command::kEncrypt, kIdEncrypt, str::kEncryptFolder, !optical),
               Item(Command::kDecryptToLocation, kIdDecryptFolder, str::kDecryptToLocation)}};
    if (!driveRoot) menu.items.push_back(Item(Command::kDelete, kIdDelete, str::kDelete, !optical));
    return menu;
}

// Options is greyed as a whole on optical media. Its password item is greyed only under a
// certificate-only policy and its certificate item only under a password-only one; any other
// method leaves both enabled.
std::vector<DropDown> MenuBar(uint32_t launchFlags, int32_t protectionMethod) {
    std::vector<DropDown> bar;
    bar.push_back(
        {str::kFileMenu, StringText(str::kFileMenu), true, {Item(Command::kExit, kIdExit, str::kExitItem)}});
    bar.push_back({str::kOptionsMenu,
                   StringText(str::kOptionsMenu),
                   !OnOptical(launchFlags),
                   {Item(Command::kSetDefaultPassword, kIdSetDefaultPassword, str::kSetDefaultPassword,
                         protectionMethod != kProtectCertificateOnly),
                    Item(Command::kSetDefaultCertificate, kIdSetDefaultCertificate,
                         str::kSetDefaultCertificate, protectionMethod != kProtectPasswordOnly)}});
    bar.push_back(
        {str::kHelpMenu,
         StringText(str::kHelpMenu),
         true,
         {Item(Command::kHelp, kIdHelp, str::kHelpItem), Item(Command::kAbout, kIdAbout, str::kAboutItem)}});
    return bar;
}

// More than one row gets a plain message box rather than the program's dialog; nothing selected
// gives no steps at all.
Decision OpenEncryptedDecision(std::span<const SelectedItem> selection) {
    if (selection.empty()) return {};
    if (selection.size() > 1) return Message(str::kMultipleSelection, Action::kMessageBox);
    return {OpenStep(selection.front(), 0)};
}

// Only the first selected item is acted on. A plain file is handed to the desktop with tracking
// but never with container naming.
Decision OpenDecision(std::span<const SelectedItem> selection, uint32_t launchFlags) {
    if (selection.empty()) return {};
    const SelectedItem& item = selection.front();
    if (item.item != ItemClass::kPlainFile || NotOpenable(item) != 0) return {OpenStep(item, 0)};
    return {TrackedOpenStep(0, launchFlags, false)};
}

// A path that has gone gives two steps: the message box first, then a refresh of both views.
Decision DoubleClickDecision(const SelectedItem& item, bool exists, uint32_t launchFlags,
                             int32_t encryptedNaming) {
    if (!exists)
        return {DecisionStep{Action::kMessageBox, 0, str::kItemNotFound}, DecisionStep{Action::kRefresh}};
    if (item.item != ItemClass::kPlainFile || NotOpenable(item) != 0) return {OpenStep(item, 0)};
    // Container naming applies only when the policy's value equals kNamingContainer; any other
    // value keeps native naming.
    return {TrackedOpenStep(0, launchFlags, encryptedNaming == kNamingContainer)};
}

// One item goes through OpenStep, so a folder is shown in the list. Example for several: [link,
// encrypted file, folder] gives a message for 0, open in place for 1, desktop for 2, then
// kFillAgain.
Decision EnterKeyDecision(std::span<const SelectedItem> selection) {
    if (selection.size() == 1) return {OpenStep(selection.front(), 0)};
    Decision steps;
    if (selection.empty()) return steps;
    // Several items: folders go to the desktop as files do; the list is filled again afterwards.
    for (size_t index = 0; index < selection.size(); ++index) {
        const SelectedItem& item = selection[index];
        if (const StringId message = NotOpenable(item); message != 0) {
            steps.push_back({Action::kMessage, index, message});
            continue;
        }
        const bool encrypted = item.item == ItemClass::kEncryptedFile;
        steps.push_back({encrypted ? Action::kOpenInPlace : Action::kOpenWithDesktop, index});
    }
    steps.push_back({Action::kFillAgain});
    return steps;
}

// The program-file refusal is checked only for a single selection and before the optical check, so
// it wins on optical media too; a larger selection goes straight to the delete workflow.
Decision DeleteKeyDecision(std::span<const SelectedItem> selection, uint32_t launchFlags) {
    if (selection.empty()) return {};
    if (selection.size() == 1 && selection.front().isProgramFile) return Message(str::kCannotDeleteProgram);
    if (OnOptical(launchFlags)) return Message(str::kNoDeleteOnOptical);
    return Single(Action::kDelete);
}

// The optical refusal is checked before `isFolder`, so a CD/DVD drive always gets its own message.
Decision TreeDeleteKeyDecision(uint32_t launchFlags, bool isFolder) {
    if (OnOptical(launchFlags)) return Message(str::kNoDeleteOnOptical);
    if (!isFolder) return Message(str::kInternalError);
    return Single(Action::kDeleteFolder);
}

Decision TreeOpenDecision(bool isFolder) {
    return Single(isFolder ? Action::kShowFolder : Action::kOpenWithDesktop);
}

}  // namespace app
