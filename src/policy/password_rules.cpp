#include "policy/password_rules.h"

#include <array>
#include <cstdint>

namespace {

struct ClassCounts {
    int64_t uppercase = 0;
    int64_t lowercase = 0;
    int64_t digits = 0;
    int64_t special = 0;
};

ClassCounts CountClasses(std::u16string_view password) {
    ClassCounts counts;
    for (const char16_t unit : password) {
        if (unit >= u'A' && unit <= u'Z') {
            ++counts.uppercase;
        } else if (unit >= u'a' && unit <= u'z') {
            ++counts.lowercase;
        } else if (unit >= u'0' && unit <= u'9') {
            ++counts.digits;
        } else {
            ++counts.special;
        }
    }
    return counts;
}

// What line 6 names when the policy's set is empty: every character that is neither an ASCII letter nor a
// digit counts as special, and these are the ones a keyboard offers everywhere.
constexpr std::u16string_view kAsciiSpecials = u"!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~";

// The marks before the lines of a refused password's rules: the rule it broke, the rule it meets.
constexpr std::u16string_view kBrokenMark = u"\u2717 ";
constexpr std::u16string_view kMetMark = u"\u2713 ";

// The six lines of the rules help text.
std::array<std::u16string, 6> RuleLines(const Policy& policy) {
    const std::u16string_view specials = policy.specialChars.empty() ? kAsciiSpecials : policy.specialChars;
    return {FormatString(str::kRuleLength, {int64_t{policy.minLength}}),
            FormatString(str::kRuleUppercase, {int64_t{policy.minUppercase}}),
            FormatString(str::kRuleLowercase, {int64_t{policy.minLowercase}}),
            FormatString(str::kRuleDigits, {int64_t{policy.minDigits}}),
            FormatString(str::kRuleSpecial, {int64_t{policy.minSpecial}}),
            FormatString(str::kRuleSpecialSet, {specials})};
}

}  // namespace

bool PasswordMeetsRules(std::u16string_view password, const Policy& policy) {
    if (password.size() > kMaxPasswordLength || static_cast<int64_t>(password.size()) < policy.minLength)
        return false;
    const ClassCounts counts = CountClasses(password);
    return counts.uppercase >= policy.minUppercase && counts.lowercase >= policy.minLowercase &&
           counts.digits >= policy.minDigits && counts.special >= policy.minSpecial;
}

TkStatus CheckPassword(std::u16string_view password, std::u16string_view confirmation, RulesContext context,
                       const Policy& policy, MessageUi& ui) {
    if (password != confirmation) {
        ui.ShowMessage(str::kPasswordMismatch);
        return kTkPasswordRulesFailed;
    }
    if (PasswordMeetsRules(password, policy)) return kTkOk;
    if (context == RulesContext::kKeepAsDefault) {
        ui.ShowMessage(str::kCannotKeepDefault);
    } else {
        ui.ShowPasswordRules(RulesCheckText(password, policy));
    }
    return kTkPasswordRulesFailed;
}

std::u16string RulesHelpText(const Policy& policy) {
    std::u16string text;
    for (const std::u16string& line : RuleLines(policy)) text += (text.empty() ? u"" : u"\n") + line;
    return text;
}

std::u16string RulesCheckText(std::u16string_view password, const Policy& policy) {
    const ClassCounts counts = CountClasses(password);
    const int64_t length = static_cast<int64_t>(password.size());
    const bool met[] = {length >= policy.minLength && password.size() <= kMaxPasswordLength,
                        counts.uppercase >= policy.minUppercase, counts.lowercase >= policy.minLowercase,
                        counts.digits >= policy.minDigits, counts.special >= policy.minSpecial};
    const std::array<std::u16string, 6> lines = RuleLines(policy);
    std::u16string text(StringText(str::kRulesNotMet));
    for (size_t rule = 0; rule < std::size(met); ++rule)
        text += u'\n' + std::u16string(met[rule] ? kMetMark : kBrokenMark) + lines[rule];
    // The set of special characters is no rule of its own: it is shown in line with the rules.
    text += u"\n" + std::u16string(kMetMark.size(), u' ') + lines.back();
    return text;
}
