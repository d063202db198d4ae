#pragma once

#include "ArchiveRetention.h"
#include "DossierFiles.h"

#include <QDateTime>
#include <QFileInfo>
#include <QString>
#include <QVector>

#include <functional>
#include <vector>

struct T7zFile {
    QString FileName;         // bare name
    QDateTime CreateDateTime; // in UTC; only the order counts
};
using T7zFiles = QVector<T7zFile>;

// The backup directory of a dossier, with a trailing separator: the first "<DOSSIER>" (any letter case)
// of `backupDir` replaced by the name of the folder that holds the database file, a relative result taken
// against the current folder.
QString BackupDirectory(const QString& backupDir, const QString& database);
// Creates it with its missing parents; raises EInOutError when it cannot.
void CreateBackupDirectory(const QString& dir);

// When an archive was made, to order archives: the start its name records, else (a file named otherwise)
// when the file was made. What an archive holds is not read for it: a file put there may say anything.
QDateTime ArchiveTime(const QFileInfo& file);

// Appends the files of `dir` matching "*." + ext (hidden ones included; folders are not archives), each at
// its ArchiveTime.
void List7zFiles(const QString& dir, const QString& ext, T7zFiles& files);
// Oldest first; entries of equal times keep the order the exchange leaves them in.
void Sort7zFiles(T7zFiles& files);

// Deletes a file, raising EInOutError when it cannot.
void StrictDelete(const QString& path);

// One archive of a folder and what keeps it there.
struct TPlannedArchive {
    T7zFile File;
    unsigned Kept = KeptNot;
};
// What the pruning of `dir` keeps of the archives `counted` counts (all without it), oldest first: the newest
// `backupMax` in the order of their creation, or with rules by age those the rules keep as of `now`, dated
// by their names. The archive named `stored`, the one the attempt just stored, is kept whatever its name
// says: a clock set back dates it before the others.
std::vector<TPlannedArchive> PlanPruning(const QString& dir, int backupMax,
                                         const std::function<bool(const T7zFile&)>& counted,
                                         const TRetention& rules, const QDateTime& now,
                                         const QString& stored = {});

// The same for the restore points of `dir` that `counted` counts, oldest first: those RetainPoints keeps for
// `days` days as of `now`, dated and chained by their names; `stored` whatever its name says.
std::vector<TPlannedArchive> PlanPointPruning(const QString& dir, int days,
                                              const std::function<bool(const T7zFile&)>& counted,
                                              const QDateTime& now, const QString& stored = {});

// Keeps the newest `backupMax` archives of `dir` that `counted` counts (all without it) and deletes the other
// ones it counts, the youngest of them first (with rules by age, what PlanPruning keeps). A failed deletion
// raises and stops the pruning, `files` left as it was.
void PurgeArchives(const QString& dir, int backupMax, T7zFiles& files,
                   const std::function<void(const QString&)>& remove = StrictDelete,
                   const std::function<bool(const T7zFile&)>& counted = {}, const TRetention& rules = {},
                   const QDateTime& now = {}, const QString& stored = {});
