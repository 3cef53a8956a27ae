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

// A drag of files over a view of the drive: accepted when it carries local files, its source offers to copy
// them and `allowed`, always with the copy effect, whatever keys are held: the files are encrypted onto the
// drive and the originals stay.
void AnswerFileDrag(QDropEvent* event, bool allowed);

// A drop of files on a view of the drive: the files to copy onto the drive. The drag's source is told the
// files were copied (never moved), so that it keeps them.
[[nodiscard]] std::vector<std::string> TakeDroppedFiles(QDropEvent* event, bool allowed);
