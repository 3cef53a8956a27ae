/*
 * Finds and opens context help. HelpPagesBeside picks the shipped page folder next to the program,
 * and HelpPage maps a context name to a page inside it. ShowHelp opens either that page as a file
 * URL or, when the settings name a help site, a link built by HelpLink. The opening goes through
 * OpenUrl, which starts the desktop's opener and briefly watches its exit status.
 */
#include "help.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>

#include "host/logging.h"
#include "host/settings.h"

extern char** environ;

namespace {

// About one hundred status checks at the 20 ms poll interval used below.
constexpr auto kOpenerWait = std::chrono::milliseconds(2000);

// Letters, digits and "-._~" are the only characters that pass unencoded and the only ones a
// context name may hold.
bool Unreserved(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// A host name or address with an optional port: nothing that could add a path, a query or credentials.
bool IsHostName(std::string_view site) {
    if (site.empty()) return false;
    for (char c : site) {
        // ':' is allowed for a port, as in "host:8443"; '/', '@', '?' and '#' all fail here.
        if (!Unreserved(c) && c != ':') return false;
    }
    return true;
}

std::string PercentEncoded(std::string_view text, std::string_view kept = {}) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (char c : text) {
        if (Unreserved(c) || kept.find(c) != std::string_view::npos) {
            out.push_back(c);
        } else {
            // The cast keeps bytes above 0x7F positive, so both nibbles index kHex within 0..15. A
            // space (0x20) becomes "%20", and each byte of a multibyte UTF-8 character is encoded
            // separately.
            auto byte = static_cast<unsigned char>(c);
            out += {'%', kHex[byte >> 4], kHex[byte & 15]};
        }
    }
    return out;
}

bool IsFile(const std::filesystem::path& path) {
    // The error_code overload turns a missing or unreadable file into false instead of an
    // exception.
    std::error_code ignored;
    return std::filesystem::is_regular_file(path, ignored);
}

}  // namespace

std::string HelpPagesBeside(const std::string& program) {
    const std::filesystem::path programs = std::filesystem::path(program).parent_path();
    // The bundle folder is tried before the installed one. lexically_normal folds the "..", so the
    // returned folder holds no ".." part.
    for (const char* folder : {kBundleHelpFolder, kInstalledHelpFolder}) {
        const std::filesystem::path pages = (programs / folder).lexically_normal();
        if (IsFile(pages / kHelpIndexPage)) return pages.string();
    }
    return {};
}

std::string HelpPage(const std::string& folder, std::string_view context) {
    // A context names a page of the folder, never a path out of it.
    if (folder.empty() || context.empty() || context.front() == '.' ||
        !std::ranges::all_of(context, Unreserved))
        return {};
    // Because the context was checked above, it can hold no '/' and cannot start with '.', so the
    // page always lies directly in `folder`.
    const std::filesystem::path page = std::filesystem::path(folder) / (std::string(context) + ".html");
    return IsFile(page) ? page.string() : std::string();
}

std::string FileUrl(std::string_view path) {
    return "file://" + PercentEncoded(path, "/");
}

std::string HelpLink(std::string_view site, std::string_view context, const ProductVersion& version) {
    // `site` is inserted unencoded, so callers must check it first; ShowHelp does so with
    // IsHostName.
    return "https://" + std::string(site) + "/bin/gethidpage?ux-context-string=" + PercentEncoded(context) +
           "&appid=TAV" + HelpVersionText(version) + "&language=en&format=rendered";
}

TkStatus OpenUrl(const std::string& opener, const std::string& url) {
    // posix_spawnp wants non-const argv strings, so the two are copied. argv[0] is the opener's
    // name and the URL is the only argument, with no shell to interpret its characters.
    std::string program = opener;
    std::string argument = url;
    char* arguments[] = {program.data(), argument.data(), nullptr};
    pid_t child = 0;
    int error = posix_spawnp(&child, program.c_str(), nullptr, nullptr, arguments, environ);
    if (error != 0) {
        CV_LOG(kLogFailure, 2, u"HelpProvider::OpenUrl", u"Starting %s failed. Error: %d",
               Utf16Argument(opener).c_str(), error);
        return kTkUnsupported;
    }
    auto deadline = std::chrono::steady_clock::now() + kOpenerWait;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        // With WNOHANG this returns 0 while the child still runs, which keeps the loop polling.
        pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child) {
            if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return kTkOk;
            // posix_spawnp reports a missing program through exit status 127 on some C libraries.
            if (WIFEXITED(status) && WEXITSTATUS(status) == 127) return kTkUnsupported;
            CV_LOG(kLogFailure, 2, u"HelpProvider::OpenUrl", u"%s failed. Status: %d",
                   Utf16Argument(opener).c_str(), status);
            return kTkOpenFailed;
        }
        // A wait error other than an interruption leaves the child's outcome unknowable, so it
        // counts as success.
        if (done < 0 && errno != EINTR) return kTkOk;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Still running (a browser started in the foreground): reap it whenever it ends.
    std::thread([child] { waitpid(child, nullptr, 0); }).detach();
    return kTkOk;
}

TkStatus ShowHelp(const HostPaths& paths, std::string_view context) {
    // An empty context could never name a page or a topic.
    if (context.empty()) return kTkBadArgument;
    std::string site = HelpSite(paths);
    // A configured site always takes precedence over the shipped pages.
    if (site.empty()) {
        const std::string page = HelpPage(paths.help_pages, context);
        if (page.empty()) {
            CV_LOG(kLogFailure, 2, u"HelpProvider::ShowHelp", u"No help page for %s in %s",
                   Utf16Argument(context).c_str(), Utf16Argument(paths.help_pages).c_str());
            return kTkNoSuchFile;
        }
        return OpenUrl(paths.url_opener, FileUrl(page));
    }
    // The host name check keeps a setting from adding a path, query or credentials to the link.
    if (!IsHostName(site)) {
        CV_LOG(kLogFailure, 2, u"HelpProvider::ShowHelp", u"HelpSite %s is not a host name",
               Utf16Argument(site).c_str());
        return kTkBadData;
    }
    return OpenUrl(paths.url_opener, HelpLink(site, context, BuiltVersion()));
}
