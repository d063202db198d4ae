#pragma once

#include "DossierFiles.h"
#include "GbakOutput.h"

#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>

#include <optional>

// A control file is a few lines per table: anything longer is no control file.
constexpr qint64 ControlFileMost = 16 << 20;

// What a backup was when the cycle made it, archived beside it so that a restore from the archive can be
// checked against it later: the record count of each table, the backup file's size, the page size the
// restore uses, the database it came from, when, and by which version of the program.
struct TBackupControl {
    QList<QPair<QString, qint64>> Tables; // in backup order; -1 when the backup printed no count
    bool HasCounts = false;
    qint64 Bytes = -1;
    int PageSize = 0;
    QString Source;
    QDateTime Date;
    QString Version;
    // A restore point's: its level (-1: a night's backup), the time of the full point a change point is
    // taken against, the backup GUID the server gave that full point, and the database file it was taken
    // from (its identity then: a file swapped in since starts a new chain).
    int Level = -1;
    QDateTime Base;
    QString Guid;
    QString FileId;

    // From what the verbose backup printed.
    static TBackupControl FromBackup(const TGbakOutput& backup, qint64 bytes, int pageSize,
                                     const QString& source, const QDateTime& date, const QString& version);
    QByteArray Text() const;
    // Nothing when the text is not such a file.
    static std::optional<TBackupControl> Parse(const QByteArray& text);
};

// Compares a restore with the backup as the control file describes it; `backupFileSize` is the size of the
// backup file the restore read. Without counts in the control, only the restore's own output is judged.
TRestoreVerdict CompareRestoreWithControl(const TBackupControl& control, const TGbakOutput& restore,
                                          qint64 backupFileSize);
// A restore judged by its own output alone: an error line or no closing line fails it; otherwise a WARNING
// that says `why` it could not be compared.
TRestoreVerdict JudgeRestoreAlone(const TGbakOutput& restore, const QString& why);
