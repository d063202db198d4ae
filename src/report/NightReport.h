#pragma once

#include "CycleOutcome.h"
#include "ReportSettings.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <vector>

// One finished attempt, as it left its cycle or recovery.
using TAttemptRecord = TCycleOutcome;

struct TNightReport {
    QString Subject;
    QString Body;
    QStringList Attachments; // the saved logs of the failed attempts
};

// "<dossier> : <code> <text> (<duration>)", the line that tells the journal about an attempt.
QString AttemptLine(const TAttemptRecord& r);

// The report of the attempts of one chain, for the machine `host`.
TNightReport BuildNightReport(const QString& host, const std::vector<TAttemptRecord>& records);

// Whether a chain with these attempts is reported.
bool ShouldSendReport(const TMailSettings& mail, const std::vector<TAttemptRecord>& records);

// "0 o", "512 o", "1,5 Ko", "12,3 Mo", "2,0 Go".
QString SizeText(qint64 bytes);
