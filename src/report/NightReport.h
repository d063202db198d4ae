#pragma once

#include "ReportSettings.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <vector>

// The application service of a dossier as it is once the attempt is over.
enum class TServiceNow { None, Running, Stopped, Unknown };

// One finished attempt, as the run control recorded it.
struct TAttemptRecord {
    QString Dossier;
    qint32 Code = 0;
    QString Text; // the result code's message
    double Seconds = 0;
    QString Duration; // as the dossier table shows it
    QString Archive;  // bare name of the archive written, empty when none
    qint64 ArchiveBytes = -1;
    TServiceNow Service = TServiceNow::None;
    QString LogFile; // the attempt's saved log
};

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
