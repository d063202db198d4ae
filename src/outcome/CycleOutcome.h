#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <vector>

// The application service of a dossier as it is once the attempt is over.
enum class TServiceNow { None, Running, Stopped, Unknown };

// How long one part of a cycle took, and whether the database, and the service the cycle stopped, were
// down meanwhile.
struct TStepTime {
    QString Step;
    double Seconds = 0;
    bool Offline = false;
    bool ServiceDown = false;
};

// What one attempt (a cycle or a recovery) leaves: the history, the window, the metrics, the report and
// the journal line are all made from it.
struct TCycleOutcome {
    QString Dossier;
    qint32 Code = 12;
    QString Text; // the result code's message
    QDateTime Start;
    double Seconds = 0;
    QString Archive; // the archive this attempt put into the backup directory, empty when none
    qint64 ArchiveBytes = -1;
    TServiceNow Service = TServiceNow::None;
    QString LogFile; // the attempt's saved log
    // The copy of the archives to the off-site destination, once the attempt was over.
    enum class TCopy { None, Done, Failed };
    TCopy Copy = TCopy::None;
    QString CopyReason; // why it failed, in rclone's words when rclone said it
    // The restore drill run after the attempt: its line, and whether it failed; empty when none ran.
    QString Drill;
    bool DrillFailed = false;
    QDateTime CopyTime; // when it was complete
    QStringList Copied; // the archives sent
    // Whether the copy listed the destination, and what it found there named like the dossier's archives
    // that no dossier is known to have put there: never counted nor deleted, and told.
    bool CopyListed = false;
    QStringList UnknownThere;
    QString Notice; // what the administrator must know and do, beyond the code: empty when nothing
    // From the validation before the stop, or the stop, on, in the order the cycle ran them.
    std::vector<TStepTime> Timings;
};

// The warning that names what the copy found at the destination and does not know, for the log, the journal
// and the report.
inline QString UnknownThereText(const QStringList& names) {
    return QStringLiteral("WARNING fichiers inconnus à la destination externe, ni comptés ni supprimés : ") +
           names.join(QStringLiteral(", "));
}
