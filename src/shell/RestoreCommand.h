#pragma once

#include "ArchiveCatalog.h"
#include "CycleOperations.h"
#include "CycleSettings.h"
#include "DossierTable.h"
#include "RestoreChoice.h"
#include "TStdStream.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <vector>

// The archives of the dossier's backup folder, and its last archive wherever it is, newest first, each with
// whose it is: the window and the command line list and choose from the same. A ledger that cannot be
// written is said on standard output.
std::vector<TArchiveEntry> DossierArchives(const TDossierRow& row, const TCycleSettings& settings);
// An archive as a row of the window's list: its date as the dossier table writes dates, its size, the
// database it holds.
QStringList ArchiveRowTexts(const TArchiveEntry& archive, const TFormatSettings& formats);
// The dossier's restore points in its backup folder, newest first, those its ledger knows as its own: the
// window offers them beside the archives without asking the destination anything.
std::vector<TKnownArchive> DossierLocalPoints(const TCycleSettings& settings);
// A restore point as a row of the window's list: its time, its size, what it holds.
QStringList PointRowTexts(const TKnownArchive& point, const TFormatSettings& formats);

// `quillon ARCHIVES <DOSSIER>`, the dossier's of the settings file `settingsPath`: the archives as text. Exit
// 0, or 2 on a usage or settings error.
int RunArchivesCommand(const QStringList& arguments, const QString& settingsPath);
// `quillon EXERCICE <DOSSIER>`: the restore drill, recorded in the dossier's history and the metrics. Exit 0
// restored and verified, 1 failed, 2 usage or settings error.
int RunDrillCommand(const QStringList& arguments, const QString& settingsPath, TStdStream* pump,
                    const TOperationsDecorator& operations);
// `quillon RESTORE <DOSSIER> [<archive> | --point "<yyyy-mm-dd hh:mm>"] [--to <file>]
// [--accepter-autre-source]`: exit 0 restored and verified, 1 failed or refused, 2 usage or settings error.
// Runs the restore on a worker thread under the caller's event loop.
int RunRestoreCommand(const QStringList& arguments, const QString& settingsPath, TStdStream* pump,
                      const TOperationsDecorator& operations);
