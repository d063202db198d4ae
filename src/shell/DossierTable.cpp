#include "DossierTable.h"

#include "Exception.h"
#include "Settings.h"

#include <QHash>

#include <algorithm>
#include <cmath>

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
                                   const TFormatSettings& fs, QStringList* warnings) {
    FRows.clear();
    auto warn = [warnings](const QString& text) {
        if (warnings)
            warnings->append(text);
    };
    double total = 0;
    QHash<QString, QString> seen; // folded name -> the spelling that was loaded
    for (const QString& name : ini.AllSections()) {
        const QString folded = name.toCaseFolded();
        if (const auto first = seen.constFind(folded); first != seen.constEnd()) {
            if (*first != name)
                warn(QStringLiteral("La section [%1] répète la section [%2] (à la casse près) : ignorée")
                         .arg(name, *first));
            continue;
        }
        seen.insert(folded, name);
        // The sections of the program itself are no dossiers.
        if (name == SettingsKeys::GENERAL || name.compare(SettingsKeys::MAIL, Qt::CaseInsensitive) == 0 ||
            name.compare(SettingsKeys::EXTERNE, Qt::CaseInsensitive) == 0)
            continue;
        if (name.size() > TextFieldLength) {
            warn(QStringLiteral("Le nom de dossier [%1...] dépasse %2 caractères : section ignorée")
                     .arg(name.left(40))
                     .arg(TextFieldLength));
            continue;
        }
        TDossierRow row;
        row.DOSSIER = name;
        row.TAVOSERVICE = ini.ReadString(name, QStringLiteral("TAVOSERVICE")).left(TextFieldLength);
        row.IBFILE = ini.ReadString(name, QStringLiteral("IBFILE")).left(TextFieldLength);
        auto dateKey = [&](const char* key, std::optional<QDateTime>& into) {
            const QString text = ini.ReadString(name, QString::fromLatin1(key));
            if (text.isEmpty())
                return;
            try {
                into = FixedStrToDateTime(text, fs);
            } catch (const EConvertError& e) {
                warn(QStringLiteral("Dossier %1, %2 ignoré : %3")
                         .arg(name, QString::fromLatin1(key), e.Message()));
            }
        };
        dateKey("LASTOK", row.LASTOK);
        dateKey("LAST", row.LAST);
        dateKey("LASTCOPIE", row.LASTCOPIE);
        const QString time = ini.ReadString(name, QStringLiteral("TIME"));
        row.TIME = StrToFloatDef(time, 1000, fs);
        if (!time.isEmpty() && StrToFloatDef(time, -1, fs) == -1 && StrToFloatDef(time, 0, fs) == 0)
            warn(QStringLiteral("Dossier %1, TIME ignoré : '%2' n'est pas un nombre").arg(name, time));
        total += row.TIME + 1;
        row.LASTRESULT = StrToIntDef(ini.ReadString(name, QStringLiteral("LASTRESULT")), -1);
        row.LASTARCHIVE = ini.ReadString(name, QStringLiteral("LASTARCHIVE"));
        row.BACKUP_Compression_7Z =
            StrToIntDef(ini.ReadString(name, QStringLiteral("BACKUP_Compression_7Z")), generalCompression7Z);
        row.BACKUP_WITH_OLD_IB =
            StrToIntDef(ini.ReadString(name, QStringLiteral("BACKUP_WITH_OLD_IB")), generalWithOldIB);
        const QString validation = ini.ReadString(name, QStringLiteral("VALIDATION_AVANT_ARRET"));
        row.VALIDATION_AVANT_ARRET = ReadSwitch(validation);
        if (!validation.isEmpty() && !row.VALIDATION_AVANT_ARRET)
            warn(QStringLiteral("Dossier %1, VALIDATION_AVANT_ARRET=%2 n'est ni 0 ni 1 : la valeur de "
                                "[GENERAL] est utilisée")
                     .arg(name, validation));
        FRows.push_back(std::move(row));
    }
    std::stable_sort(FRows.begin(), FRows.end(),
                     [](const TDossierRow& a, const TDossierRow& b) { return Less(a.DOSSIER, b.DOSSIER); });
    return total;
}

QString EstimTotalText(double totalSeconds) {
    return QStringLiteral("Estimation du temps total nécessaire pour tous les B/R : ") +
           FormatDuration(totalSeconds);
}
