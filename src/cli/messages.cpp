/*
 * Writes cvault's one-line messages to standard error; a subject is passed through DisplayText and
 * printed as UTF-8, or as "?" when that conversion fails.
 */
#include "cli/messages.h"

#include <cstdio>

#include "encoding/display_text.h"
#include "encoding/encodings.h"

namespace cli {

void PrintError(const std::string& subject, const std::string& text) {
    std::fprintf(stderr, "cvault: %s: %s\n", Utf8Of(DisplayText(subject)).c_str(), text.c_str());
}

void PrintError(const std::string& text) {
    std::fprintf(stderr, "cvault: %s\n", text.c_str());
}

std::string Utf8Of(const std::u16string& text) {
    std::string utf8;
    return Utf16ToUtf8(text.c_str(), utf8) == kTkOk ? utf8 : "?";
}

}  // namespace cli
