#pragma once

#include <QObject>
#include <QThreadPool>
#include <functional>
#include <string>
#include <vector>

#include "app/view/folder_model.h"

// Lists the drive's folders for the views on a thread of its own, so that the interface never waits for the
// disk (a listing opens and classifies every file). Results come back on the interface thread.
class FolderLoader final : public QObject {
    Q_OBJECT

  public:
    // The file list's rows of a folder.
    struct Listing {
        std::string folder;
        TkStatus status = kTkOk;
        std::vector<app::FolderRow> rows;
    };
    // The subfolders of a folder, for the tree.
    struct TreeLevel {
        std::string folder;
        TkStatus status = kTkOk;
        std::vector<app::TreeFolder> folders;
    };

    // `types` must outlive the loader. Create on the interface thread.
    explicit FolderLoader(const FileTypeUi& types, QObject* parent = nullptr);
    // Waits for the listing under way; results not yet delivered are dropped.
    ~FolderLoader() override;

    // Lists `folder`. `done` runs on the interface thread, unless a newer ListRows was asked for meanwhile.
    void ListRows(const std::string& folder, std::function<void(Listing)> done);
    // The subfolders of `root` and of every folder on the way down to `target` (root first; the walk stops
    // at a folder that cannot be read or is missing). `done` runs unless a newer ListTreePath was asked for.
    void ListTreePath(const std::string& root, const std::string& target,
                      std::function<void(std::vector<TreeLevel>)> done);
    // The subfolders of `folder`; `done` always runs.
    void ListChildren(const std::string& folder, std::function<void(TreeLevel)> done);
    // The rows of the entries `paths` (those that can still be looked at), on a thread of their own so that
    // they are not held up behind a long listing: the rows an operation changed are shown as it ends.
    // `done` always runs.
    void DescribeRows(std::vector<std::string> paths, std::function<void(std::vector<app::FolderRow>)> done);

    // Listings asked for and not yet delivered.
    [[nodiscard]] int Pending() const { return pending_; }

  Q_SIGNALS:
    // Every listing asked for has been delivered.
    void idle();

  private:
    // Runs `work` on the loader's thread and hands its result to `deliver` on the interface thread.
    template <typename Result>
    void Run(QThreadPool& pool, std::function<Result()> work, std::function<void(Result)> deliver);

    const FileTypeUi& types_;
    const app::NumberFormat numbers_;
    int pending_ = 0;
    uint64_t rowsRequest_ = 0;
    uint64_t treeRequest_ = 0;
    QThreadPool pool_;
    QThreadPool rowsPool_;
};
