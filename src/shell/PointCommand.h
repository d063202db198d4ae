#pragma once

#include "CycleOperations.h"
#include "TStdStream.h"

#include <QString>
#include <QStringList>

// `quillon POINT [<DOSSIER>]`: the restore points that are due (POINTS_MINUTES, outside the nightly window),
// or the named dossier's now, one dossier after the other, each recorded in its history and the metrics.
// It runs beside an unattended run that waits for its evening: each dossier's database is locked for the
// time of its point, and a dossier whose database is busy (its night, a RESTORE) is left for the next run.
// Exit 0 when every point was taken (or none was due), 1 when one failed, 2 on a usage or settings error.
int RunPointCommand(const QStringList& arguments, const QString& settingsPath, TStdStream* pump,
                    const TOperationsDecorator& operations);
