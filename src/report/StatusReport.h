#pragma once

#include <QAbstractItemModel>
#include <QDateTime>
#include <QString>

#include <optional>
#include <vector>

// What the status needs of a dossier.
struct TStatusRow {
    QString Dossier;
    qint32 LastResult = -1;
    std::optional<QDateTime> LastOk;
    bool CopyBehind = false;  // the archives did not reach the off-site destination after the last attempt
    bool DrillFailed = false; // the last restore drill failed
    bool DrillLate = false;   // the last restore drill is older than twice its period
    // Files the last copy found at the off-site destination, named like the dossier's archives, that no
    // dossier is known to have put there.
    qsizetype UnknownThere = 0;
    // Its restore points are late (PointLate).
    bool PointLate = false;
};

// With drills every `jours` days (0: none due): whether the last one, at `last`, is older than twice that.
// None yet is not late: the next good night runs it.
bool DrillLate(int jours, const std::optional<QDateTime>& last, const QDateTime& now);

// With an off-site destination: whether the last attempt (launched at `last`) was not followed by a
// complete copy (the last one at `lastCopie`). Never attempted: not behind.
bool OffsiteCopyBehind(const std::optional<QDateTime>& last, const std::optional<QDateTime>& lastCopie);

// The monitoring-plugin exit codes.
enum class TStatusLevel { Ok = 0, Warning = 1, Critical = 2, Unknown = 3 };

struct TStatus {
    TStatusLevel Level = TStatusLevel::Ok;
    QString Summary; // "QUILLON OK - ...", the first line a monitoring plugin reads
};

// Critical when a dossier's last result is an error, a warning when one has had no success for more than
// `alerteJours` days (never included) or has never finished an attempt, when its archives did not reach
// the off-site destination, when its last copy found files there it does not know, when its restore drill
// failed or is late, or when its restore points are.
TStatus EvaluateStatus(const std::vector<TStatusRow>& rows, int alerteJours, const QDateTime& now);

// The model as text: its headers, then a line per row, columns aligned as the model aligns them.
QString TextTable(const QAbstractItemModel& model);

// The status for an error that prevents any reading (the settings file).
TStatus UnknownStatus(const QString& why);
