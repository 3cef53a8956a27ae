#pragma once

#include <string>
#include <string_view>

#include "crypto/status.h"
#include "host/host_paths.h"
#include "host/version.h"

// Context help: the pages shipped with the program, or an organisation's help site when the settings name
// one, opened in the desktop's web browser.

// Context names of the help pages.
inline constexpr std::string_view kHelpAbout = "About_Carryvault";
inline constexpr std::string_view kHelpEncryptCertificate = "Carryvault_Encrypt_Certif";
inline constexpr std::string_view kHelpEncryptPassword = "Carryvault_Encrypt_Pass";
inline constexpr std::string_view kHelpDecryptPassword = "Carryvault_Decrypt_Pass";
// Every context the program links to; each has its page CONTEXT.html among the shipped pages.
inline constexpr std::string_view kHelpTopics[] = {kHelpAbout, kHelpEncryptCertificate, kHelpEncryptPassword,
                                                   kHelpDecryptPassword};
// The page that links to every other.
inline constexpr char kHelpIndexPage[] = "index.html";

// Where the help pages lie relative to the programs' folder: installed under the data folder (a build tree
// holds a copy in the same place), and in an issued drive's bundle in a folder beside the programs.
inline constexpr char kInstalledHelpFolder[] = "../share/carryvault/help";
inline constexpr char kBundleHelpFolder[] = "help";

// The folder of the pages shipped with the program file `program`: the bundle's beside it, else the data
// folder's; empty when neither holds the index page.
[[nodiscard]] std::string HelpPagesBeside(const std::string& program);

// The shipped page of `context` in `folder` (FOLDER/CONTEXT.html); empty when `context` is not a plain name
// or the page is missing.
[[nodiscard]] std::string HelpPage(const std::string& folder, std::string_view context);

// The file:// URL of the absolute path `path`, percent-encoded outside letters, digits, "-._~" and "/".
[[nodiscard]] std::string FileUrl(std::string_view path);

// "https://SITE/bin/gethidpage?ux-context-string=CONTEXT&appid=TAV11-3-1&language=en&format=rendered"; the
// context is percent-encoded outside letters, digits and "-._~".
[[nodiscard]] std::string HelpLink(std::string_view site, std::string_view context,
                                   const ProductVersion& version);

// Opens `url` with the program `opener`, given the URL as its only argument (no shell), and waits up to two
// seconds for it to finish. kTkOk when it succeeded or is still running, kTkUnsupported when the opener
// cannot be started, kTkOpenFailed when it reported failure.
[[nodiscard]] TkStatus OpenUrl(const std::string& opener, const std::string& url);

// Opens the help page of `context`: on the site the settings name (HelpSite), else the shipped page of
// HostPaths' help folder. kTkBadArgument for an empty context, kTkBadData for a help site that is not a host
// name, kTkNoSuchFile when no page is shipped for the context; otherwise OpenUrl's status.
[[nodiscard]] TkStatus ShowHelp(const HostPaths& paths, std::string_view context);
