#include "host/help.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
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

TEST(Help, ShowHelpRunsTheOpenerWithTheLinkAsItsOnlyArgument) {
    TempTree tree;
    HostPaths paths = tree.Paths();
    paths.url_opener = RecordingOpener(tree, 0);
    tree.Write("etc/carryvault/settings.ini", "HelpSite=help.example.org:8443\n");
    ASSERT_EQ(ShowHelp(paths, kHelpEncryptPassword), kTkOk);
    std::stringstream opened;
    opened << std::ifstream(tree.Path("opened")).rdbuf();
    EXPECT_EQ(opened.str(), HelpLink("help.example.org:8443", kHelpEncryptPassword, BuiltVersion()) + "\n");
}

TEST(Help, Failures) {
    TempTree tree;
    HostPaths paths = tree.Paths();
    paths.url_opener = RecordingOpener(tree, 4);
    EXPECT_EQ(ShowHelp(paths, ""), kTkBadArgument);
    EXPECT_EQ(ShowHelp(paths, kHelpAbout), kTkOpenFailed);
    paths.url_opener = tree.Path("bin/no-such-opener");
    EXPECT_EQ(ShowHelp(paths, kHelpAbout), kTkUnsupported);
    tree.Write("etc/carryvault/settings.ini", "HelpSite=evil.example/x?y=\n");
    EXPECT_EQ(ShowHelp(paths, kHelpAbout), kTkBadData);
}

}  // namespace
