#pragma once

#include <string>
#include <string_view>

#include "crypto/status.h"
#include "host/host_paths.h"
#include "host/version.h"

// Context help pages, opened in the desktop's web browser.

// Context names of the help pages.
inline constexpr std::string_view kHelpAbout = "About_Carryvault";
inline constexpr std::string_view kHelpEncryptCertificate = "Carryvault_Encrypt_Certif";
inline constexpr std::string_view kHelpEncryptPassword = "Carryvault_Encrypt_Pass";
inline constexpr std::string_view kHelpDecryptPassword = "Carryvault_Decrypt_Pass";

// "https://SITE/bin/gethidpage?ux-context-string=CONTEXT&appid=TAV11-3-1&language=en&format=rendered"; the
// context is percent-encoded outside letters, digits and "-._~".
[[nodiscard]] std::string HelpLink(std::string_view site, std::string_view context,
                                   const ProductVersion& version);

// Opens `url` with the program `opener`, given the URL as its only argument (no shell), and waits up to two
// seconds for it to finish. kTkOk when it succeeded or is still running, kTkUnsupported when the opener
// cannot be started, kTkOpenFailed when it reported failure.
[[nodiscard]] TkStatus OpenUrl(const std::string& opener, const std::string& url);

// Opens the help page of `context` on the site of the settings. kTkBadArgument for an empty context,
// kTkBadData for a help site that is not a host name; otherwise OpenUrl's status.
[[nodiscard]] TkStatus ShowHelp(const HostPaths& paths, std::string_view context);
