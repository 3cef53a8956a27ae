#pragma once

#include <string>
#include <string_view>

// The text a file name or path from the file system is shown with, in every list, dialog and message: UTF-8
// as it is, each byte that is not part of valid UTF-8 (an overlong form, a surrogate, a value above U+10FFFF,
// a sequence cut short, a stray continuation byte) as U+FFFD, so that the rest of the name stays readable.
[[nodiscard]] std::u16string DisplayText(std::string_view bytes);
