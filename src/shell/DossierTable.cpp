#include "DossierTable.h"

#include <algorithm>

QString TDossierRow::CAL_TIME() const {
    return FormatDuration(TIME.value_or(TDossierTable::TimeUnknown)).left(20);
}

QString TDossierRow::CAL_RESULT() const {
    if (LASTRESULT == 0)
        return QStringLiteral("OK");
    return QStringLiteral("ERREUR %1").arg(LASTRESULT).left(10);
}

// Ordinal and without regard to case, so that the order (which also breaks ties between dossiers due at
// the same time) is the same on every machine whatever its language; names equal but for case keep a
// fixed order between them.
bool TDossierTable::Less(const QString& a, const QString& b) {
    const int c = QString::compare(a, b, Qt::CaseInsensitive);
    return c != 0 ? c < 0 : QString::compare(a, b, Qt::CaseSensitive) < 0;
}

void TDossierTable::Insert(TDossierRow row) {
    auto at =
        std::upper_bound(FRows.begin(), FRows.end(), row.DOSSIER,
                         [](const QString& name, const TDossierRow& r) { return Less(name, r.DOSSIER); });
    FRows.insert(at, std::move(row));
}

int TDossierTable::IndexOf(const QString& dossier) const {
    for (size_t i = 0; i < FRows.size(); ++i)
        if (FRows[i].DOSSIER == dossier)
            return int(i);
    return -1;
}

TDossierRow* TDossierTable::Locate(const QString& dossier) {
    const int i = IndexOf(dossier);
    return i < 0 ? nullptr : &FRows[size_t(i)];
}

void TDossierTable::Assign(std::vector<TDossierRow> rows) {
    FRows = std::move(rows);
    const auto less = [](const TDossierRow& a, const TDossierRow& b) { return Less(a.DOSSIER, b.DOSSIER); };
    // The settings give them in this order already.
    if (!std::is_sorted(FRows.begin(), FRows.end(), less))
        std::stable_sort(FRows.begin(), FRows.end(), less);
}

double TDossierTable::EstimTotal() const {
    double total = 0;
    for (const TDossierRow& row : FRows)
        total += row.TIME.value_or(TimeUnknown) + 1;
    return total;
}

QString EstimTotalText(double totalSeconds) {
    return QStringLiteral("Estimation du temps total nécessaire pour tous les B/R : ") +
           FormatDuration(totalSeconds);
}
