#pragma once

#include <string>
#include <string_view>

#include "crypto/status.h"
#include "policy/policy.h"
#include "ui/message_ui.h"

// The policy's password complexity rules, applied to passwords that protect new files and to passwords kept
// as the run's default. Passwords typed only to decrypt are not checked.

inline constexpr size_t kMaxPasswordLength = 127;

// The generic failure of a password that breaks the rules (the platform's E_FAIL as a status).
inline constexpr TkStatus kTkPasswordRulesFailed = -0x4005;

// Who asks: the message a failure shows depends on it.
enum class RulesContext {
    kEncryptionDialog,  // shows the rules help text
    kKeepAsDefault,     // shows message 61211
};

// Whether `password` has an allowed length and the minimum count of each class. Each UTF-16 code unit counts
// in the first class that matches, in C-locale terms: "A"-"Z", "a"-"z", "0"-"9", and everything else special.
[[nodiscard]] bool PasswordMeetsRules(std::u16string_view password, const Policy& policy);

// The full check: a password that differs from its confirmation shows message 161 and nothing else; one that
// breaks the rules shows the context's message (in the encryption dialog, RulesCheckText). kTkOk or
// kTkPasswordRulesFailed.
[[nodiscard]] TkStatus CheckPassword(std::u16string_view password, std::u16string_view confirmation,
                                     RulesContext context, const Policy& policy, MessageUi& ui);

// The six-line rules help text, shown as plain text. A policy without special characters names those a
// password is credited with anyway: every ASCII character that is neither a letter nor a digit.
[[nodiscard]] std::u16string RulesHelpText(const Policy& policy);

// What a refused password is told: message 262, then the help text's lines, each rule marked as broken (✗) or
// met (✓) by `password`.
[[nodiscard]] std::u16string RulesCheckText(std::u16string_view password, const Policy& policy);
