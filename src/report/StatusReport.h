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
};

// The monitoring-plugin exit codes.
enum class TStatusLevel { Ok = 0, Warning = 1, Critical = 2, Unknown = 3 };

struct TStatus {
    TStatusLevel Level = TStatusLevel::Ok;
    QString Summary; // "QUILLON OK - ...", the first line a monitoring plugin reads
};

// Critical when a dossier's last result is an error, a warning when one has had no success for more than
// `alerteJours` days (never included) or has never finished an attempt.
TStatus EvaluateStatus(const std::vector<TStatusRow>& rows, int alerteJours, const QDateTime& now);

// The model as text: its headers, then a line per row, columns aligned as the model aligns them.
QString TextTable(const QAbstractItemModel& model);

// The status for an error that prevents any reading (the settings file).
TStatus UnknownStatus(const QString& why);
