#pragma once

#include <string>

// The login name of the user running the program, recorded in every key record it writes.

inline constexpr char16_t kUnknownUserName[] = u"unknownuser";

// The name of the real user id's account, or "unknownuser" when it cannot be read (no account entry, a name
// of 260 characters or more, or a name that is not valid UTF-8).
[[nodiscard]] std::u16string CurrentUserName();
