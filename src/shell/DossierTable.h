#pragma once

#include "IniFile.h"
#include "RegionalFormats.h"

#include <QDateTime>
#include <QString>

#include <optional>
#include <vector>

struct TDossierRow {
    QString DOSSIER;
    QString TAVOSERVICE;
    QString IBFILE;
    std::optional<QDateTime> LASTOK;
    std::optional<QDateTime> LAST;
    double TIME = 0;
    qint32 LASTRESULT = -1;
    qint32 BACKUP_WITH_OLD_IB = 1;
    qint32 BACKUP_Compression_7Z = 1;
    std::optional<bool> VALIDATION_AVANT_ARRET; // the dossier's own, when it sets one it can be read
    QString LASTARCHIVE;                        // the last archive written for the dossier, full path
    std::optional<QDateTime> LASTCOPIE;         // when the last copy to the off-site destination was complete

    // The calculated fields: they always follow TIME and LASTRESULT.
    QString CAL_TIME() const;
    QString CAL_RESULT() const;
};

// The dossiers in ascending DOSSIER order.
class TDossierTable {
public:
    static constexpr int TextFieldLength = 255;

    // Empties the table and fills it from the dossier sections; returns the estimated total in seconds.
    // What cannot be used is left out and said in `warnings`, one line each: a history value that cannot be
    // read (the row loads without it), a section name longer than a name may be or repeated under another
    // letter case (the section is skipped: its history could not be written back to it).
    double LoadDossiers(const TIniData& ini, qint32 generalCompression7Z, qint32 generalWithOldIB,
                        const TFormatSettings& fs, QStringList* warnings = nullptr);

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
