/*
 * Finds the folder of a dossier's archives, dates and orders what it holds, and decides which
 * files stay. Planning is kept apart from deleting: the two planners only read the folder and
 * return each counted file with its reasons for being kept, so a listing can show the same plan
 * that the purge carries out. Files the caller's filter refuses leave the plan before the
 * retention rules run, so they neither use up a place nor get deleted. Names come before file
 * times as the source of dates.
 */
#include "ArchiveRotation.h"

#include "AtomicFile.h"
#include "Exception.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

QString BackupDirectory(const QString& backupDir, const QString& database) {
    // The inner call drops the file name and the outer one takes the last folder:
    // /data/acme/base.db gives "acme".
    const QString folder = QFileInfo(QFileInfo(database).absolutePath()).fileName(); // empty at the root
    QString dir = backupDir;
    const qsizetype at = dir.indexOf(QLatin1String("<DOSSIER>"), 0, Qt::CaseInsensitive);
    // 9 is the length of "<DOSSIER>". With the folder "acme" and the current folder /srv,
    // "sauve/<dossier>" becomes "/srv/sauve/acme/".
    if (at >= 0)
        dir.replace(at, 9, folder);
    dir = QDir::fromNativeSeparators(dir);
    // As QDir::current().absoluteFilePath(dir) would make it, without a QDir: every dossier's place is
    // worked out each time the settings are loaded.
    if (!QDir::isAbsolutePath(dir)) {
        const QString current = QDir::currentPath();
        // The current folder ends with a slash only at a root; adding another there would give a
        // double one.
        dir = current + (current.endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/")) + dir;
    }
    if (!dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    return dir;
}

void CreateBackupDirectory(const QString& dir) {
    // The archives hold whole databases: their folders are the owner's only.
    std::string error;
    // cleanPath drops the trailing separator that BackupDirectory adds, and encodeName gives the
    // bytes the file system expects.
    if (!quillon::platform::MakePrivateFolders(QFile::encodeName(QDir::cleanPath(dir)).toStdString(), error))
        throw EInOutError(QStringLiteral("Impossible de créer le répertoire %1 : %2")
                              .arg(dir, QString::fromLocal8Bit(error.c_str())));
}

QDateTime ArchiveTime(const QFileInfo& file) {
    if (const QDateTime named = ArchiveNameTime(file.fileName()); named.isValid())
        return named;
    // The creation time where the file system keeps one, else the last change.
    const QDateTime created = file.birthTime();
    return created.isValid() ? created : file.lastModified();
}

void List7zFiles(const QString& dir, const QString& ext, T7zFiles& files) {
    const QDir d(dir);
    const auto entries = d.entryInfoList({QStringLiteral("*.") + ext},
                                         QDir::Files | QDir::Hidden | QDir::System, QDir::NoSort);
    for (const QFileInfo& fi : entries)
        files.append({fi.fileName(), ArchiveTime(fi).toUTC()});
}

// After each turn of the outer loop, files[i] is the oldest of what remains. The exchange is not
// stable: times 2 (x), 2 (y), 1 (z) become z, y, x, because moving z forward sends x behind y.
void Sort7zFiles(T7zFiles& files) {
    for (qsizetype i = 0; i + 1 < files.size(); ++i)
        for (qsizetype j = i + 1; j < files.size(); ++j)
            if (files[i].CreateDateTime > files[j].CreateDateTime)
                std::swap(files[i], files[j]);
}

void StrictDelete(const QString& path) {
    QFile f(path);
    if (!f.remove())
        throw EInOutError(QStringLiteral("Impossible de supprimer %1 : %2").arg(path, f.errorString()));
}

std::vector<TPlannedArchive> PlanPruning(const QString& dir, int backupMax,
                                         const std::function<bool(const T7zFile&)>& counted,
                                         const TRetention& rules, const QDateTime& now,
                                         const QString& stored) {
    T7zFiles files;
    List7zFiles(dir, QStringLiteral("7z"), files);
    // Done before the retention is worked out: with backupMax at 3, another dossier's archive left
    // in would take one of the three places.
    if (counted)
        files.erase(std::remove_if(files.begin(), files.end(), [&](const T7zFile& f) { return !counted(f); }),
                    files.end());
    Sort7zFiles(files);
    // The rules count calendar days where the server is: each archive's time as its name says it.
    std::vector<QDateTime> named;
    for (const T7zFile& f : files)
        named.push_back(f.CreateDateTime.toLocalTime());
    // One result for each date, in the same order, so kept[i] speaks of files[i] below; files must
    // not be reordered after this.
    const std::vector<unsigned> kept = RetainArchives(now, named, backupMax, rules);
    // An empty `stored` gives an empty name, which the loop tests for so that no file is marked.
    // KeptAsNewest is OR-ed in, leaving the reasons the rules gave.
    const QString storedName = QFileInfo(stored).fileName();
    std::vector<TPlannedArchive> plan;
    for (qsizetype i = 0; i < files.size(); ++i)
        plan.push_back({files[i], kept[size_t(i)] | (!storedName.isEmpty() && files[i].FileName == storedName
                                                         ? unsigned(KeptAsNewest)
                                                         : 0u)});
    return plan;
}

std::vector<TPlannedArchive> PlanPointPruning(const QString& dir, int days,
                                              const std::function<bool(const T7zFile&)>& counted,
                                              const QDateTime& now, const QString& stored) {
    struct TPoint {
        T7zFile File;
        TArchiveName Name;
    };
    std::vector<TPoint> points;
    // The name alone decides whether a file is a point; `counted` is asked only about files that
    // passed, as it may have to open an archive. Files whose names do not parse and night archives
    // are passed over.
    for (const QFileInfo& fi : QDir(dir).entryInfoList({QStringLiteral("*.7z")}, QDir::Files | QDir::Hidden))
        if (const std::optional<TArchiveName> name = TArchiveName::Parse(fi.fileName());
            name && name->Kind != TArchiveKind::Night) {
            const T7zFile f{fi.fileName(), name->Time.toUTC()};
            if (!counted || counted(f))
                points.push_back({f, *name});
        }
    // Stable, so points of the same time stay in the name order QDir lists them in.
    std::stable_sort(points.begin(), points.end(),
                     [](const TPoint& a, const TPoint& b) { return a.Name.Time < b.Name.Time; });
    std::vector<TPointTime> times;
    for (const TPoint& p : points)
        times.push_back({p.Name.Time, p.Name.Base});
    const std::vector<unsigned> kept = RetainPoints(now, times, days);
    const QString storedName = QFileInfo(stored).fileName();
    std::vector<TPlannedArchive> plan;
    for (size_t i = 0; i < points.size(); ++i)
        plan.push_back(
            {points[i].File, kept[i] | (!storedName.isEmpty() && points[i].File.FileName == storedName
                                            ? unsigned(KeptAsNewest)
                                            : 0u)});
    return plan;
}

void PurgeArchives(const QString& dir, int backupMax, T7zFiles& files,
                   const std::function<void(const QString&)>& remove,
                   const std::function<bool(const T7zFile&)>& counted, const TRetention& rules,
                   const QDateTime& now, const QString& stored) {
    // The whole plan is made before the first deletion, so no removal can change what the rules
    // keep.
    const std::vector<TPlannedArchive> plan = PlanPruning(dir, backupMax, counted, rules, now, stored);
    // `files` holds the whole plan, kept archives included, while deletions run. If `remove`
    // raises, the last clear is not reached and the caller still has that list; after a full pass
    // it is empty.
    files.clear();
    for (const TPlannedArchive& p : plan)
        files.append(p.File);
    // The plan is oldest first, so it is walked from its end: with a, b, c, d, e and a count of 2,
    // c goes first, then b, then a. Testing i before decrementing keeps the unsigned index from
    // wrapping at zero, and an empty plan does nothing.
    for (size_t i = plan.size(); i-- > 0;)
        if (plan[i].Kept == KeptNot)
            remove(QDir(dir).filePath(plan[i].File.FileName));
    files.clear();
}
