#pragma once

#include "IniFile.h"
#include "RegionalFormats.h"

#include <QString>
#include <QStringList>

#include <optional>

// Where the settings file is unless told otherwise: the file that QUILLON_INI names, else the executable's
// path with its extension replaced by ".ini" (appended when it has none).
QString DefaultSettingsFilePath();

// The settings file of this run, given once at the program's start and read by every part of it (the
// window's start-up, the run control, the worker threads). Before it is given: the default.
void SetSettingsFilePath(const QString& path);
QString SettingsFilePath();

// The general values, read once at start-up.
struct TGeneralSettings {
    double FDEBUT = 0;
    double FFIN = 0;
    qint32 FBACKUP_MAX = 3;
    QString FBACKUP_DIR;
    qint32 FGENERAL_BACKUP_Compression_7Z = 1;
    qint32 FGENERAL_BACKUP_WITH_OLD_IB = 1;
    // The database back online and its service restarted before the archive is finished.
    bool FARCHIVE_APRES_REDEMARRAGE = false;
    // The sweep and the validation while the application runs, before its service is stopped; dossiers may
    // say otherwise.
    bool FVALIDATION_AVANT_ARRET = false;
    QString PlageText; // "Plage des B/R : " + DEBUT + " - " + FIN
    // Values that could not be taken as written, each with the value used instead, and repeated keys.
    QStringList Warnings;
};

// Raises EConvertError when DEBUT or FIN is not a time, FIN absent included. The message names the
// settings file `path` and the key, or says that the file is absent or empty.
TGeneralSettings LoadGeneralSettings(const TIniData& ini, const QString& path, const TFormatSettings& fs);
// For callers that name the file themselves: the message is the time's alone.
TGeneralSettings LoadGeneralSettings(const TIniData& ini, const TFormatSettings& fs);

// A switch written 0 or 1; none for any other text.
std::optional<bool> ReadSwitch(const QString& text);

namespace SettingsKeys {
inline const QString GENERAL = QStringLiteral("GENERAL");
inline const QString MAIL = QStringLiteral("MAIL");
inline const QString EXTERNE = QStringLiteral("EXTERNE");
} // namespace SettingsKeys
