#pragma once

#include "RegionalFormats.h"

#include <QDateTime>
#include <QString>

// `quillon STATUS`: the dossier table as text, the daily window and the next dossier, under a first line
// for monitoring. Returns the monitoring-plugin exit code with the text. Reads the settings file only, never
// a password file: the monitoring account runs it.
struct TStatusCommandResult {
    int ExitCode = 0;
    QString Text;
};
TStatusCommandResult RunStatusCommand(const QString& settingsPath, const TFormatSettings& fs,
                                      const QDateTime& now);
