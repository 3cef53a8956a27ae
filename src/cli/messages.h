#pragma once

#include <string>

#include "app/conversion/outcome.h"

// cvault's messages: one line on standard error, "cvault: SUBJECT: TEXT".

namespace cli {

// `subject` (a path, say) is shown as every name is (DisplayText).
void PrintError(const std::string& subject, const std::string& text);
void PrintError(const std::string& text);

// The UTF-8 form of text for a message ("?" when it has none).
[[nodiscard]] std::string Utf8Of(const std::u16string& text);

}  // namespace cli
