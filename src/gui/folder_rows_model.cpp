/*
 * Holds the file list's rows for Qt views, kept in the remembered sort order, with a map from each
 * row's path to its index. Every change to rows_ (fill, replace, sort) is followed by IndexRows so
 * IndexOfPath stays in step. A fill resets the model, a replace reports changed data, and a sort
 * moves the persistent indexes so selections follow their rows. Cells take their texts from the
 * precomputed row and the name's icon from FileIcons.
 */
#include "gui/folder_rows_model.h"

#include <QDateTime>
#include <QLocale>

#include "gui/gui_text.h"
#include "gui/translation.h"

using app::Column;

FolderRowsModel::FolderRowsModel(FileIcons& icons, QObject* parent)
    : QAbstractTableModel(parent), icons_(icons) {}

void FolderRowsModel::SetRows(std::vector<app::FolderRow> rows) {
    beginResetModel();
    rows_ = std::move(rows);
    // Sorting happens before endResetModel, so views never see the rows unsorted.
    app::SortRows(rows_, order_);
    IndexRows();
    endResetModel();
}

void FolderRowsModel::ReplaceRows(const std::vector<std::pair<std::string, app::FolderRow>>& rows) {
    bool replaced = false;
    for (const auto& [from, row] : rows) {
        const int index = IndexOfPath(from);
        if (index < 0) continue;
        // The new row may carry a different path (a rename), which is why the map is rebuilt
        // below; a row keeps its place even when its new data would sort elsewhere.
        rows_[static_cast<size_t>(index)] = row;
        replaced = true;
    }
    if (!replaced) return;
    IndexRows();
    // One signal covers the whole table rather than each changed row; the table is never empty
    // here, since a row was replaced.
    Q_EMIT dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
}

void FolderRowsModel::Sort(const app::SortOrder& order) {
    order_ = order;
    Q_EMIT layoutAboutToBeChanged();
    // Persistent indexes (selection, current item) are matched to their rows by path, since their
    // row numbers are about to change.
    const QModelIndexList before = persistentIndexList();
    std::vector<std::string> paths;
    for (const QModelIndex& index : before) paths.push_back(rows_[static_cast<size_t>(index.row())].path);
    app::SortRows(rows_, order_);
    IndexRows();
    QModelIndexList after;
    for (size_t i = 0; i < paths.size(); ++i)
        after.push_back(createIndex(IndexOfPath(paths[i]), before[i].column()));
    changePersistentIndexList(before, after);
    Q_EMIT layoutChanged();
}

void FolderRowsModel::IndexRows() {
    rowOfPath_.clear();
    for (size_t index = 0; index < rows_.size(); ++index)
        rowOfPath_[rows_[index].path] = static_cast<int>(index);
}

int FolderRowsModel::IndexOfPath(const std::string& path) const {
    const auto found = rowOfPath_.find(path);
    return found == rowOfPath_.end() ? -1 : found->second;
}

int FolderRowsModel::rowCount(const QModelIndex& parent) const {
    // A flat table: only the invisible root has children.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int FolderRowsModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : app::kColumnCount;
}

QVariant FolderRowsModel::data(const QModelIndex& index, int role) const {
    // An index past the end, kept after the rows shrank, gives no data rather than reading outside
    // rows_.
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const app::FolderRow& row = rows_[static_cast<size_t>(index.row())];
    const auto column = static_cast<Column>(index.column());
    switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            switch (column) {
                case Column::kName:
                    return ToQString(row.name);
                case Column::kSize:
                    return ToQString(row.sizeText);
                case Column::kType:
                    return ToQString(row.typeText);
                case Column::kDateModified:
                    return ShownDate(row.modified, ToQString(row.dateText));
                case Column::kEncrypted:
                    return ToQString(row.encryptedText);
            }
            return {};
        case Qt::DecorationRole:
            if (column == Column::kName) return icons_.IconOf(row);
            return {};
        case Qt::TextAlignmentRole:
            return QVariant::fromValue(Qt::AlignVCenter |
                                       (app::ColumnRightAligned(column) ? Qt::AlignRight : Qt::AlignLeft));
        case Qt::ToolTipRole:
            if (column == Column::kName) return PathToQString(row.path);
            // The cell keeps its short form; the full date and time, in the user's locale, are its tip.
            if (column == Column::kDateModified && !row.dateText.empty())
                return QLocale().toString(QDateTime::fromSecsSinceEpoch(row.modified.tv_sec),
                                          QLocale::LongFormat);
            return {};
        default:
            return {};
    }
}

QVariant FolderRowsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // Vertical headers and sections outside the columns get no data.
    if (orientation != Qt::Horizontal || section < 0 || section >= app::kColumnCount) return {};
    const auto column = static_cast<Column>(section);
    if (role == Qt::DisplayRole) return Text(app::ColumnTitle(column));
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::AlignVCenter |
                                   (app::ColumnRightAligned(column) ? Qt::AlignRight : Qt::AlignLeft));
    return {};
}
