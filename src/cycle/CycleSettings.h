#pragma once

#include "IBOperations.h"
#include "OffsiteCopy.h"

#include <QString>

// Everything one cycle of one dossier needs, read once when it is launched.
struct TCycleSettings {
    QString Dossier;
    QString DataBase;    // the dossier's database file
    QString TavoService; // its application service; empty: the cycle leaves services alone
    TIBConnection Connection;
    bool DoValidate = true;
    int PageBuffers = 4096;
    qint32 BACKUP_MAX = 3;
    QString BACKUP_DIR = QStringLiteral("backup");
    qint32 BACKUP_WITH_OLD_IB = 1;
    qint32 BACKUP_Compression_7Z = 1;
    QString BACKUP_PASSWORD;  // encrypts the archive; empty: a plain archive
    QString PropertiesFile;   // the SymmetricDS engine properties file archived with the backup
    TOffsiteSettings Offsite; // where the archives are copied once the attempt is over
    QString JournalIndex;     // the index of open journals; none when empty
    // The database online and the service restarted right after the commit; the archive is finished after.
    bool ARCHIVE_APRES_REDEMARRAGE = false;
    // The sweep and an online validation while the application still runs, before the service is stopped;
    // a clean one spares the validation of the file moved aside.
    bool VALIDATION_AVANT_ARRET = false;
};
