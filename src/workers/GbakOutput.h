#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// What a verbose backup or restore said about itself: the final record count of each table, the byte
// count of the backup's closing line, whether the restore reached its closing line, and its error lines.
class TGbakOutput {
public:
    void Clear() { *this = TGbakOutput(); }
    // One line of the services manager's output, "gbak:" prefix or not.
    void Add(const QString& line);

    // Tables in the order met, each with its last count (-1 when none was printed).
    const QList<QPair<QString, qint64>>& Tables() const { return FTables; }
    bool HasCounts() const { return FHasCounts; }
    qint64 BytesWritten() const { return FBytesWritten; }
    bool Finished() const { return FFinished; }
    const QStringList& Errors() const { return FErrors; }

private:
    QList<QPair<QString, qint64>> FTables;
    bool FHasCounts = false;
    qint64 FBytesWritten = -1;
    bool FFinished = false;
    QStringList FErrors;
};

enum class TRestoreCheck { Matches, Unchecked, Differs };

struct TRestoreVerdict {
    TRestoreCheck check = TRestoreCheck::Matches;
    QString logLine; // in French; empty when the restore matches
};

// Compares a restore with the backup it read, whose file holds `backupFileSize` bytes.
TRestoreVerdict CompareRestoreWithBackup(const TGbakOutput& backup, const TGbakOutput& restore,
                                         qint64 backupFileSize);
