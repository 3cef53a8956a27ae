#pragma once

#include <QAbstractTableModel>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/view/folder_model.h"
#include "gui/file_icons.h"

// The file list's rows as a Qt model: the cells the application core computed, the icons, and the core's
// order by column.
class FolderRowsModel final : public QAbstractTableModel {
    Q_OBJECT

  public:
    FolderRowsModel(FileIcons& icons, QObject* parent);

    // Replaces the rows, sorted in the current order.
    void SetRows(std::vector<app::FolderRow> rows);
    void Clear() { SetRows({}); }
    // Puts each row in the place of the row showing its `from` path, where the list still shows one; the
    // order stays as it is.
    void ReplaceRows(const std::vector<std::pair<std::string, app::FolderRow>>& rows);
    // Sorts the rows by `order` and remembers it for later fills.
    void Sort(const app::SortOrder& order);
    [[nodiscard]] const app::SortOrder& Order() const { return order_; }

    [[nodiscard]] const app::FolderRow& Row(int index) const { return rows_[static_cast<size_t>(index)]; }
    // The index of the row showing `path`; -1 when none does.
    [[nodiscard]] int IndexOfPath(const std::string& path) const;

    [[nodiscard]] int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    [[nodiscard]] int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    [[nodiscard]] QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  private:
    void IndexRows();

    FileIcons& icons_;
    app::SortOrder order_;
    std::vector<app::FolderRow> rows_;
    std::unordered_map<std::string, int> rowOfPath_;
};
