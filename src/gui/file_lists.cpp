#include "gui/file_lists.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QUrl>
#include <QDropEvent>

#include "gui/gui_text.h"

std::vector<std::string> LocalFilesOf(const QMimeData* data) {
    std::vector<std::string> files;
    if (data == nullptr || !data->hasUrls()) return files;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile() && !url.toLocalFile().isEmpty()) files.push_back(QStringToPath(url.toLocalFile()));
    return files;
}

bool ClipboardHasFiles() { return !ClipboardFiles().empty(); }

std::vector<std::string> ClipboardFiles() { return LocalFilesOf(QGuiApplication::clipboard()->mimeData()); }

namespace {

bool CopyEffect(const QDropEvent* event) { return event->modifiers().testFlag(Qt::ControlModifier); }

}  // namespace

void AnswerFileDrag(QDropEvent* event, bool allowed) {
    if (!allowed || LocalFilesOf(event->mimeData()).empty()) return event->ignore();
    event->setDropAction(CopyEffect(event) ? Qt::CopyAction : Qt::MoveAction);
    event->accept();
}

std::vector<std::string> TakeDroppedFiles(QDropEvent* event, bool allowed) {
    std::vector<std::string> files = allowed ? LocalFilesOf(event->mimeData()) : std::vector<std::string>{};
    if (files.empty()) {
        event->ignore();
        return files;
    }
    const bool copies = !CopyEffect(event);
    event->setDropAction(Qt::CopyAction);
    event->accept();
    if (!copies) files.clear();
    return files;
}
