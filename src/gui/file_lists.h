#pragma once

#include <string>
#include <vector>

class QMimeData;

// Lists of files handed between programs (the clipboard, drag and drop) as `text/uri-list` data.

// The local files of `data`, as file-system paths; empty when it carries none (or no data at all).
[[nodiscard]] std::vector<std::string> LocalFilesOf(const QMimeData* data);

// The clipboard holds a list of files to paste.
[[nodiscard]] bool ClipboardHasFiles();

// The files of the clipboard's list.
[[nodiscard]] std::vector<std::string> ClipboardFiles();

class QDropEvent;

// A drag of files over a view of the drive: accepted when it carries local files and `allowed`, with the move
// effect, or the copy effect while Ctrl is held.
void AnswerFileDrag(QDropEvent* event, bool allowed);

// A drop of files on a view of the drive: the files to copy onto the drive. Only a drop with the move effect
// copies; one with the copy effect (Ctrl held) copies nothing. The drag's source is always told the files were
// copied: they stay where they are.
[[nodiscard]] std::vector<std::string> TakeDroppedFiles(QDropEvent* event, bool allowed);
