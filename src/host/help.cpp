#include "help.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "host/logging.h"
#include "host/settings.h"

extern char** environ;

namespace {

constexpr auto kOpenerWait = std::chrono::milliseconds(2000);

bool Unreserved(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// A host name or address with an optional port: nothing that could add a path, a query or credentials.
bool IsHostName(std::string_view site) {
    if (site.empty()) return false;
    for (char c : site) {
        if (!Unreserved(c) && c != ':') return false;
    }
    return true;
}

std::string PercentEncoded(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (char c : text) {
        if (Unreserved(c)) {
            out.push_back(c);
        } else {
            auto byte = static_cast<unsigned char>(c);
            out += {'%', kHex[byte >> 4], kHex[byte & 15]};
        }
    }
    return out;
}

}  // namespace

std::string HelpLink(std::string_view site, std::string_view context, const ProductVersion& version) {
    return "https://" + std::string(site) + "/bin/gethidpage?ux-context-string=" + PercentEncoded(context) +
           "&appid=TAV" + HelpVersionText(version) + "&language=en&format=rendered";
}

TkStatus OpenUrl(const std::string& opener, const std::string& url) {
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
        pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child) {
            if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return kTkOk;
            // posix_spawnp reports a missing program through exit status 127 on some C libraries.
            if (WIFEXITED(status) && WEXITSTATUS(status) == 127) return kTkUnsupported;
            CV_LOG(kLogFailure, 2, u"HelpProvider::OpenUrl", u"%s failed. Status: %d",
                   Utf16Argument(opener).c_str(), status);
            return kTkOpenFailed;
        }
        if (done < 0 && errno != EINTR) return kTkOk;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Still running (a browser started in the foreground): reap it whenever it ends.
    std::thread([child] { waitpid(child, nullptr, 0); }).detach();
    return kTkOk;
}

TkStatus ShowHelp(const HostPaths& paths, std::string_view context) {
    if (context.empty()) return kTkBadArgument;
    std::string site = HelpSite(paths);
    if (!IsHostName(site)) {
        CV_LOG(kLogFailure, 2, u"HelpProvider::ShowHelp", u"HelpSite %s is not a host name",
               Utf16Argument(site).c_str());
        return kTkBadData;
    }
    return OpenUrl(paths.url_opener, HelpLink(site, context, BuiltVersion()));
}
