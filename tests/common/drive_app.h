#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/run/explorer_app.h"
#include "app/run/host_services.h"
#include "app/view/folder_model.h"
#include "app/workflows/workflow_result.h"
#include "common/fake_host.h"
#include "common/scripted_explorer_ui.h"
#include "common/temp_dir.h"

// The explorer started on a fake drive: a folder of the test's own, accepted as a removable drive, with the
// program's file (no policy appended: the defaults apply) at its root, and a scripted window.

// The host's folders of a run, in the test's folder.
inline HostPaths DrivePaths(const TempDir& folder) {
    HostPaths paths;
    paths.runtime_dir = folder / "run";
    paths.cert_stores = folder / "stores";
    paths.settings_file = folder / "settings.ini";
    return paths;
}

// Types by name alone: none known.
class NoFileTypes : public FileTypeUi {
  public:
    FileTypeInfo TypeOfFileName(std::u16string_view) const override { return {}; }
};

class DriveAppTest : public ::testing::Test {
  protected:
    DriveAppTest() {
        std::filesystem::create_directories(drive);
        std::ofstream(program) << "a program without a policy";
    }
    void SetUp() override { ASSERT_EQ(application.InitInstance({}), app::StartResult::kRun); }

    // Writes `content` to `name` below the drive and returns its path.
    std::string Write(const std::string& name, const std::string& content = "plain text") {
        const std::filesystem::path path = std::filesystem::path(drive) / name;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
        return path.string();
    }

    // The rows `names` of the drive folder `folder` as the file list shows them, with their list indices.
    std::vector<app::SelectedRow> Rows(const std::string& folder, const std::vector<std::string>& names) {
        std::vector<app::FolderRow> rows;
        EXPECT_EQ(app::ListFolder(folder, types, app::NumberFormat{}, rows), kTkOk);
        std::vector<app::SelectedRow> selected;
        for (const std::string& name : names) {
            bool found = false;
            for (size_t index = 0; index < rows.size(); ++index) {
                if (std::filesystem::path(rows[index].path).filename() != name) continue;
                selected.push_back({index, rows[index]});
                found = true;
            }
            EXPECT_TRUE(found) << name;
        }
        return selected;
    }

    static mode_t ModeOf(const std::string& path) {
        struct stat info {};
        EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
        return info.st_mode & 07777;
    }

    TempDir temp;
    std::string drive = temp / "drive";
    std::string program = drive + "/carryvault";
    HostPaths paths = DrivePaths(temp);
    FakeHost host{drive};
    ScriptedExplorerUi ui;
    NoFileTypes types;
    app::CCVExplorerApp application{paths, host, ui, program};
};
