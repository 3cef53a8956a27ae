#pragma once

#include <optional>
#include <string>

// Where cvault takes a password from: the first line of a file ("-" for standard input), or the terminal with
// echo off. The text is UTF-8 with its line end dropped.

namespace cli {

// The first line of `path` (standard input for "-"); nothing when it cannot be read.
[[nodiscard]] std::optional<std::string> ReadPasswordFile(const std::string& path, std::string& error);

// Asks on the terminal with echo off; with `confirm` asks twice and requires the same answer. Nothing when
// there is no terminal or the answers differ.
[[nodiscard]] std::optional<std::string> AskPassword(bool confirm, std::string& error);

// Overwrites the text before it is dropped.
void WipeText(std::string& text);

}  // namespace cli
