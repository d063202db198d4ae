/*
 * Presents the dossier table to a Qt view as a flat, read-only grid, one row per dossier in the
 * table's own order. Each call reads the current rows of FTable, while titles, widths and
 * alignments come from one constant array whose order must match the cases in data().
 */
#include "DossierTableModel.h"

QString TableDateTimeText(const QDateTime& value, const TFormatSettings& fs) {
    return fs.Locale.toString(value.date(), fs.ShortDateFormat) + QLatin1Char(' ') +
           fs.Locale.toString(value.time(), fs.LongTimeFormat);
}

namespace {

struct TColumn {
    const char* title;
    int width;
    Qt::Alignment alignment;
};

// The position here is the column number used by data(): moving or adding an entry means changing
// its switch as well.
const TColumn Columns[TDossierTableModel::ColumnCount] = {
    {"Dossier", 82, Qt::AlignLeft},           {"Service TAVO", 124, Qt::AlignLeft},
    {"Fichier IB", 175, Qt::AlignLeft},       {"Dernier OK", 115, Qt::AlignLeft},
    {"Temps Dernier OK", 98, Qt::AlignRight}, {"Dernière tentative", 114, Qt::AlignLeft},
    {"Résultat", 60, Qt::AlignLeft},
};

} // namespace

// The column is not checked: it must be from 0 to ColumnCount - 1.
int TDossierTableModel::ColumnWidth(int column) {
    return Columns[column].width;
}

// A valid parent is a cell, and cells have no children; Qt asks this of tables as well as trees.
int TDossierTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(FTable.Rows().size());
}

int TDossierTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant TDossierTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= int(FTable.Rows().size()))
        return {};
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Columns[index.column()].alignment | Qt::AlignVCenter);
    if (role != Qt::DisplayRole)
        return {};
    const TDossierRow& r = FTable.Rows()[size_t(index.row())];
    // An empty value is an empty cell.
    auto when = [&](const std::optional<QDateTime>& v) {
        return v ? TableDateTimeText(*v, FFormats) : QString();
    };
    switch (index.column()) {
    case 0:
        return r.DOSSIER;
    case 1:
        return r.TAVOSERVICE;
    case 2:
        return r.IBFILE;
    case 3:
        return when(r.LASTOK);
    case 4:
        // An unknown duration is shown as that of TimeUnknown, 1000 seconds, not as an empty cell.
        return r.CAL_TIME();
    case 5:
        return when(r.LAST);
    case 6:
        // A row whose LASTRESULT is still the initial -1 reads "ERREUR -1".
        return r.CAL_RESULT();
    default:
        return {};
    }
}

QVariant TDossierTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // Row headers are left to Qt, which numbers them from 1.
    if (orientation != Qt::Horizontal || section < 0 || section >= ColumnCount)
        return QAbstractTableModel::headerData(section, orientation, role);
    if (role == Qt::DisplayRole)
        return QString::fromUtf8(Columns[section].title);
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::AlignCenter);
    return {};
}

// Without ItemIsEditable, cells can be selected but not edited.
Qt::ItemFlags TDossierTableModel::flags(const QModelIndex& index) const {
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}
