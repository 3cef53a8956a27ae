/*
 * Tests for the single-instance lock. The first SingleInstance to Acquire in a runtime folder owns
 * it and listens for raise requests. A later one learns it is not first, and through
 * AskFirstInstanceToRaise it asks the first to show a warning or bring its window forward. The
 * owner answers pending requests with AnswerRequests; after Release, the next Acquire is first
 * again.
 */
#include "host/single_instance.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "temp_tree.h"

namespace {

TEST(SingleInstance, ASecondProcessLearnsOfTheFirstAndAsksItToComeForward) {
    TempTree tree;
    HostPaths paths = tree.Paths();
    SingleInstance first;
    bool is_first = false;
    ASSERT_EQ(first.Acquire(paths, is_first), kTkOk);
    ASSERT_TRUE(is_first);
    EXPECT_GE(first.RequestDescriptor(), 0);
    std::vector<RaiseRequest> asked;
    // The callback's return is what the asking process receives, so a warning request gets false
    // and a window request gets true.
    const auto answer = [&asked](RaiseRequest request) {
        asked.push_back(request);
        return request == RaiseRequest::kWindow;  // the window comes forward; no warning is shown
    };
    EXPECT_FALSE(first.AnswerRequests(answer));

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The second start: its own open of the lock file conflicts with the first's lock.
        SingleInstance second;
        bool second_is_first = true;
        bool warning = true;
        bool window = false;
        // Each failed check ends the child with its own code, which the message below names.
        int code = second.Acquire(paths, second_is_first) != kTkOk                                       ? 1
                   : second_is_first                                                                     ? 2
                   : second.RequestDescriptor() != -1                                                    ? 3
                   : AskFirstInstanceToRaise(paths, RaiseRequest::kWarning, warning) != kTkOk || warning ? 4
                   : AskFirstInstanceToRaise(paths, RaiseRequest::kWindow, window) != kTkOk || !window   ? 5
                                                                                                         : 0;
        _exit(code);
    }
    int status = 0;
    pid_t ended = 0;
    while ((ended = waitpid(child, &status, WNOHANG)) == 0) {
        (void)first.AnswerRequests(answer);
        // The parent answers the child's requests between checks instead of blocking in waitpid.
        usleep(2000);
    }
    ASSERT_EQ(ended, child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "1 acquire failed, 2 took the lock, 3 listens, 4 no answer 'no warning', 5 no answer 'raised'";
    EXPECT_EQ(asked, (std::vector<RaiseRequest>{RaiseRequest::kWarning, RaiseRequest::kWindow}));
    EXPECT_FALSE(first.AnswerRequests(answer)) << "each request is answered once";

    // Once the first has gone, the next start is first again, and nobody is left to ask.
    first.Release();
    // raised starts true, so the check shows that a failed ask sets it to false.
    bool raised = true;
    EXPECT_NE(AskFirstInstanceToRaise(paths, RaiseRequest::kWindow, raised), kTkOk);
    EXPECT_FALSE(raised);
    SingleInstance next;
    ASSERT_EQ(next.Acquire(paths, is_first), kTkOk);
    EXPECT_TRUE(is_first);
}

TEST(SingleInstance, RefusesARuntimeFolderOthersCouldWriteOrALink) {
    TempTree tree;
    HostPaths paths = tree.Paths();
    paths.runtime_dir = tree.MakeFolder("shared");
    // A folder anyone may write is refused, and first is left false.
    chmod(paths.runtime_dir.c_str(), 0777);
    SingleInstance instance;
    bool first = true;
    EXPECT_EQ(instance.Acquire(paths, first), kTkAccessDenied);
    EXPECT_FALSE(first);

    tree.Link(tree.MakeFolder("private"), "link");
    // A runtime path that is a symbolic link is refused even though it points to a private folder;
    // the same instance is tried again.
    paths.runtime_dir = tree.Path("link");
    EXPECT_EQ(instance.Acquire(paths, first), kTkAccessDenied);
}

}  // namespace
