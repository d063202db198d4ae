#pragma once

#include "RegionalFormats.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

struct TDossierRow {
    QString DOSSIER;
    QString TAVOSERVICE;
    QString IBFILE;
    std::optional<QDateTime> LASTOK;
    std::optional<QDateTime> LAST;
    // The last success's duration in seconds; none when not known (1000 in the table, 0 for a launch's
    // estimate).
    std::optional<double> TIME;
    qint32 LASTRESULT = -1;
    QString LASTARCHIVE;                     // the last archive written for the dossier, full path
    std::optional<QDateTime> LASTCOPIE;      // when the last copy to the off-site destination was complete
    QStringList LASTCOPIEINCONNUS;           // what the last copy found there that no dossier put there
    std::optional<QDateTime> LASTEXERCICE;   // when the last restore drill ended
    std::optional<bool> LASTEXERCICEOK;      // whether it passed
    std::optional<QDateTime> LASTPOINT;      // when the newest restore point was taken
    std::optional<bool> LASTPOINTOK;         // whether the last attempt at one took it
    std::optional<QDateTime> LASTPOINTCOPIE; // when the restore points last all reached the destination

    // The calculated fields: they always follow TIME and LASTRESULT.
    QString CAL_TIME() const;
    QString CAL_RESULT() const;
};

// The dossiers in ascending DOSSIER order.
class TDossierTable {
public:
    static constexpr int TextFieldLength = 255;
    // What the table counts for a dossier whose duration is not known.
    static constexpr double TimeUnknown = 1000;

    // The rows, in DOSSIER order, in place of the table's.
    void Assign(std::vector<TDossierRow> rows);
    // The estimated time of every dossier in seconds.
    double EstimTotal() const;

    const std::vector<TDossierRow>& Rows() const { return FRows; }
    TDossierRow* Locate(const QString& dossier);
    int IndexOf(const QString& dossier) const;
    void Clear() { FRows.clear(); }
    void Insert(TDossierRow row);

    // The collation of the DOSSIER order.
    static bool Less(const QString& a, const QString& b);

private:
    std::vector<TDossierRow> FRows;
};

QString EstimTotalText(double totalSeconds);
