#pragma once

#include "IBOperations.h"
#include "OffsiteCopy.h"
#include "Settings.h"

#include <QString>

// The [EXERCICE] section: the restore drill.
struct TDrillSettings {
    qint32 JOURS = 0;        // a drill after a good night when the last is older; 0: only by hand
    QString DOSSIER_TRAVAIL; // where its scratch folders go; the program's state folder when not given
    QString Journal;         // names the scratch folder of a drill under way
};

inline const TSettingKeys<TDrillSettings> DrillSettingKeys = {
    {.Name = "JOURS", .Integer = &TDrillSettings::JOURS, .Lo = 0, .Bounds = TOutOfBounds::Clamp},
    {.Name = "DOSSIER_TRAVAIL", .Text = &TDrillSettings::DOSSIER_TRAVAIL},
};

// Everything one cycle of one dossier needs, read once when it is launched.
struct TCycleSettings {
    QString Dossier;
    QString DataBase;     // the dossier's database file, resolved: absolute, the file a link leads to
    QString DataBaseLink; // IBFILE when it is a symbolic link to DataBase, which stays as it is; else empty
    // Why IBFILE's link is not followed (DataBase is then empty): nothing of the dossier is touched.
    QString DataBaseRefused;
    QString TavoService; // its application service; empty: the cycle leaves services alone
    TIBConnection Connection;
    bool DoValidate = true;
    int PageBuffers = 4096;
    qint32 BACKUP_MAX = 3;
    TRetention Retention; // by age instead of BACKUP_MAX when set
    QString BACKUP_DIR = QStringLiteral("backup");
    qint32 BACKUP_WITH_OLD_IB = 1;
    qint32 BACKUP_Compression_7Z = 1;
    QString BACKUP_PASSWORD;  // encrypts the archive; empty: a plain archive
    QString PropertiesFile;   // the SymmetricDS engine properties file archived with the backup
    TOffsiteSettings Offsite; // where the archives are copied once the attempt is over
    QString JournalIndex;     // the index of open journals, the journals beside it; none when empty
    QString ArchiveLedger;    // what the program knows of whose each archive is; none when empty
    TDrillSettings Drill;
    // Another dossier keeps its archives in the same backup folder, or sends them to the same destination:
    // an archive that cannot be read there may be its, and is left alone.
    bool BackupDirShared = false;
    bool DestinationShared = false;
    // The database online and the service restarted right after the commit; the archive is finished after.
    bool ARCHIVE_APRES_REDEMARRAGE = false;
    // The sweep and an online validation while the application still runs, before the service is stopped;
    // a clean one spares the validation of the file moved aside.
    bool VALIDATION_AVANT_ARRET = false;
    // A restore point every so many minutes outside the nightly window; 0: none.
    qint32 POINTS_MINUTES = 0;
    // Restore points kept, here (and at the destination unless [EXTERNE] says otherwise), in days.
    qint32 GARDER_POINTS_JOURS = 7;
    // The locks of the settings file's runs: one per database keeps the night, RESTORE and the restore
    // points from working on it at once.
    QString LockFolder;
};

// The keys that give these values: [GENERAL], and a dossier's own section for those marked PerDossier.
// The dossier's database, service and account are read with the dossier.
inline const TSettingKeys<TCycleSettings> CycleSettingKeys = {
    {.Name = "BACKUP_MAX",
     .Integer = &TCycleSettings::BACKUP_MAX,
     .Lo = 1,
     .Hi = 15,
     .Bounds = TOutOfBounds::Clamp},
    {.Name = "BACKUP_DIR", .Text = &TCycleSettings::BACKUP_DIR},
    {.Name = "GARDER_JOURS",
     .PerDossier = true,
     .Integer = [](TCycleSettings& s) -> qint32& { return s.Retention.JOURS; },
     .Lo = 0,
     .Bounds = TOutOfBounds::Clamp},
    {.Name = "GARDER_SEMAINES",
     .PerDossier = true,
     .Integer = [](TCycleSettings& s) -> qint32& { return s.Retention.SEMAINES; },
     .Lo = 0,
     .Bounds = TOutOfBounds::Clamp},
    {.Name = "GARDER_MOIS",
     .PerDossier = true,
     .Integer = [](TCycleSettings& s) -> qint32& { return s.Retention.MOIS; },
     .Lo = 0,
     .Bounds = TOutOfBounds::Clamp},
    // 7-Zip is given the level as written.
    {.Name = "BACKUP_Compression_7Z",
     .PerDossier = true,
     .Integer = &TCycleSettings::BACKUP_Compression_7Z,
     .Lo = 0,
     .Hi = 9},
    {.Name = "BACKUP_WITH_OLD_IB", .PerDossier = true, .Integer = &TCycleSettings::BACKUP_WITH_OLD_IB},
    {.Name = "BACKUP_PASSWORD", .PerDossier = true, .Text = &TCycleSettings::BACKUP_PASSWORD, .Secret = true},
    {.Name = "IB_FORCED_WRITES",
     .PerDossier = true,
     .Flag = [](TCycleSettings& s) -> bool& { return s.Connection.ForcedWrites; }},
    {.Name = "ARCHIVE_APRES_REDEMARRAGE", .Flag = &TCycleSettings::ARCHIVE_APRES_REDEMARRAGE},
    {.Name = "VALIDATION_AVANT_ARRET", .PerDossier = true, .Flag = &TCycleSettings::VALIDATION_AVANT_ARRET},
    // Fewer minutes would have points chase each other on a large database.
    {.Name = "POINTS_MINUTES",
     .PerDossier = true,
     .Integer = &TCycleSettings::POINTS_MINUTES,
     .Lo = 15,
     .Bounds = TOutOfBounds::Clamp,
     .ZeroIsOff = true},
    {.Name = "GARDER_POINTS_JOURS",
     .PerDossier = true,
     .Integer = &TCycleSettings::GARDER_POINTS_JOURS,
     .Lo = 1,
     .Bounds = TOutOfBounds::Clamp},
};
