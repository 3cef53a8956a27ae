/*
 * Tests for the delete workflow, run against a real temporary drive from the DriveAppTest fixture
 * and a scripted UI that replays preset answers and records questions, messages and view calls.
 * Each test writes files, picks list rows with Rows, calls DeleteSelection or DeleteFolder, then
 * checks the file system, the returned result and the recorded UI traffic. The view calls show the
 * order the workflow keeps: the watcher is stopped before anything is removed and started again
 * afterwards, with a refresh between them only when a folder went. The last test builds its own
 * application over an IssuedLayout to check that the bundle is refused.
 */
#include "app/workflows/delete_workflow.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "app/conversion/container_handle.h"
#include "common/drive_app.h"
#include "common/issued_layout.h"
#include "encoding/display_text.h"
#include "ui/string_table.h"

namespace {

namespace fs = std::filesystem;

class DeleteWorkflow : public DriveAppTest {
  protected:
    // Copies the string table entry so it compares directly with the u16string messages the UI
    // recorded.
    static std::u16string Text(StringId id) { return std::u16string(StringText(id)); }
    bool Exists(const std::string& path) {
        std::error_code error;
        // symlink_status does not follow links, so a link is checked as itself and counts as
        // present even when its target is gone; the error_code overload makes a missing path
        // report false instead of throwing.
        return fs::exists(fs::symlink_status(path, error));
    }
};

TEST_F(DeleteWorkflow, TheCountQuestionAnsweredYesOrNo) {
    // The kNo pass runs first and leaves every file in place, so the kYes pass rewrites the same
    // names before deleting them.
    for (const QuestionResult answer : {QuestionResult::kNo, QuestionResult::kYes}) {
        SCOPED_TRACE(static_cast<int>(answer));
        const std::vector<std::string> items = {Write("b.txt"), Write("docs/deep/c.txt"), Write("e.txt")};
        // a.txt is written but never selected; it sorts first, which puts b.txt at row 1 and gives
        // selectRow a row before the selection to land on.
        Write("a.txt");
        ui.questionAnswers = {answer};
        ui.questions.clear();
        ui.viewCalls.clear();
        // The folder counts as one item although it holds a nested file, which is why the question
        // says 3 items.
        const std::vector<app::SelectedRow> three = Rows(drive, {"b.txt", "docs", "e.txt"});
        ASSERT_EQ(three[0].index, 1u) << "a.txt comes first";

        const app::DeleteResult result = app::DeleteSelection(application, three);

        EXPECT_EQ(ui.questions,
                  std::vector<std::u16string>{u"Are you sure you want to delete these 3 items?"});
        EXPECT_EQ(ui.questionTitles.back(), str::kConfirmDeletionTitle);
        EXPECT_EQ(ui.questionCounts.back(), 1u) << "Yes and No only";
        EXPECT_TRUE(Exists(drive + "/a.txt"));
        if (answer == QuestionResult::kNo) {
            EXPECT_FALSE(result.confirmed);
            for (const std::string& item : items) EXPECT_TRUE(Exists(item)) << item;
            EXPECT_TRUE(result.removedRows.empty());
            // Answering No still stops and restarts the watcher, but nothing is refreshed.
            EXPECT_EQ(ui.viewCalls, (std::vector<std::string>{"stop watcher", "start watcher"}));
        } else {
            EXPECT_TRUE(result.confirmed);
            for (const std::string& item : items) EXPECT_FALSE(Exists(item)) << item;
            EXPECT_FALSE(Exists(drive + "/docs"));
            EXPECT_EQ(result.removedRows,
                      (std::vector<size_t>{three[0].index, three[1].index, three[2].index}));
            // The first selected row is index 1, so the row before it is 0.
            EXPECT_EQ(result.selectRow, 0u) << "the row before the first selected";
            EXPECT_TRUE(result.folderDeleted);
            // Because a folder went, a refresh sits between stopping and starting the watcher.
            EXPECT_EQ(ui.viewCalls, (std::vector<std::string>{"stop watcher", "refresh", "start watcher"}));
        }
    }
}

// A lone container is named in the question by its plain name: the row report.doc.xml is asked
// about as 'report.doc'.
TEST_F(DeleteWorkflow, OneContainerIsNamedAsTheListShowsIt) {
    const std::string plain = Write("report.doc");
    {
        // The handle is scoped so the container is finished and closed before the plain file is
        // removed.
        app::ContainerHandle container;
        ASSERT_EQ(CreateContainer(*container, plain), kTkOk);
        ASSERT_EQ(AddPasswordSlot(*container, u"Correct horse 1"), kTkOk);
        ASSERT_EQ(EncryptPayload(*container, OutputTarget(plain + ".xml"), nullptr), kTkOk);
    }
    // With the plain file gone, only the container remains on the drive for Rows to find.
    fs::remove(plain);
    ui.questionAnswers = {QuestionResult::kYes};

    const app::DeleteResult result = app::DeleteSelection(application, Rows(drive, {"report.doc.xml"}));

    EXPECT_EQ(ui.questions, std::vector<std::u16string>{u"Are you sure you want to delete 'report.doc'?"});
    EXPECT_FALSE(Exists(plain + ".xml"));
    EXPECT_EQ(result.removedRows.size(), 1u);
    EXPECT_FALSE(result.folderDeleted);
    EXPECT_EQ(ui.viewCalls, (std::vector<std::string>{"stop watcher", "start watcher"}))
        << "files only: no refresh";
}

// Both a top-level directory link and links inside a deleted folder point outside the drive; the
// delete must unlink them, never descend into or remove their targets.
TEST_F(DeleteWorkflow, ALinkIsRemovedAsANameAndItsTargetStays) {
    const std::string outside = temp / "outside";
    fs::create_directories(outside);
    std::ofstream(outside + "/precious.txt") << "keep me";
    fs::create_directory_symlink(outside, drive + "/link");
    Write("folder/file.txt");
    fs::create_directory_symlink(outside, drive + "/folder/inner-link");
    fs::create_symlink(outside + "/precious.txt", drive + "/folder/file-link");
    ui.questionAnswers = {QuestionResult::kYes};

    const app::DeleteResult result = app::DeleteSelection(application, Rows(drive, {"link", "folder"}));

    EXPECT_EQ(result.removedRows.size(), 2u);
    EXPECT_TRUE(result.failures.empty());
    EXPECT_FALSE(Exists(drive + "/link"));
    EXPECT_FALSE(Exists(drive + "/folder"));
    // The outside file keeps its exact bytes, proving neither the file link nor the directory
    // links were followed.
    EXPECT_EQ(ReadFileBytes(outside + "/precious.txt"),
              (std::vector<uint8_t>{'k', 'e', 'e', 'p', ' ', 'm', 'e'}));
}

TEST_F(DeleteWorkflow, TheProgramsOwnFileIsNeverDeleted) {
    // First in the selection: refused before anything is asked.
    Write("a.txt");
    // The program's own file is the first row, so nothing is asked and a.txt survives as well.
    EXPECT_FALSE(app::DeleteSelection(application, Rows(drive, {"carryvault", "a.txt"})).confirmed);
    EXPECT_EQ(ui.messages, std::vector<std::u16string>{Text(str::kCannotDeleteProgram)});
    EXPECT_TRUE(ui.questions.empty());
    EXPECT_TRUE(Exists(drive + "/a.txt"));

    // Later in the selection: what comes before it goes, the rest stays.
    ui.messages.clear();
    Write("z.txt");
    const std::vector<app::SelectedRow> rows = Rows(drive, {"a.txt", "carryvault", "z.txt"});
    // a.txt, before the program in the selection, is removed; the run stops at the program, so
    // z.txt after it stays.
    const app::DeleteResult later = app::DeleteSelection(application, rows);
    EXPECT_EQ(ui.messages, std::vector<std::u16string>{Text(str::kCannotDeleteProgram)});
    EXPECT_EQ(later.removedRows, std::vector<size_t>{rows[0].index});
    EXPECT_TRUE(Exists(program));
    EXPECT_TRUE(Exists(drive + "/z.txt"));

    // Inside a folder deleted from the tree, under another name: everything else goes, the program and its
    // folder stay.
    const std::string folder = drive + "/bin";
    fs::create_directories(folder);
    // A hard link gives the program a second name inside bin; it is still recognised, so the match
    // does not rest on the name alone.
    fs::create_hard_link(program, folder + "/cv");
    Write("bin/other.txt");
    ui.messages.clear();
    ui.questionAnswers = {QuestionResult::kYes};
    const app::DeleteFolderResult tree = app::DeleteFolder(application, folder);
    EXPECT_EQ(ui.messages, std::vector<std::u16string>{Text(str::kCannotDeleteProgram)});
    // The folder cannot go while it still holds the program, so the tree delete reports not
    // deleted while its other files are gone.
    EXPECT_FALSE(tree.deleted);
    EXPECT_TRUE(Exists(folder + "/cv"));
    EXPECT_FALSE(Exists(folder + "/other.txt"));
}

TEST_F(DeleteWorkflow, ATreeFolderGoesAfterTheQuestionAndTheListShowsItsParent) {
    Write("outer/inner/x.txt");
    application.currentFolder = drive + "/outer/inner";
    // Two answers are queued, one per DeleteFolder call: the first refuses, the second confirms.
    ui.questionAnswers = {QuestionResult::kNo, QuestionResult::kYes};

    EXPECT_FALSE(app::DeleteFolder(application, drive + "/outer/inner").deleted);
    EXPECT_TRUE(Exists(drive + "/outer/inner/x.txt"));
    // A trailing slash names the same folder; the question still calls it 'inner'.
    const app::DeleteFolderResult result = app::DeleteFolder(application, drive + "/outer/inner/");

    EXPECT_TRUE(result.deleted);
    EXPECT_EQ(ui.questions, (std::vector<std::u16string>{u"Are you sure you want to delete 'inner'?",
                                                         u"Are you sure you want to delete 'inner'?"}));
    EXPECT_FALSE(Exists(drive + "/outer/inner"));
    // The current folder lay inside the deleted one, so the list moves to its parent and the
    // status line shows that path after three spaces.
    EXPECT_EQ(application.currentFolder, drive + "/outer");
    EXPECT_EQ(ui.statusTexts.back(), u"   " + DisplayText(drive + "/outer"));

    // The drive itself is not removed from under the program.
    ui.questions.clear();
    // Deleting the drive root is refused before any question is asked.
    EXPECT_FALSE(app::DeleteFolder(application, drive).confirmed);
    EXPECT_TRUE(ui.questions.empty());
    EXPECT_TRUE(Exists(drive + "/outer"));
}

// The program runs from an issued drive's bundle: no file of the bundle is removed, nothing is asked first.
TEST(IssuedDriveDelete, TheBundleIsRefusedBeforeAnythingIsRemoved) {
    // Builds its own application whose program path lies inside the issued bundle, so the bundle
    // counts as the program's own.
    TempDir temp;
    const std::string drive = temp / "drive";
    const IssuedLayout layout(drive);
    const std::string document = WriteFileText(drive + "/report.txt", "the user's own");
    FakeHost host(drive);
    ScriptedExplorerUi ui;
    app::CCVExplorerApp application(DrivePaths(temp), host, ui, layout.program);
    ASSERT_EQ(application.InitInstance({}), app::StartResult::kRun);
    // Snapshot of the bundle's files, compared at the end to prove nothing in it changed.
    const std::map<std::string, std::string> before = layout.Contents();
    const auto row = [](size_t index, const std::string& path) {
        app::SelectedRow selected;
        selected.index = index;
        selected.row.path = path;
        return selected;
    };
    const std::u16string refused(StringText(str::kCannotDeleteProgram));

    // Each bundle entry is tried as the first row ahead of the user's document; each time the
    // whole selection is refused with one message.
    for (const std::string& first : {layout.launcher, layout.readMe, layout.folder}) {
        SCOPED_TRACE(first);
        ui.messages.clear();
        const std::vector<app::SelectedRow> rows = {row(0, first), row(1, document)};
        EXPECT_FALSE(app::DeleteSelection(application, rows).confirmed);
        EXPECT_EQ(ui.messages, std::vector<std::u16string>{refused});
    }
    ui.messages.clear();
    EXPECT_FALSE(app::DeleteFolder(application, layout.folder + "/plugins").confirmed);
    EXPECT_EQ(ui.messages, std::vector<std::u16string>{refused});
    EXPECT_TRUE(ui.questions.empty()) << "refused before the question";
    EXPECT_EQ(layout.Contents(), before);
    EXPECT_TRUE(fs::exists(document));
    // The application is not owned by a fixture here, so the run is ended explicitly.
    application.ExitInstance();
}

}  // namespace
