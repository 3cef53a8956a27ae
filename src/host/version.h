#pragma once

#include <array>
#include <cstdint>
#include <string>

// The program's four-part version (major.minor.build.revision, 16 bits each), fixed at build time.
struct ProductVersion {
    std::array<uint16_t, 4> parts;
};

// The version this program was built as.
[[nodiscard]] ProductVersion BuiltVersion();

// For help links: the first three parts joined with '-', "11-3-1" for 11.3.1.1234.
[[nodiscard]] std::string HelpVersionText(const ProductVersion& version);

// For the About box, with its leading blank: " 11.3.1 (Build 1234)".
[[nodiscard]] std::string AboutVersionText(const ProductVersion& version);
