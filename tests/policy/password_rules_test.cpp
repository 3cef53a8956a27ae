/*
 * Checks the password policy functions against literal expectations. PasswordMeetsRules is run on
 * a table of passwords and policies. CheckPassword runs through a ScriptedMessageUi that records
 * each message it is asked to show. The two texts built from a policy, the plain rules list and
 * the marked check list, are compared in full. CheckPassword's tests read ui.shown after the
 * calls, so the number of messages is itself an assertion: a passing check adds none.
 */
#include "policy/password_rules.h"

#include <gtest/gtest.h>

#include <string>

#include "common/scripted_message_ui.h"

namespace {

// Fourteen units with at least one uppercase letter, lowercase letter and digit, and no special
// minimum. Under it a 14-unit all-lowercase password with a digit breaks only the uppercase rule.
Policy StrictPolicy() {
    Policy policy;
    policy.minLength = 14;
    policy.minUppercase = 1;
    policy.minLowercase = 1;
    policy.minDigits = 1;
    return policy;
}

TEST(PasswordRules, ClassesAndLengths) {
    Policy lower;
    lower.minLowercase = 1;
    Policy special;
    special.minSpecial = 1;
    special.specialChars = u"!";
    Policy anyLength;
    anyLength.minLength = 0;
    // Each case holds a reference to one of the policies declared above, so those locals must
    // outlive the loop.
    struct Case {
        const char* what;
        std::u16string password;
        const Policy& policy;
        bool passes;
    };
    const Policy defaults;
    const Policy strict = StrictPolicy();
    // The cases pin these rules. Lowercase credit goes only to plain letters, so eight accented
    // ones fail a one-lowercase policy while seven plus 'a' pass. Length is capped: 127 units pass
    // and 128 fail even with minimum 0. A '#' or a blank counts as special whatever the named set.
    // The emoji adds two units, so 13 + 2 = 15 reaches the minimum of 14.
    const Case cases[] = {
        {"eight letters with a digit, default policy", u"abcdefg1", defaults, true},
        {"seven units are too short", u"abcdefg", defaults, false},
        {"accented lowercase letters count as special", u"\u00E9\u00E8\u00E0\u00E7\u00EA\u00EB\u00EF\u00F4",
         lower, false},
        {"one plain lowercase letter is enough", u"\u00E9\u00E8\u00E0\u00E7\u00EA\u00EB\u00EFa", lower, true},
        {"127 units pass the length step", std::u16string(127, u'x'), anyLength, true},
        {"128 units fail it even with no minimum", std::u16string(128, u'x'), anyLength, false},
        {"a special outside the named set still counts", u"abc#defgh", special, true},
        {"no special at all", u"abcdefghi", special, false},
        {"a blank is special", u"abcd efgh", special, true},
        {"fourteen units without an uppercase letter", u"abcdefghijklm1", strict, false},
        {"fourteen units with every class", u"Abcdefghijklm1", strict, true},
        {"a surrogate pair counts as two special units", u"Abcdefghijkl1\U0001F600", strict, true},
    };
    for (const auto& c : cases) EXPECT_EQ(PasswordMeetsRules(c.password, c.policy), c.passes) << c.what;
}

TEST(PasswordRules, MismatchIsReportedAlone) {
    ScriptedMessageUi ui;
    // Three units (too short as well), the confirmation differing in its last unit.
    EXPECT_EQ(CheckPassword(u"abc", u"abd", RulesContext::kEncryptionDialog, Policy{}, ui),
              kTkPasswordRulesFailed);
    // Only the mismatch is reported though "abc" is also too short, so the match comparison comes
    // first and ends the check.
    ASSERT_EQ(ui.shown.size(), 1u);
    EXPECT_EQ(ui.shown[0].text, u"The Password and Confirm Password do not match.");
    // Case matters.
    EXPECT_EQ(CheckPassword(u"Abcdefgh1", u"abcdefgh1", RulesContext::kKeepAsDefault, Policy{}, ui),
              kTkPasswordRulesFailed);
    // The second call, whose passwords differ only in the case of the first letter, added exactly
    // one more message.
    EXPECT_EQ(ui.shown.size(), 2u);
    // The platform failure result checked here maps to the same rules-failed status that
    // CheckPassword returns.
    EXPECT_EQ(kTkPasswordRulesFailed, TkStatusFromPlatformResult(0x80004005));
}

TEST(PasswordRules, FailureMessageDependsOnTheContext) {
    const Policy policy = StrictPolicy();
    ScriptedMessageUi ui;
    EXPECT_EQ(
        CheckPassword(u"abcdefghijklm1", u"abcdefghijklm1", RulesContext::kEncryptionDialog, policy, ui),
        kTkPasswordRulesFailed);
    EXPECT_EQ(CheckPassword(u"short", u"short", RulesContext::kKeepAsDefault, policy, ui),
              kTkPasswordRulesFailed);
    EXPECT_EQ(
        CheckPassword(u"Abcdefghijklm1", u"Abcdefghijklm1", RulesContext::kEncryptionDialog, policy, ui),
        kTkOk);
    // The first call fails only the uppercase rule and the second only the length, yet just two
    // messages appear because the third call passes and shows nothing.
    ASSERT_EQ(ui.shown.size(), 2u);
    // In the encryption dialog a refusal shows the marked rules text under the normal title, while
    // the keep-as-default context shows the fixed table text 61211 instead.
    EXPECT_EQ(ui.shown[0].text, RulesCheckText(u"abcdefghijklm1", policy));
    EXPECT_EQ(ui.shown[0].title, MessageTitle::kNormal);
    EXPECT_EQ(ui.shown[1].text, StringText(61211));
}

// The help text is shown as plain text: an "&" of the set shows once.
TEST(PasswordRules, HelpTextHasSixLinesAndShowsTheSetAsItIs) {
    Policy policy = StrictPolicy();
    policy.specialChars = u"A&B";
    // The expected text has six lines, each a label followed by a number or a quoted set and a
    // trailing blank. The last line has no newline, and the special minimum reads 0 because
    // StrictPolicy leaves it unset.
    EXPECT_EQ(RulesHelpText(policy),
              u"Minimum password length required 14 \n"
              u"Minimum no of upper chars required 1 \n"
              u"Minimum no of lower chars required 1 \n"
              u"Minimum no of digits required 1 \n"
              u"Minimum no of special chars required 0 \n"
              u"Special characters allowed \"A&B\" ");
    const std::u16string defaults = RulesHelpText(Policy{});
    // The default policy's minimum length is 8, the text before the first newline.
    EXPECT_EQ(defaults.substr(0, defaults.find(u'\n')), u"Minimum password length required 8 ");
    // The default set is kSpecials30 quoted as it is: its own quote and backslash appear
    // unescaped.
    EXPECT_NE(defaults.find(u"\"!@#$%&*+?<>^()-_={}[]|\\;:'\"/,.\" "), std::u16string::npos);
    // Without a set of its own, the policy names the characters every password is credited with.
    policy.specialChars.clear();
    EXPECT_TRUE(RulesHelpText(policy).ends_with(
        u"\nSpecial characters allowed \"!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~\" "));
}

// A refused password is shown the rules with the ones it broke marked.
TEST(PasswordRules, ARefusedPasswordIsToldWhichRulesItBroke) {
    Policy policy = StrictPolicy();
    policy.minSpecial = 1;
    // Against "abcdefghijklm1" (14 units, no uppercase, no special), the length, lowercase and
    // digit lines get a check mark and the uppercase and special lines a cross. The closing set
    // line has two blanks in place of a mark.
    EXPECT_EQ(RulesCheckText(u"abcdefghijklm1", policy),
              u"The password does not meet the minimum requirements. It must contain the following:\n"
              u"\u2713 Minimum password length required 14 \n"
              u"\u2717 Minimum no of upper chars required 1 \n"
              u"\u2713 Minimum no of lower chars required 1 \n"
              u"\u2713 Minimum no of digits required 1 \n"
              u"\u2717 Minimum no of special chars required 1 \n"
              u"  Special characters allowed \"" +
                  policy.specialChars + u"\" ");
    const std::u16string tooShort = RulesCheckText(u"Ab1!", policy);
    EXPECT_NE(tooShort.find(u"\n\u2717 Minimum password length required 14 \n"), std::u16string::npos);
    // "Ab1!" has only 4 units, so length alone is crossed. Its one uppercase letter, lowercase
    // letter, digit and special unit each meet the minimum of 1.
    EXPECT_EQ(tooShort.find(u"\u2717 Minimum no"), std::u16string::npos);
}

}  // namespace
