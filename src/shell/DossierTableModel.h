#pragma once

#include "DossierTable.h"
#include "RegionalFormats.h"

#include <QAbstractTableModel>

// A date-time as the table shows it: the regional short date and long time.
QString TableDateTimeText(const QDateTime& value, const TFormatSettings& fs);

// The dossier table as the grid shows it: seven read-only columns.
class TDossierTableModel : public QAbstractTableModel {
public:
    TDossierTableModel(TDossierTable& table, const TFormatSettings& fs, QObject* parent = nullptr)
        : QAbstractTableModel(parent), FTable(table), FFormats(fs) {}

    static constexpr int ColumnCount = 7;
    static int ColumnWidth(int column);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    void Reset() {
        beginResetModel();
        endResetModel();
    }
    void RowChanged(int row) { emit dataChanged(index(row, 0), index(row, ColumnCount - 1)); }

private:
    TDossierTable& FTable;
    TFormatSettings FFormats;
};
