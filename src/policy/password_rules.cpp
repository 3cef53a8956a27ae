#include "policy/password_rules.h"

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
        ui.ShowPasswordRules(RulesHelpText(policy));
    }
    return kTkPasswordRulesFailed;
}

std::u16string RulesHelpText(const Policy& policy) {
    std::u16string text = FormatString(str::kRuleLength, {int64_t{policy.minLength}});
    for (const auto& [id, value] :
         {std::pair{str::kRuleUppercase, policy.minUppercase},
          std::pair{str::kRuleLowercase, policy.minLowercase}, std::pair{str::kRuleDigits, policy.minDigits},
          std::pair{str::kRuleSpecial, policy.minSpecial}}) {
        text += u'\n';
        text += FormatString(id, {int64_t{value}});
    }
    text += u'\n';
    text += DoubleAmpersands(FormatString(str::kRuleSpecialSet, {std::u16string_view(policy.specialChars)}));
    return text;
}
