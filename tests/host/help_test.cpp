#include "host/help.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "temp_tree.h"

namespace {

constexpr ProductVersion kVersion{{11, 3, 1, 1234}};

TEST(Version, HelpAndAboutTexts) {
    EXPECT_EQ(HelpVersionText(kVersion), "11-3-1");
    EXPECT_EQ("Version" + AboutVersionText(kVersion), "Version 11.3.1 (Build 1234)");
    EXPECT_EQ(HelpVersionText({{0, 10, 0, 7}}), "0-10-0");
}

TEST(Help, LinkCarriesContextVersionLanguageAndFormat) {
    EXPECT_EQ(HelpLink("help.example.org", kHelpAbout, kVersion),
              "https://help.example.org/bin/gethidpage?ux-context-string=About_Carryvault&appid=TAV11-3-1"
              "&language=en&format=rendered");
    // Characters that would change the query are escaped.
    EXPECT_EQ(
        HelpLink("h", "a&b c", kVersion),
        "https://h/bin/gethidpage?ux-context-string=a%26b%20c&appid=TAV11-3-1&language=en&format=rendered");
}

// An opener script that records its arguments, one per line, and exits with `status`.
std::string RecordingOpener(const TempTree& tree, int status) {
    std::string script =
        tree.Write("bin/opener", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " +
                                     tree.Path("opened") + "\nexit " + std::to_string(status) + "\n");
    chmod(script.c_str(), 0700);
    return script;
}

std::string Opened(const TempTree& tree) {
    std::stringstream opened;
    opened << std::ifstream(tree.Path("opened")).rdbuf();
    return opened.str();
}

// Without a help site the shipped page of each topic the program links to is opened; a HelpSite setting
// still sends the user to the organisation's site.
TEST(Help, ShowHelpOpensTheShippedPageUnlessTheSettingsNameASite) {
    TempTree tree;
    HostPaths paths = tree.Paths();
    paths.url_opener = RecordingOpener(tree, 0);
    paths.help_pages = CV_HELP_PAGES;
    for (const std::string_view topic : kHelpTopics) {
        ASSERT_EQ(ShowHelp(paths, topic), kTkOk) << topic;
        const std::string page = std::string(CV_HELP_PAGES) + "/" + std::string(topic) + ".html";
        EXPECT_EQ(Opened(tree), FileUrl(page) + "\n");
    }
    tree.Write("etc/carryvault/settings.ini", "HelpSite=help.example.org:8443\n");
    ASSERT_EQ(ShowHelp(paths, kHelpEncryptPassword), kTkOk);
    EXPECT_EQ(Opened(tree), HelpLink("help.example.org:8443", kHelpEncryptPassword, BuiltVersion()) + "\n");
}

// Every page links only to pages that are shipped (or to the web, which the help window refuses), and the
// index reaches every topic.
TEST(Help, TheShippedPagesLinkToEachOtherAndTheIndexReachesEveryTopic) {
    namespace fs = std::filesystem;
    const std::regex link(R"re(href="([^"]*)")re");
    std::set<std::string> fromIndex;
    size_t pages = 0;
    for (const auto& entry : fs::directory_iterator(CV_HELP_PAGES)) {
        if (entry.path().extension() != ".html") continue;
        ++pages;
        std::stringstream text;
        text << std::ifstream(entry.path()).rdbuf();
        const std::string html = text.str();
        for (auto match = std::sregex_iterator(html.begin(), html.end(), link);
             match != std::sregex_iterator(); ++match) {
            std::string target = (*match)[1];
            if (target.rfind("https://", 0) == 0) continue;
            target = target.substr(0, target.find('#'));
            ASSERT_FALSE(target.empty()) << entry.path();
            EXPECT_EQ(target.find('/'), std::string::npos)
                << entry.path() << " links out of the folder: " << target;
            EXPECT_TRUE(fs::is_regular_file(fs::path(CV_HELP_PAGES) / target))
                << entry.path() << ": " << target;
            if (entry.path().filename() == kHelpIndexPage) fromIndex.insert(target);
        }
    }
    EXPECT_GT(pages, std::size(kHelpTopics));
    for (const std::string_view topic : kHelpTopics) {
        EXPECT_FALSE(HelpPage(CV_HELP_PAGES, topic).empty()) << topic;
        EXPECT_TRUE(fromIndex.contains(std::string(topic) + ".html")) << topic;
    }
}

// The pages are found beside the program: in an issued bundle's own folder, else installed under the data
// folder; a context never names a path out of the folder.
TEST(Help, PagesAreFoundBesideTheProgramAndContextsStayInTheirFolder) {
    TempTree tree;
    tree.Write("usr/share/carryvault/help/index.html", "");
    EXPECT_EQ(HelpPagesBeside(tree.Path("usr/bin/carryvault")), tree.Path("usr/share/carryvault/help"));
    tree.Write("drive/Carryvault/help/index.html", "");
    EXPECT_EQ(HelpPagesBeside(tree.Path("drive/Carryvault/carryvault")), tree.Path("drive/Carryvault/help"));
    EXPECT_EQ(HelpPagesBeside(tree.Path("elsewhere/carryvault")), "");

    tree.Write("usr/share/carryvault/secret.html", "");
    const std::string folder = tree.Path("usr/share/carryvault/help");
    EXPECT_EQ(HelpPage(folder, "index"), folder + "/index.html");
    for (const char* context : {"../secret", "", "a/b", "missing"})
        EXPECT_EQ(HelpPage(folder, context), "") << context;
    EXPECT_EQ(FileUrl("/a b/%c/d.html"), "file:///a%20b/%25c/d.html");
}

TEST(Help, Failures) {
    TempTree tree;
    HostPaths paths = tree.Paths();
    paths.url_opener = RecordingOpener(tree, 4);
    EXPECT_EQ(ShowHelp(paths, ""), kTkBadArgument);
    EXPECT_EQ(ShowHelp(paths, kHelpAbout), kTkNoSuchFile) << "no page shipped";
    paths.help_pages = CV_HELP_PAGES;
    EXPECT_EQ(ShowHelp(paths, kHelpAbout), kTkOpenFailed);
    paths.url_opener = tree.Path("bin/no-such-opener");
    EXPECT_EQ(ShowHelp(paths, kHelpAbout), kTkUnsupported);
    tree.Write("etc/carryvault/settings.ini", "HelpSite=evil.example/x?y=\n");
    EXPECT_EQ(ShowHelp(paths, kHelpAbout), kTkBadData);
}

}  // namespace
