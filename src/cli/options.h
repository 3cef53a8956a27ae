#pragma once

#include <optional>
#include <string>
#include <vector>

// cvault's commands, their options and their usage texts.

namespace cli {

struct Options {
    std::string command;
    std::string format;  // empty: the policy's naming rule decides
    std::optional<std::string> policyFrom;
    std::optional<std::string> passwordFile;
    std::optional<std::string> pinFile;  // decrypt: a smart card's or token's PIN
    std::optional<std::string> output;
    bool keep = false;
    bool inPlace = false;
    bool force = false;                      // outputs may replace existing files
    std::vector<std::u16string> recipients;  // serial texts
    std::vector<std::string> paths;
};

// The usage text of `command` ("info", "encrypt", "decrypt", "certs"), or of every command for an empty one.
[[nodiscard]] std::string UsageOf(const std::string& command);

enum class Parsed { kOptions, kHelp, kError };

// Parses the options of `command` ("info", "encrypt" or "decrypt") from argv[2...]. kHelp when --help or -h
// is among them before "--" (and not an option's value), whatever else is wrong; kError with `error` set for
// anything else that is not right.
[[nodiscard]] Parsed ParseOptions(const std::string& command, int argc, char** argv, Options& options,
                                  std::string& error);

// What `cvault certs` was asked to do.
struct CertsRequest {
    std::string action;                       // empty (list the certificates), "import" or "remove"
    std::optional<std::string> passwordFile;  // import
    std::string operand;                      // import's FILE or remove's SERIAL
};

// Parses `cvault certs [import [--password-file F] FILE | remove SERIAL]` from argv[2...], as ParseOptions
// does.
[[nodiscard]] Parsed ParseCertsOptions(int argc, char** argv, CertsRequest& request, std::string& error);

}  // namespace cli
