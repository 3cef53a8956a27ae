/*
 * Turns the URL lists of mime data (the clipboard's, a drag's) into local file-system paths, and
 * answers drags and drops of them. A drag or drop is taken only when it is allowed, its source
 * offers copying and it carries at least one local file; the action is then always set to copy.
 */
#include "gui/file_lists.h"

#include <QClipboard>
#include <QDropEvent>
#include <QGuiApplication>
#include <QMimeData>
#include <QUrl>

#include "gui/gui_text.h"

std::vector<std::string> LocalFilesOf(const QMimeData* data) {
    std::vector<std::string> files;
    if (data == nullptr || !data->hasUrls()) return files;
    // URLs that are not local files, or whose local path is empty, are skipped, so the list can be
    // empty even when the data has URLs.
    for (const QUrl& url : data->urls())
        if (url.isLocalFile() && !url.toLocalFile().isEmpty())
            files.push_back(QStringToPath(url.toLocalFile()));
    return files;
}

bool ClipboardHasFiles() {
    return !ClipboardFiles().empty();
}

std::vector<std::string> ClipboardFiles() {
    return LocalFilesOf(QGuiApplication::clipboard()->mimeData());
}

namespace {

// A drag whose source does not offer to copy would be told its files were moved: it is refused.
bool CopyOffered(const QDropEvent* event) {
    return event->possibleActions().testFlag(Qt::CopyAction);
}

}  // namespace

void AnswerFileDrag(QDropEvent* event, bool allowed) {
    if (!allowed || !CopyOffered(event) || LocalFilesOf(event->mimeData()).empty()) return event->ignore();
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

std::vector<std::string> TakeDroppedFiles(QDropEvent* event, bool allowed) {
    // The files are listed only once the other checks pass; an empty list, whatever its cause,
    // refuses the drop.
    std::vector<std::string> files =
        allowed && CopyOffered(event) ? LocalFilesOf(event->mimeData()) : std::vector<std::string>{};
    if (files.empty()) {
        event->ignore();
        return files;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    return files;
}
