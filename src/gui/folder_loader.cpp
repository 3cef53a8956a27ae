/*
 * Runs folder listings off the interface thread and hands each result back through a queued call
 * on the loader's own thread. Listings and tree walks share one single-thread pool, so they finish
 * in the order asked; row descriptions use a second pool so they are not held up behind them. A
 * count of results not yet delivered drives the idle signal, and per-kind request numbers let
 * ListRows and ListTreePath drop results that a newer request has overtaken.
 */
#include "gui/folder_loader.h"

#include <QMetaObject>
#include <memory>

#include "container/path_names.h"
#include "gui/translation.h"

namespace {

FolderLoader::TreeLevel ListLevel(const std::string& folder) {
    FolderLoader::TreeLevel level;
    level.folder = folder;
    level.status = app::ListTreeFolders(folder, level.folders);
    return level;
}

}  // namespace

FolderLoader::FolderLoader(const FileTypeUi& types, QObject* parent)
    : QObject(parent), types_(types), numbers_(ShownNumberFormat()) {
    // One thread: listings come back in the order they were asked for.
    pool_.setMaxThreadCount(1);
    rowsPool_.setMaxThreadCount(1);
}

FolderLoader::~FolderLoader() {
    // clear() drops tasks that have not started, and waitForDone blocks on the one running, so no
    // work lambda is still using types_ or numbers_ once the destructor ends.
    for (QThreadPool* pool : {&pool_, &rowsPool_}) {
        pool->clear();
        pool->waitForDone();
    }
}

template <typename Result>
void FolderLoader::Run(QThreadPool& pool, std::function<Result()> work, std::function<void(Result)> deliver) {
    // pending_ is changed only on the loader's thread: raised here by the caller and lowered in
    // the queued delivery.
    ++pending_;
    pool.start([this, work = std::move(work), deliver = std::move(deliver)] {
        // The result goes into a shared_ptr so the queued functor captures only a pointer and
        // deliver can move the result out rather than copy it.
        auto result = std::make_shared<Result>(work());
        QMetaObject::invokeMethod(
            this,
            [this, deliver, result] {
                deliver(std::move(*result));
                if (--pending_ == 0) Q_EMIT idle();
            },
            Qt::QueuedConnection);
    });
}

void FolderLoader::ListRows(const std::string& folder, std::function<void(Listing)> done) {
    // Example: two ListRows calls in a row take numbers 1 and 2; when the first listing arrives
    // rowsRequest_ is already 2, so its done is skipped, though pending_ still drops.
    const uint64_t request = ++rowsRequest_;
    Run<Listing>(
        pool_,
        [this, folder] {
            Listing listing;
            listing.folder = folder;
            listing.status = app::ListFolder(folder, types_, numbers_, listing.rows);
            return listing;
        },
        [this, request, done = std::move(done)](Listing listing) {
            if (request == rowsRequest_) done(std::move(listing));
        });
}

void FolderLoader::ListTreePath(const std::string& root, const std::string& target,
                                std::function<void(std::vector<TreeLevel>)> done) {
    const uint64_t request = ++treeRequest_;
    Run<std::vector<TreeLevel>>(
        pool_,
        [root, target] {
            std::vector<TreeLevel> levels{ListLevel(root)};
            std::string folder = root;
            for (const std::string& step :
                 app::StepsFromRoot(root, target).value_or(std::vector<std::string>{})) {
                // The walk stops after the first level whose listing failed, so that level is the
                // last one returned, carrying its status.
                if (levels.back().status != kTkOk) break;
                folder = JoinPath(folder, step);
                levels.push_back(ListLevel(folder));
            }
            return levels;
        },
        [this, request, done = std::move(done)](std::vector<TreeLevel> levels) {
            if (request == treeRequest_) done(std::move(levels));
        });
}

void FolderLoader::ListChildren(const std::string& folder, std::function<void(TreeLevel)> done) {
    // No request number is taken here, so every ListChildren result is delivered, however many
    // were asked for since.
    Run<TreeLevel>(
        pool_, [folder] { return ListLevel(folder); }, std::move(done));
}

void FolderLoader::DescribeRows(std::vector<std::string> paths,
                                std::function<void(std::vector<app::FolderRow>)> done) {
    Run<std::vector<app::FolderRow>>(
        rowsPool_,
        [this, paths = std::move(paths)] {
            std::vector<app::FolderRow> rows;
            for (const std::string& path : paths) {
                app::FolderRow row;
                // Entries whose description fails are left out, so there may be fewer rows than
                // paths.
                if (app::DescribeEntry(path, types_, numbers_, row) == kTkOk) rows.push_back(std::move(row));
            }
            return rows;
        },
        std::move(done));
}
