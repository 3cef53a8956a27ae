#pragma once

class QAbstractItemView;
class QKeyEvent;
class QStyleOptionViewItem;

// What the folder tree and the file list do alike with the keyboard and the focus.

// Shift+F10, the desktop's other key for a context menu beside the Menu key.
[[nodiscard]] bool IsContextMenuKey(const QKeyEvent& event);

// Opens `view`'s context menu as the Menu key does: placed by the view at its first selected row.
void OpenContextMenuFromKeyboard(QAbstractItemView& view);

// Ctrl+C, Ctrl+Insert and the desktop's other copy keys. The panes copy nothing: Qt's default would put
// the current cell's text on the clipboard, replacing a list of files the user copied to paste here.
[[nodiscard]] bool IsCopyKey(const QKeyEvent& event);

// The selection of a pane without the keyboard focus is drawn as inactive, so that the pane that has it
// shows. `view` gets an inactive selection colour of its own when its style draws both alike.
void ShowFocusInSelection(QAbstractItemView& view);
void DrawSelectionByFocus(const QAbstractItemView& view, QStyleOptionViewItem& option);
