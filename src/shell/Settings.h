#pragma once

#include "IniFile.h"
#include "RegionalFormats.h"

#include <QString>

// The settings file: the executable's path with its extension replaced by ".ini" (appended when it has
// none), or the file that QUILLON_INI names.
QString SettingsFilePath();

// The general values, read once at start-up.
struct TGeneralSettings {
    double FDEBUT = 0;
    double FFIN = 0;
    qint32 FBACKUP_MAX = 3;
    QString FBACKUP_DIR;
    qint32 FGENERAL_BACKUP_Compression_7Z = 1;
    qint32 FGENERAL_BACKUP_WITH_OLD_IB = 1;
    QString PlageText; // "Plage des B/R : " + DEBUT + " - " + FIN
};

// Raises EConvertError when DEBUT or FIN is not a time, FIN absent included.
TGeneralSettings LoadGeneralSettings(const TIniData& ini, const TFormatSettings& fs);

namespace SettingsKeys {
inline const QString GENERAL = QStringLiteral("GENERAL");
}
