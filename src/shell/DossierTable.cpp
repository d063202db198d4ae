#include "DossierTable.h"

#include "Settings.h"

#include <algorithm>
#include <cmath>

QString FormatDuration(double seconds) {
    const qint64 s = static_cast<qint64>(std::trunc(seconds));
    const qint64 r = s % 86400;
    const qint64 h = r / 3600, m = (r % 3600) / 60, sec = r % 60;
    auto two = [](qint64 v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    if (h > 0)
        return two(h) + QLatin1Char(':') + two(m) + QLatin1Char(':') + two(sec);
    return two(m) + QLatin1Char(':') + two(sec);
}

QString TDossierRow::CAL_TIME() const {
    return FormatDuration(TIME).left(20);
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

double TDossierTable::LoadDossiers(const TIniData& ini, qint32 generalCompression7Z, qint32 generalWithOldIB,
                                   const TFormatSettings& fs) {
    FRows.clear();
    // Rows are appended in file order and sorted once, also when a bad date stops the load part way.
    struct SortOnExit {
        std::vector<TDossierRow>& rows;
        ~SortOnExit() {
            std::stable_sort(rows.begin(), rows.end(), [](const TDossierRow& a, const TDossierRow& b) {
                return Less(a.DOSSIER, b.DOSSIER);
            });
        }
    } sortOnExit{FRows};
    double total = 0;
    for (const QString& name : ini.Sections()) {
        // The sections of the program itself are no dossiers.
        if (name == SettingsKeys::GENERAL || name.compare(SettingsKeys::MAIL, Qt::CaseInsensitive) == 0)
            continue;
        TDossierRow row;
        row.DOSSIER = name.left(TextFieldLength);
        row.TAVOSERVICE = ini.ReadString(name, QStringLiteral("TAVOSERVICE")).left(TextFieldLength);
        row.IBFILE = ini.ReadString(name, QStringLiteral("IBFILE")).left(TextFieldLength);
        const QString lastOk = ini.ReadString(name, QStringLiteral("LASTOK"));
        if (!lastOk.isEmpty())
            row.LASTOK = FixedStrToDateTime(lastOk, fs);
        const QString last = ini.ReadString(name, QStringLiteral("LAST"));
        if (!last.isEmpty())
            row.LAST = StrToDateTime(last, fs);
        row.TIME = StrToFloatDef(ini.ReadString(name, QStringLiteral("TIME")), 1000, fs);
        total += row.TIME + 1;
        row.LASTRESULT = StrToIntDef(ini.ReadString(name, QStringLiteral("LASTRESULT")), -1);
        row.BACKUP_Compression_7Z =
            StrToIntDef(ini.ReadString(name, QStringLiteral("BACKUP_Compression_7Z")), generalCompression7Z);
        row.BACKUP_WITH_OLD_IB =
            StrToIntDef(ini.ReadString(name, QStringLiteral("BACKUP_WITH_OLD_IB")), generalWithOldIB);
        FRows.push_back(std::move(row));
    }
    return total;
}

QString EstimTotalText(double totalSeconds) {
    return QStringLiteral("Estimation du temps total nécessaire pour tous les B/R : ") +
           FormatDuration(totalSeconds);
}
