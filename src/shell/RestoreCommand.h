#pragma once

#include "CycleOperations.h"
#include "DossierTable.h"
#include "TStdStream.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <vector>

struct TArchiveEntry {
    QString Path;
    QDateTime Date; // the cycle's start, from the name; the file's time for another name
    qint64 Size = 0;
};

// The dossier's archives, newest first: the SAV_*.7z of its backup folder and its last archive wherever
// it is.
std::vector<TArchiveEntry> DossierArchives(const TDossierRow& row, const QString& backupDir);
// What a restore takes when none is named: the dossier's last archive while it is there (the backup
// folder may be shared by every dossier), else the newest of its folder; empty when there is none.
QString DefaultArchive(const TDossierRow& row, const std::vector<TArchiveEntry>& archives);

// `quillon ARCHIVES <DOSSIER>`, the dossier's of the settings file `settingsPath`: the archives as text. Exit
// 0, or 2 on a usage or settings error.
int RunArchivesCommand(const QStringList& arguments, const QString& settingsPath);
// `quillon RESTORE <DOSSIER> [<archive>] [--to <file>]`: exit 0 restored and verified, 1 failed, 2 usage or
// settings error. Runs the restore on a worker thread under the caller's event loop.
int RunRestoreCommand(const QStringList& arguments, const QString& settingsPath, TStdStream* pump,
                      const TOperationsDecorator& operations);
