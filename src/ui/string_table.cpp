/*
 * Serves the program's user-facing texts from one sorted, compile-time table keyed by StringId,
 * found by binary search. An optional translator function is consulted first, with the table's own
 * words as the fallback. StringText and CountedText pick an entry and its form: CountedText picks
 * the singular only for a count of exactly 1 when the entry has one. FormatText then fills
 * "%d"/"%s" in order and "%1".."%9" by position from text or integer arguments. Unknown ids give
 * an empty view, and formatting an empty view gives an empty string.
 */
#include "ui/string_table.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <string>

namespace {

// The views point at string literals of static storage, so every view handed out stays valid for
// the whole run.
struct StringEntry {
    // The key of the binary search in EntryOf; ids must be unique and ascending, which the asserts
    // below enforce.
    StringId id;
    // For a counted text this is the plural form, which is also what StringText returns for the
    // id.
    std::u16string_view text;
    // A text about a count has its singular form here, its plural form as `text` (the one the id names for
    // translation tools); empty for every other text.
    std::u16string_view one = {};
};

// Sorted by id. Texts are kept word for word, including their trailing blanks, doubled blanks and mnemonic
// ampersands: other copies of the program show the same words.
constexpr StringEntry kStrings[] = {
    {111, u"Decrypting..."},
    {114, u"Enter the password to decrypt the file: "},
    {115, u"TAV RS"},
    {119, u"Incorrect password"},
    {120,
     u"This Carryvault cannot be launched on a machine that has Stellix software installed. Please contact "
     u"your administrator if you have any questions."},
    {121, u"Carryvault"},
    {128, u"Enter and confirm a password to encrypt the file:"},
    {135, u"This certificate will be saved for other encryption and decryption operations on this computer"},
    {158, u"%1 uppercase letter(s)"},
    {161, u"The Password and Confirm Password do not match."},
    {188, u"Incorrect password. %d attempts remaining.", u"Incorrect password. %d attempt remaining."},
    {189,
     u"You have exceeded the maximum number of attempted passwords.  You will be allowed to try decryption "
     u"again in %d seconds.",
     u"You have exceeded the maximum number of attempted passwords.  You will be allowed to try decryption "
     u"again in %d second."},
    {204, u"Confirm:"},
    {209, u"%1 lowercase letter(s)"},
    {214, u"The path selected for decryption is invalid. Please select a different location"},
    {216, u"Encryption is Under Process. Please Wait.."},
    {217, u"Thread Creation Failure"},
    {218, u"Carryvault has encrypted "},
    {219, u"Carryvault has encrypted %d files. ", u"Carryvault has encrypted %d file. "},
    {220, u"The file(s) could not be encrypted."},
    {228, u"Name"},
    {229, u"Size"},
    {230, u"Type"},
    {231, u"Date Modified"},
    {232, u"Encrypted"},
    {233, u"Yes"},
    {234, u"No"},
    {241, u"An instance of Carryvault is already running."},
    {244, u"The file could not be decrypted, as the drive was disconnected from the computer."},
    {245, u"The file you are trying to access is currently in use. Please close the file and try again."},
    {246,
     u"A certificate is needed for decryption.  If you have a certificate on a smart card, please insert the "
     u"card and then click OK."},
    {249, u"Carryvault cannot be encrypted. Please contact your administrator if you have any questions."},
    {252, u"Please wait while file(s) are being encrypted "},
    {253, u"You may attempt decryption again in %d seconds.",
     u"You may attempt decryption again in %d second."},
    {258, u"Carryvault"},
    {259, u"About the Carryvault"},
    {260,
     u"Copyright © 2026 the Carryvault developers. This program encrypts files with keys only you hold; "
     u"keep your passwords safe."},
    {261, u"Version"},
    {262, u"The password does not meet the minimum requirements. It must contain the following:"},
    {263, u"Between %1 and %2 characters in length"},
    {264, u"- consist of only letters and numbers"},
    {265, u"- consist of only letters, numbers and/or special characters including %1"},
    {267, u"%1 numeric digit(s)"},
    {268, u"%1 special character(s)"},
    {269, u"Please choose a different password."},
    {271,
     u"Carryvault could not locate a removable storage device to load. Please try reinserting the device "
     u"again."},
    {273,
     u"Carryvault has encountered an internal error. Please close the application and launch it again. If "
     u"the problem persist please contact your administrator."},
    {276,
     u"The path selected is invalid for decryption of the file. \t\r The source and destination cannot be "
     u"same."},
    {279, u"You must specify a destination for the decrypted file that differs from its device of origin."},
    {289, u"%d password attempts remaining", u"%d password attempt remaining"},
    {290, u"&File"},
    {293, u"E&xit Alt+X"},
    {301, u"&Help"},
    {302, u"Carryvault Help                  Ctrl+H"},
    {303, u"&About the Carryvault...            Ctrl+G"},
    {304, u"&Open"},
    {307, u"&Decrypt to location..."},
    {308, u"&Delete"},
    {309, u"&Encrypt"},
    {310, u"&Encrypt Folder"},
    {312,
     u"The size of the file you are trying to encrypt exceeds the size available on the disk. Please free "
     u"some space on the disk and try again. Please contact your administrator if you have any questions."},
    {314, u"Please select a folder to Add"},
    {316, u"You cannot delete Carryvault. Please contact your administrator if you have any questions."},
    {321, u"Data was successfully decrypted to your chosen location."},
    {323, u"The operation failed. Please try again."},
    {325, u"You are not allowed to copy or encrypt a file to a CD-ROM device"},
    {326, u"Files cannot be deleted from the CD-ROM drive"},
    {329,
     u"The Carryvault attempted to remove sensitive, unencrypted files in your default temporary directory, "
     u"but some files are open or are in use. To continue, close these files that were opened using the "
     u"Carryvault, then click Retry."},
    {339, u"Yes To All"},
    {340, u"No To All"},
    {341,
     u"Do you want to overwrite the existing file/folder %1?\nWARNING: Existing file/folder data will be "
     u"lost, once you select \"Yes\". "},
    {345, u" Overwrite File/Folder"},
    {351, u"Multiple files selection is not suported"},
    {352, u"File already exists. Do you want to overwrite an existing file?"},
    {353, u"Are you sure you want to delete '%s'?"},
    {354, u"Are you sure you want to delete these %d items?",
     u"Are you sure you want to delete this %d item?"},
    {361, u"Confirm File(s) Deletion"},
    {362, u"Carryvault\t\rPlease select a location to decrypt folder"},
    {363,
     u"The file is not encrypted with a password, a key could have been used to encrypt the file. Carryvault "
     u"cannot decrypt this file."},
    {364, u"Folder already exists. Do you want to overwrite an existing folder?"},
    {365,
     u"Compatible application to open the selected file is not found. Install the application and try "
     u"again."},
    {368, u"File \"%s\" could not get encrypted successfully."},
    {370, u"Opened file/folder could not be found.  Application's view will refresh now."},
    {371, u"Carryvault\t\rPlease select a location to decrypt file/folder"},
    {372, u"&Decrypt to location..."},
    {378,
     u"This password will be saved as the default for other encryption and decryption actions in this "
     u"session."},
    {379, u"Save this as my default password."},
    {380, u"Set Default Password"},
    {381, u"Decrypt File"},
    {383,
     u"Carryvault could not locate any certificate or token for encryption. Add a certificate or token and "
     u"try "
     u"again."},
    {386,
     u"Carryvault cannot be launched from a fixed drive.\nPlease launch from a removable storage device."},
    {389, u"Select Certificate"},
    {390, u"Select a certificate to encrypt file"},
    {391, u"Minimum no of upper chars required %d "},
    {392, u"Minimum no of lower chars required %d "},
    {393, u"Minimum no of digits required %d "},
    {394, u"Minimum no of special chars required %d "},
    {395, u"Minimum password length required %d "},
    {396, u"Special characters allowed \"%s\" "},
    {398, u"Encryption Progress"},
    {399, u"Decryption Progress"},
    {400, u"Decryption operation has been cancelled."},
    {470,
     u"Empty folders cannot be copied to encrypted drives using Carryvault. Make sure this folder contains "
     u"one or more files and try again."},
    {477, u"Please wait while Carryvault is being loaded"},
    {484, u"OK"},
    {485, u"Cancel"},
    {486, u"Please enter the password used to decrypt"},
    {488, u"Password:"},
    {490, u"&Yes"},
    {491, u"&No"},
    {493, u"Options"},
    {502,
     u"The file or folder you are copying could not be found. Verify the item's location and try again."},
    {505, u"Carryvault Warning"},
    {1097, u"Password Complexity Help"},
    {61205,
     u"You will not be able to use Carryvault because this computer has Quillon Removable Storage software "
     u"installed.  Contact your administrator if you have any questions"},
    {61211,
     u"This password will decrypt the file but cannot be saved as the Default Password. The password does "
     u"not meet your complexity requirements. To set a Default Password, go to the Options menu and select "
     u"Set default password."},
    {61260,
     u"The changes made to \"%1\" could not be encrypted back onto the drive. The changed file was kept, "
     u"unencrypted, at \"%2\"."},
    {61261,
     u"\"%1\" cannot be opened in place: its changes would be saved as \"%2\", and a file of that name is "
     u"already there. Rename or move one of them, then open the file again."},
    {61262,
     u"\"%1\" was changed or replaced on the drive after it was opened, so your changes were not written "
     u"over it. They stay in the opened copy, which is kept when Carryvault closes."},
    {61270, u"Carryvault cannot start: %1. Please contact your administrator if you have any questions."},
    {61320,
     u"%1 of %2 files encrypted; %3 skipped (links, special files, the program's own files); the rest "
     u"unchanged.",
     u"%1 of %2 file encrypted; %3 skipped (links, special files, the program's own files); the rest "
     u"unchanged."},
    {61321, u"%1 of %2 files decrypted; %3 skipped (links, special files); the rest unchanged.",
     u"%1 of %2 file decrypted; %3 skipped (links, special files); the rest unchanged."},
    {61322,
     u"Decrypted files cannot be written to the drive Carryvault runs from. Please select a folder on "
     u"another drive."},
    {61323,
     u"\"%1\" already exists. Do you want to overwrite it?\n\nThe file there now: %2 bytes, modified %3\nThe "
     u"file from the drive: \"%4\", %5 bytes, modified %6"},
    {61324,
     u"This item is a symbolic link. Carryvault never follows links: open the item it points to where it "
     u"lies."},
    {61325,
     u"This item is a special file (a device, a named pipe or a socket), not a document: it cannot be "
     u"opened."},
    {61340,
     u"Usage: carryvault [FOLDER | FILE]\n"
     u"Opens the Carryvault window on the removable drive it was started from; given a FILE, on the "
     u"removable "
     u"drive that holds it, with the file selected.\n"
     u"FOLDER (or the FILE's folder) is shown as the drive when it is an ordinary folder and "
     u"CARRYVAULT_ALLOW_FIXED_DRIVE=1 is set.\n"
     u"  --help  print this text and exit"},
    {61341, u"The file or folder \"%1\" does not exist."},
    {61342,
     u"These files opened from the drive are still open:\n\n%1\n\nClose Carryvault anyway? Their latest "
     u"saved changes are encrypted onto the drive first, then the opened copies are wiped: changes saved "
     u"after that are lost.\nChoose No to keep Carryvault open and go on saving their changes to the drive."},
    {61343, u"Listing the folder..."},
    {61344, u"&Retry"},
    {61345, u"Shown folder"},
    {61346, u" — developer folder %1"},
    {61347, u"Passphrase of the private key in %1:"},
    {61348, u"Common Name"},
    {61349, u"Issued By"},
    {61350, u"Expiration Date"},
    {61351, u"On the smart card or token \"%1\""},
    {61352, u"Caps Lock is on"},
    {61353, u"Cancelling…"},
    {61354, u"Files"},
    {61355, u"Folders"},
    {61356, u"Smart card PIN"},
    {61357, u"&Paste"},
    {61358, u"Select &All"},
    {61359, u"Add Files"},
    {61360, u"Add Folders"},
    {61361, u"Refresh"},
    {61362, u"Paste"},
    {61363, u"Set default password"},
    {61364, u"Set default certificate"},
    {61365, u"File Folder"},
    {61366, u"File"},
    {61367, u"%1 File"},
    {61368, u"Only a few tries are left before the token locks."},
    {61369, u"One more wrong PIN locks the token."},
    {61370, u"The PIN was wrong."},
    {61371, u"Enter the PIN of the token \"%1\":"},
    {61372,
     u"The token \"%1\" is locked: its PIN was entered wrongly too many times. Unlock it with the token's "
     u"administrator tool, then try again."},
    {61373,
     u"The token \"%1\" holds no private key for its certificate \"%2\": files protected for that "
     u"certificate cannot be opened with this token."},
    {61374, u"%1 out of %2 files encrypted."},
    {61375, u"%1 out of %2 files decrypted."},
    {61376, u"No certificate was selected"},
    {61377,
     u"Canceling re-encryption reverts all changes made to this file. Are you sure you want to cancel?"},
};

// An entry inserted out of order could be missed by lower_bound, so the build fails instead.
static_assert(std::ranges::is_sorted(kStrings, {}, &StringEntry::id), "the table is searched by id");
// A repeated id would leave lower_bound returning only the first of the pair and silently hide the
// other; this rejects it at compile time.
static_assert(std::ranges::adjacent_find(kStrings, {}, &StringEntry::id) == std::end(kStrings),
              "one text per id");

// Null means untranslated, so the table's words are used. The store in SetTextTranslator and the
// load in TextOf are atomic, so a lookup sees either the old or the new function, never a torn
// pointer.
std::atomic<TextTranslator> translator{nullptr};

// A text argument is appended as it stands; an integer is appended in decimal, so -42 becomes
// "-42".
void AppendArgument(std::u16string& out, const FormatArgument& argument) {
    if (const auto* text = std::get_if<std::u16string_view>(&argument)) {
        out += *text;
        return;
    }
    // std::to_string gives only ASCII digits and a minus sign, and appending them through
    // iterators widens each char to one char16_t unchanged.
    const std::string digits = std::to_string(std::get<int64_t>(argument));
    out.append(digits.begin(), digits.end());
}

}  // namespace

namespace {

// The text of `entry` in `form`: the translator's when it has one, else the table's own.
std::u16string_view TextOf(const StringEntry& entry, TextForm form) {
    // An empty answer from the translator counts as no translation and falls back to the table; a
    // translator therefore cannot turn a text into nothing.
    if (const TextTranslator translate = translator.load(std::memory_order_acquire); translate != nullptr) {
        if (const std::u16string_view translated = translate(entry.id, form); !translated.empty())
            return translated;
    }
    // The singular form is requested only by CountedText, and only when `one` is not empty. Id 188
    // with count 1 gives "attempt remaining"; with count 2 it gives "attempts remaining".
    return form == TextForm::kSingular ? entry.one : entry.text;
}

// Returns the entry for `id`, or null when the table has none.
const StringEntry* EntryOf(StringId id) {
    // lower_bound returns the first entry whose id is not less than `id`: asking for 112 lands on
    // 114, between 111 and 114.
    const auto* entry = std::ranges::lower_bound(kStrings, id, {}, &StringEntry::id);
    // The id check turns such a near miss into null, as does running past the end for an id above
    // the last one.
    return entry == std::end(kStrings) || entry->id != id ? nullptr : entry;
}

}  // namespace

std::u16string_view StringText(StringId id) {
    const StringEntry* entry = EntryOf(id);
    // An unknown id is not an error here; callers get an empty view, and FormatText turns it into
    // an empty string.
    return entry == nullptr ? std::u16string_view() : TextOf(*entry, TextForm::kUsual);
}

void SetTextTranslator(TextTranslator translate) {
    // Release pairs with the acquire load in TextOf, so writes made before installing the
    // translator are visible to the thread that next loads it; passing null restores the table's
    // texts.
    translator.store(translate, std::memory_order_release);
}

// Copies `format`, replacing placeholders with `args`. Example: u"%1 of %2 files" with {3, 10}
// gives "3 of 10 files".
std::u16string FormatText(std::u16string_view format, std::initializer_list<FormatArgument> args) {
    std::u16string out;
    // The format's length is only a lower estimate; longer arguments make the string grow.
    out.reserve(format.size());
    // `next` counts only the sequential %d/%s placeholders; %1..%9 neither use nor advance it. In
    // "%d of %1" both placeholders take args[0].
    size_t next = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        const char16_t unit = format[i];
        // A lone '%' as the last unit is copied as it stands, so format[i + 1] is never read past
        // the end.
        if (unit != u'%' || i + 1 == format.size()) {
            out += unit;
            continue;
        }
        const char16_t kind = format[i + 1];
        // Starting at args.size() means "no argument" unless a branch below picks one.
        size_t index = args.size();
        if (kind == u'd' || kind == u's') {
            index = next++;
        } else if (kind >= u'1' && kind <= u'9') {
            // %1 maps to index 0 and %9 to index 8. "%0" falls into the last branch, so it stays
            // in the text as written.
            index = static_cast<size_t>(kind - u'1');
        } else if (kind == u'%') {
            // "%%" yields one '%' and skips the second unit, so "100%%" becomes "100%".
            out += u'%';
            ++i;
            continue;
        } else {
            // Any other unit after '%' keeps the '%' and leaves that unit to the next iteration,
            // so "50%x" comes out unchanged.
            out += unit;
            continue;
        }
        // A placeholder with no matching argument is kept verbatim: "%2" with one argument stays
        // "%2".
        if (index < args.size()) {
            AppendArgument(out, args.begin()[index]);
        } else {
            // The two units are the '%' and its kind letter or digit.
            out += format.substr(i, 2);
        }
        // Skips the kind unit, which has now been consumed.
        ++i;
    }
    return out;
}

// Looks up `id` and formats it. An unknown id gives an empty string whatever the arguments.
std::u16string FormatString(StringId id, std::initializer_list<FormatArgument> args) {
    return FormatText(StringText(id), args);
}

// Only a count of exactly 1 picks the singular, so 0 and negative counts take the plural: id 219
// with count 0 gives "%d files. ".
std::u16string_view CountedText(StringId id, int64_t count) {
    const StringEntry* entry = EntryOf(id);
    if (entry == nullptr) return {};
    // An entry without a singular form always gives its usual text, whatever the count.
    return TextOf(*entry, count == 1 && !entry->one.empty() ? TextForm::kSingular : TextForm::kUsual);
}

// `count` only picks the form; it is not inserted by itself, so a text with %d needs the count in
// `args` as well.
std::u16string FormatCountedString(StringId id, int64_t count, std::initializer_list<FormatArgument> args) {
    return FormatText(CountedText(id, count), args);
}

// Each '&' becomes "&&", so a control that reads '&' as a mnemonic marker shows one literal '&':
// "A&B" gives "A&&B".
std::u16string DoubleAmpersands(std::u16string_view text) {
    std::u16string doubled;
    for (const char16_t unit : text) {
        doubled += unit;
        if (unit == u'&') doubled += u'&';
    }
    return doubled;
}
