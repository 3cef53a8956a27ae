#include "ui/string_table.h"

#include <gtest/gtest.h>

#include "common/scripted_message_ui.h"
#include "ui/message_ui.h"

namespace {

TEST(StringTable, HoldsTextsWordForWord) {
    struct Case {
        StringId id;
        std::u16string_view text;
    };
    const Case cases[] = {
        {161, u"The Password and Confirm Password do not match."},
        // a doubled blank inside the text
        {189,
         u"You have exceeded the maximum number of attempted passwords.  You will be allowed to try "
         u"decryption "
         u"again in %d seconds."},
        // trailing blanks belong to the text
        {395, u"Minimum password length required %d "},
        {396, u"Special characters allowed \"%s\" "},
        {114, u"Enter the password to decrypt the file: "},
        // control characters inside the text
        {371, u"Carryvault\t\rPlease select a location to decrypt file/folder"},
        {386,
         u"Carryvault cannot be launched from a fixed drive.\nPlease launch from a removable storage "
         u"device."},
        // mnemonic ampersands and the padding before the accelerator
        {302, u"Carryvault Help                  Ctrl+H"},
        {293, u"E&xit Alt+X"},
        {61211,
         u"This password will decrypt the file but cannot be saved as the Default Password. The password "
         u"does "
         u"not meet your complexity requirements. To set a Default Password, go to the Options menu and "
         u"select "
         u"Set default password."},
        {505, u"Carryvault Warning"},
    };
    for (const auto& c : cases) EXPECT_EQ(StringText(c.id), c.text) << c.id;
}

// The program is Carryvault in every text, and questions end without a blank before their mark.
TEST(StringTable, TextsNameTheProgramAndEndQuestionsCleanly) {
    for (StringId id = 0; id < 70000; ++id) {
        const std::u16string_view text = StringText(id);
        EXPECT_EQ(text.find(u"Velkora"), std::u16string_view::npos) << id;
        EXPECT_EQ(text.find(u" ?"), std::u16string_view::npos) << id;
    }
    EXPECT_EQ(FormatString(219, {int64_t{2}}), u"Carryvault has encrypted 2 files. ");
}

// Texts about a count read right for one and for many; the others are the same for every count.
TEST(StringTable, CountedTextsHaveASingularAndAPlural) {
    struct Case {
        StringId id;
        int64_t count;
        std::u16string_view expected;
    };
    const Case cases[] = {
        {188, 1, u"Incorrect password. 1 attempt remaining."},
        {188, 2, u"Incorrect password. 2 attempts remaining."},
        {188, 0, u"Incorrect password. 0 attempts remaining."},
        {289, 1, u"1 password attempt remaining"},
        {289, 4, u"4 password attempts remaining"},
        {253, 1, u"You may attempt decryption again in 1 second."},
        {253, 19, u"You may attempt decryption again in 19 seconds."},
        {219, 1, u"Carryvault has encrypted 1 file. "},
        {354, 3, u"Are you sure you want to delete these 3 items?"},
        {395, 1, u"Minimum password length required 1 "},
    };
    for (const Case& c : cases) EXPECT_EQ(FormatCountedString(c.id, c.count, {c.count}), c.expected) << c.id;
    EXPECT_TRUE(CountedText(1, 1).empty());
    EXPECT_TRUE(FormatCountedString(189, 1, {int64_t{1}}).ends_with(u"again in 1 second."));
    EXPECT_EQ(FormatCountedString(61321, 1, {int64_t{0}, int64_t{1}, int64_t{0}}),
              u"0 of 1 file decrypted; 0 skipped (links, special files); the rest unchanged.");
    // The table's text of a counted id is its plural, the form translation tools key it by.
    EXPECT_EQ(StringText(188), u"Incorrect password. %d attempts remaining.");
}

TEST(StringTable, UnknownIdGivesEmptyText) {
    EXPECT_TRUE(StringText(0).empty());
    EXPECT_TRUE(StringText(257).empty());
    EXPECT_TRUE(StringText(99999).empty());
}

// A translator that knows one text and one singular form: the others keep the table's own.
std::u16string_view TranslateOnlyName(StringId id, TextForm form) {
    if (id == str::kAttemptsRemaining && form == TextForm::kSingular) return u"Encore %d essai.";
    return id == str::kColumnName && form == TextForm::kUsual ? u"Nom" : u"";
}

TEST(StringTable, AsksTheTranslatorFirstAndKeepsTheTableTextWhereItHasNone) {
    SetTextTranslator(TranslateOnlyName);
    EXPECT_EQ(StringText(str::kColumnName), u"Nom");
    EXPECT_EQ(FormatString(str::kColumnName, {}), u"Nom");
    EXPECT_EQ(StringText(str::kEncryptedYes), u"Yes");
    // An id the table does not have stays unknown whatever the translator says.
    EXPECT_TRUE(StringText(257).empty());
    // A count of one takes the translated singular; others the plural, here the table's own.
    EXPECT_EQ(FormatCountedString(str::kAttemptsRemaining, 1, {int64_t{1}}), u"Encore 1 essai.");
    EXPECT_EQ(FormatCountedString(str::kAttemptsRemaining, 2, {int64_t{2}}),
              u"Incorrect password. 2 attempts remaining.");
    SetTextTranslator(nullptr);
    EXPECT_EQ(StringText(str::kColumnName), u"Name");
}

TEST(FormatText, FillsPlaceholders) {
    struct Case {
        std::u16string_view format;
        std::initializer_list<FormatArgument> args;
        std::u16string_view expected;
    };
    const Case cases[] = {
        {u"%d left", {int64_t{5}}, u"5 left"},
        {u"%d", {int64_t{-12000}}, u"-12000"},
        {u"a \"%s\" b", {std::u16string_view(u"x&y")}, u"a \"x&y\" b"},
        // positional arguments may repeat and come in any order
        {u"%2 to %1, %1", {int64_t{8}, int64_t{127}}, u"127 to 8, 8"},
        // sequential placeholders take the arguments in turn
        {u"%s=%d", {std::u16string_view(u"n"), int64_t{3}}, u"n=3"},
        {u"100%% of %d", {int64_t{2}}, u"100% of 2"},
        // a placeholder without its argument, a lone percent sign and an unknown kind stay as written
        {u"%d and %d", {int64_t{1}}, u"1 and %d"},
        {u"50% %x %", {}, u"50% %x %"},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatText(c.format, c.args), c.expected);
    EXPECT_EQ(FormatString(188, {int64_t{4}}), u"Incorrect password. 4 attempts remaining.");
}

TEST(MessageUi, ShowsTableTextsWithTheirTitle) {
    ScriptedMessageUi ui;
    ui.answers = {MessageResult::kRetry};
    EXPECT_EQ(ui.ShowWarning(161, MessageButtons::kRetryCancel), MessageResult::kRetry);
    EXPECT_EQ(ui.ShowMessage(161), MessageResult::kOk);
    ASSERT_EQ(ui.shown.size(), 2u);
    EXPECT_EQ(ui.shown[0].text, StringText(161));
    EXPECT_EQ(ui.shown[0].buttons, MessageButtons::kRetryCancel);
    EXPECT_EQ(MessageTitleText(ui.shown[0].title), u"Carryvault Warning");
    EXPECT_EQ(ui.shown[1].buttons, MessageButtons::kOk);
    EXPECT_EQ(MessageTitleText(ui.shown[1].title), u"Carryvault");
}

}  // namespace
