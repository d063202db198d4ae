/*
 * Keeps on disk what a piece of work on a database has reached and which files it uses, so that a
 * later start can repair it. Save writes the record as key=value lines; LoadOwnJournal decides
 * whether a file found on disk may be believed, then has Parse rebuild the record or throw.
 * Neither compares the paths with the dossier: JournalOutOfBounds does, and has to be called
 * before the paths are acted on. JournalPath derives the place from the database and the kind of
 * work, while TJournalIndex lists the journals in a file of its own.
 */
#include "CycleJournal.h"

#include "ArchiveRotation.h"
#include "AtomicFile.h"
#include "BackupControl.h"
#include "FileOperations.h"
#include "FileSafety.h"
#include "Settings.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>

#include <algorithm>
#include <array>
#include <functional>
#include <limits>

namespace {

// StageName indexes this by the stage's value and Parse turns a position back into a stage, so the
// order must follow TJournalStage. The words are what journals hold on disk: renaming one makes
// Parse refuse a journal that has it.
constexpr std::array<const char*, 12> StageNames = {
    "started",      "service-stopped", "shutdown",    "moved-to-old",    "backup-done",   "compressing",
    "restore-done", "committed",       "old-handled", "archive-written", "archive-moved", "pruned",
};

// Lines "key=value", UTF-8; values are paths, which hold no line break.
const char* const Keys[] = {"Stage",
                            "RolledBack",
                            "ArchivePending",
                            "Dossier",
                            "DataBase",
                            "StoppedService",
                            "TmpFile",
                            "OldFile",
                            "NewFile",
                            "GbkFile",
                            "PropertiesCopy",
                            "KeptDataBase",
                            "ArchivePath",
                            "BackupDirectory",
                            "BACKUP_MAX",
                            "BACKUP_Compression_7Z",
                            "ControlFile",
                            "Restore",
                            "GARDER_JOURS",
                            "GARDER_SEMAINES",
                            "GARDER_MOIS",
                            "Kind",
                            "GARDER_POINTS_JOURS"};

// Shared by the journal and the index. A failed write becomes an exception naming `what` and the
// path, so the work can't go on as if its state had been recorded.
void WriteAtomically(const QString& path, const QByteArray& text, const QString& what) {
    std::string error;
    if (!quillon::platform::ReplaceFileContents(QFile::encodeName(path).toStdString(), text.toStdString(),
                                                error))
        throw EInOutError(QStringLiteral("Impossible d'écrire %1 %2 : %3")
                              .arg(what, path, QString::fromLocal8Bit(error.c_str())));
}

// Every key must be there: a value that is missing would otherwise read as empty or 0, and a recovery
// acting on it could prune every archive or look for files nowhere.
class TJournalReader {
public:
    TJournalReader(QString path, const QByteArray& text) : FPath(std::move(path)) {
        for (const QByteArray& line : text.split('\n')) {
            // The first '=' separates, so a path may hold others: `DataBase=/srv/a=b.ib` gives
            // `/srv/a=b.ib`. Lines without a key are dropped, among them the empty one after the
            // last line break, and a repeated key keeps its last value.
            const qsizetype eq = line.indexOf('=');
            if (eq > 0)
                FValues.insert(QString::fromUtf8(line.left(eq)), QString::fromUtf8(line.mid(eq + 1)));
        }
    }
    // Abandons the whole reading, so a caller never gets a journal with part of its fields filled.
    // It doesn't return, which lets the methods below use their value straight after the check.
    [[noreturn]] void Fail(const QString& key) const {
        throw EInOutError(QStringLiteral("Journal de reprise illisible : %1 (valeur %2 absente ou invalide)")
                              .arg(FPath, key));
    }
    QString Text(const QString& key) const {
        if (!FValues.contains(key))
            Fail(key);
        return FValues.value(key);
    }
    // An absolute path, or empty when `optional`.
    QString Path(const QString& key, bool optional = false) const {
        // `optional` excuses an empty value, not an absent key, which Text refuses first. A filled
        // value must be absolute even when optional: a relative one would depend on the folder the
        // recovery is started from.
        const QString p = Text(key);
        if (p.isEmpty() ? !optional : QDir::isRelativePath(p))
            Fail(key);
        return p;
    }
    qint32 Number(const QString& key, qint32 low, qint32 high) const {
        bool ok = false;
        const qint32 n = Text(key).toInt(&ok);
        // toInt gives 0 for text or for a number too large, and 0 lies within several of the
        // ranges asked for: `ok` is what tells such a value from a real 0. Both bounds are
        // included.
        if (!ok || n < low || n > high)
            Fail(key);
        return n;
    }
    bool Flag(const QString& key) const { return Number(key, 0, 1) == 1; }
    // Earlier versions wrote only whether it was a restore; a kind must agree with that.
    TWorkKind Kind(bool restore) const {
        const QString key = QStringLiteral("Kind");
        if (!FValues.contains(key))
            return restore ? TWorkKind::Restore : TWorkKind::Night;
        const std::optional<TWorkKind> kind = WorkKindNamed(FValues.value(key));
        // With Restore=1 the kind must be Restore or Drill, with Restore=0 it must be neither. A
        // journal whose two keys disagree is refused rather than repaired by the wrong rules, as
        // is a kind with an unknown name.
        if (!kind || restore != (*kind == TWorkKind::Restore || *kind == TWorkKind::Drill))
            Fail(key);
        return *kind;
    }
    // Earlier versions wrote no such key: they knew no such rule.
    qint32 NumberOrNone(const QString& key) const {
        // Absence alone gives 0. A value that is there but damaged or negative still fails, so it
        // can't pass for "no rule".
        return FValues.contains(key) ? Number(key, 0, std::numeric_limits<qint32>::max()) : 0;
    }

private:
    QString FPath;
    QMap<QString, QString> FValues;
};

} // namespace

QString StageName(TJournalStage stage) {
    return QString::fromLatin1(StageNames[size_t(stage)]);
}

// completeBaseName drops the last extension alone: `site.a.ini` with the suffix `.journaux` gives
// `site.a.journaux` in the state folder, apart from the file of `site.b.ini`.
QString StateFilePath(const QString& settingsFile, const QString& suffix) {
    return ProgramFolders(settingsFile).State + QLatin1Char('/') +
           QFileInfo(settingsFile).completeBaseName() + suffix;
}

namespace {

// An empty path equals nothing, not even another empty one, so an unfilled field can't match an
// unfilled bound. The comparison is made on the text: links are not resolved.
bool SamePath(const QString& a, const QString& b) {
    return !a.isEmpty() && QDir::cleanPath(a) == QDir::cleanPath(b);
}

} // namespace

QString JournalFolder(const QString& journalIndex) {
    return journalIndex + QStringLiteral(".d/");
}

QString JournalPath(const QString& journalIndex, const QString& database, TWorkKind kind) {
    // The night's journal keeps the name earlier versions gave it.
    const QString ending = (kind == TWorkKind::Night ? QString() : QLatin1Char('.') + WorkKindName(kind)) +
                           QStringLiteral(".journal");
    const QString d = QDir::current().absoluteFilePath(database);
    // Without an index the journal lies in the database's own work folder, where the file name is
    // enough: `base.ib.journal` for the night. With one, journals of several databases share a
    // folder, hence `base.ib-`, eight hex digits, then the ending. The path is made absolute first
    // so that the digest doesn't change with the current folder.
    if (journalIndex.isEmpty())
        return TWorkFiles::WorkFolderOf(d) + QFileInfo(d).fileName() + ending;
    // The file's name for the administrator, a digest of its path for two databases of the same name.
    const QByteArray digest = QCryptographicHash::hash(d.toUtf8(), QCryptographicHash::Sha1).toHex().left(8);
    return JournalFolder(journalIndex) + QFileInfo(d).fileName() + QLatin1Char('-') +
           QString::fromLatin1(digest) + ending;
}

QString LegacyJournalPath(const QString& database) {
    return JournalPath({}, database);
}

QStringList JournalPaths(const QString& journalIndex, const QString& database) {
    QStringList paths;
    for (const TWorkKind kind : WorkKinds)
        if (const QString path = JournalPath(journalIndex, database, kind); !paths.contains(path))
            paths << path;
    // With an empty index the loop has already looked in the work folder and may have listed this
    // path, hence the test. It comes last, after the places that depend on the index.
    if (const QString legacy = LegacyJournalPath(database); !paths.contains(legacy))
        paths << legacy;
    return paths;
}

bool JournalOpenIn(const QString& journalIndex, const QString& database) {
    // Presence is enough: the content isn't read, so a damaged journal counts as open too. When
    // there is an index, the place LegacyJournalPath gives is not looked at here, unlike in
    // JournalPaths.
    return std::any_of(std::begin(WorkKinds), std::end(WorkKinds), [&](TWorkKind kind) {
        return QFileInfo::exists(JournalPath(journalIndex, database, kind));
    });
}

std::optional<TCycleJournal> LoadOwnJournal(const QString& path, const QString& journalIndex) {
    // exists() follows links and is false for one whose target is gone. Testing the link itself
    // sends such a path on to the checks below instead of answering at once that there is no
    // journal.
    if (!QFileInfo(path).exists() && !QFileInfo(path).isSymLink())
        return std::nullopt;
    // Canonical paths are compared, so a folder reached through a link is judged by where it
    // really lies. The journal must be directly in the index's folder; one in a subfolder takes
    // the stricter way below.
    const bool inOwnFolder = !journalIndex.isEmpty() &&
                             QFileInfo(QFileInfo(path).absolutePath()).canonicalFilePath() ==
                                 QFileInfo(QDir::cleanPath(JournalFolder(journalIndex))).canonicalFilePath();
    if (inOwnFolder)
        return TCycleJournal::Load(path);
    // Beside the database, as earlier versions kept it: the server's account writes the folder above.
    std::string text, why;
    if (!quillon::platform::ReadPrivateFile(
            QFile::encodeName(QDir::cleanPath(QDir::current().absoluteFilePath(path))).toStdString(), text,
            why))
        throw EJournalRefused(
            QStringLiteral("Journal de reprise refusé, un autre compte que celui du programme "
                           "peut l'avoir écrit : %1 (%2)")
                .arg(path, QString::fromUtf8(why.c_str())));
    // That account could move another of root's work folders here; the index, when there is one, says which
    // journals are root's.
    if (!journalIndex.isEmpty() && QFileInfo::exists(journalIndex)) {
        // Entries throws when the index can't be read, which also keeps the journal from being
        // accepted. An index that exists but is empty refuses each journal that gets this far.
        const std::vector<TJournalIndex::TEntry> entries = TJournalIndex(journalIndex).Entries();
        if (std::none_of(entries.begin(), entries.end(),
                         [&path](const TJournalIndex::TEntry& e) { return SamePath(e.Journal, path); }))
            throw EJournalRefused(
                QStringLiteral("Journal de reprise refusé : %1 (absent de l'index des journaux %2)")
                    .arg(path, journalIndex));
    }
    // Parses the text ReadPrivateFile returned instead of opening the path again: a second reading
    // could find another content than the one that was checked.
    return TCycleJournal::Parse(path, QByteArray::fromStdString(text));
}

namespace {

bool OneOf(const QString& path, const QStringList& allowed) {
    return std::any_of(allowed.begin(), allowed.end(),
                       [&path](const QString& a) { return SamePath(path, a); });
}

// A file directly in one of `folders` whose name `named` accepts.
bool InFolder(const QString& path, const QStringList& folders,
              const std::function<bool(const QString&)>& named) {
    // Cleaning comes first so that `..` is folded before the folder is judged: `/work/../other/x`
    // counts as being in `/other`. Files in a subfolder of an allowed folder don't match, since
    // the parent itself is compared.
    const QFileInfo fi(QDir::cleanPath(path));
    return OneOf(fi.absolutePath() + QLatin1Char('/'), folders) && named(fi.fileName());
}

} // namespace

namespace {

QString Outside(const QString& key, const QString& path) {
    return QStringLiteral("%1=%2 n'est pas un fichier de travail de la base").arg(key, path);
}

// A restore point makes its page copy beside D and its point in the work folder, and moves nothing aside.
QString PointOutOfBounds(const TCycleJournal& j, const TJournalBounds& bounds, const QStringList& work) {
    const TWorkFiles files(j.DataBase);
    // A point has to name its page copy: SamePath refuses an empty TmpFile, whereas a restore's
    // journal may leave it out.
    if (!SamePath(j.TmpFile, files.PageCopyFile()))
        return Outside(QStringLiteral("TmpFile"), j.TmpFile);
    // These belong to work that sets a database aside or rebuilds it. One that is filled is
    // refused whatever its path, even if a night's journal could rightly name it, so that a
    // recovery has no such file to act on.
    for (const auto& [key, path] :
         {std::pair{QStringLiteral("OldFile"), j.OldFile}, std::pair{QStringLiteral("NewFile"), j.NewFile},
          std::pair{QStringLiteral("PropertiesCopy"), j.PropertiesCopy},
          std::pair{QStringLiteral("KeptDataBase"), j.KeptDataBase}})
        if (!path.isEmpty())
            return Outside(key, path);
    if (!InFolder(j.GbkFile, work, [](const QString& n) {
            return n == TWorkFiles::PointFileName(0) || n == TWorkFiles::PointFileName(1);
        }))
        return Outside(QStringLiteral("GbkFile"), j.GbkFile);
    if (!j.ControlFile.isEmpty() &&
        !InFolder(j.ControlFile, work, [](const QString& n) { return n == BackupControlName(); }))
        return Outside(QStringLiteral("ControlFile"), j.ControlFile);
    if (!InFolder(j.ArchivePath, work, IsPointName))
        return Outside(QStringLiteral("ArchivePath"), j.ArchivePath);
    // OneOf never accepts an empty path, so a point must name its archive folder, as a night's
    // journal must.
    if (!OneOf(j.BackupDirectory, bounds.BackupDirectories))
        return QStringLiteral("BackupDirectory=%1 n'est pas le dossier d'archives du dossier")
            .arg(j.BackupDirectory);
    if (!j.StoppedService.isEmpty())
        return QStringLiteral("un point de restauration n'arrête aucun service (%1)").arg(j.StoppedService);
    return {};
}

} // namespace

QString JournalOutOfBounds(const TCycleJournal& j, const TJournalBounds& bounds) {
    const QString& D = j.DataBase;
    // Has to come first: the names expected below are derived from D itself. With a foreign
    // database they would be derived from that one, and its own work files would match. An empty
    // result means the journal is accepted; otherwise the first reason found is returned.
    if (!OneOf(D, bounds.DataBases))
        return QStringLiteral("la base %1 n'est pas celle du dossier").arg(D);
    // Work folders of all the dossier's databases, not of D alone: the backup and archive may lie
    // in any of them, while TmpFile and NewFile are tied to D.
    QStringList work;
    for (const QString& db : bounds.DataBases)
        work << TWorkFiles::WorkFolderOf(db);
    const auto named = [](const QString& name) { return [name](const QString& n) { return n == name; }; };
    const auto outside = [](const QString& key, const QString& path) {
        return QStringLiteral("%1=%2 n'est pas un fichier de travail de la base").arg(key, path);
    };
    const QFileInfo d(D);
    const TWorkFiles files(D);
    // Must branch off before the rules below, which expect TmpFile() where a point has
    // PageCopyFile(), and an archive's name where it has a point's.
    if (j.Point())
        return PointOutOfBounds(j, bounds, work);
    // A restore keeps the database it replaces beside it, under a dated name.
    const auto keptName = [&D](const QString& name) {
        return IsKeptDataBaseName(D, TKeptDataBase::BeforeRestore, name);
    };
    // Reads as: a restore may leave the field empty, but once filled it must be the expected file,
    // whatever the kind of work. ArchivePath and BackupDirectory follow the same pattern further
    // down.
    if (!(j.Restore() && j.TmpFile.isEmpty()) && !SamePath(j.TmpFile, files.TmpFile()))
        return outside(QStringLiteral("TmpFile"), j.TmpFile);
    // The night's old file has one fixed name and must be given. A restore's has a dated name, so
    // it is recognised by its form and must lie directly in D's folder.
    if (!(j.Restore()
              ? j.OldFile.isEmpty() || InFolder(j.OldFile, {d.absolutePath() + QLatin1Char('/')}, keptName)
              : SamePath(j.OldFile, files.OldFile())))
        return outside(QStringLiteral("OldFile"), j.OldFile);
    // A restore that kept its verified database under a name of its own names none.
    if (!SamePath(j.NewFile, files.NewFile()) &&
        !(j.Restore() && (j.NewFile.isEmpty() || SamePath(j.NewFile, D))))
        return outside(QStringLiteral("NewFile"), j.NewFile);
    // Required of a restore as well, which is why Parse doesn't make this key optional.
    if (!InFolder(j.GbkFile, work, named(TWorkFiles::BackupName)))
        return outside(QStringLiteral("GbkFile"), j.GbkFile);
    if (!j.ControlFile.isEmpty() && !InFolder(j.ControlFile, work, named(BackupControlName())))
        return outside(QStringLiteral("ControlFile"), j.ControlFile);
    // Judged by its ending, unlike the backup and control files, whose whole names are known
    // beforehand.
    if (!j.PropertiesCopy.isEmpty() && !InFolder(j.PropertiesCopy, work, [](const QString& n) {
            return n.endsWith(QLatin1String(".properties"));
        }))
        return outside(QStringLiteral("PropertiesCopy"), j.PropertiesCopy);
    if (!j.KeptDataBase.isEmpty() && !InFolder(j.KeptDataBase, work, named(TWorkFiles::KeptDataBaseName)))
        return outside(QStringLiteral("KeptDataBase"), j.KeptDataBase);
    if (!(j.Restore() && j.ArchivePath.isEmpty()) && !InFolder(j.ArchivePath, work, IsArchiveName))
        return outside(QStringLiteral("ArchivePath"), j.ArchivePath);
    if (!(j.Restore() && j.BackupDirectory.isEmpty()) && !OneOf(j.BackupDirectory, bounds.BackupDirectories))
        return QStringLiteral("BackupDirectory=%1 n'est pas le dossier d'archives du dossier")
            .arg(j.BackupDirectory);
    // An empty name passes, as no service is then named. Otherwise it must be one of the
    // dossier's, so that a recovery doesn't act on some other service.
    if (!j.StoppedService.isEmpty() && !bounds.Services.contains(j.StoppedService))
        return QStringLiteral("le service %1 n'est pas celui du dossier").arg(j.StoppedService);
    return {};
}

// The backup comes first and is listed unconditionally; the others are added when they are named,
// so their empty paths don't reach a caller that walks the list.
QStringList TCycleJournal::ArchiveFiles() const {
    QStringList files{GbkFile};
    if (!ControlFile.isEmpty())
        files << ControlFile;
    if (!PropertiesCopy.isEmpty())
        files << PropertiesCopy;
    if (!KeptDataBase.isEmpty())
        files << KeptDataBase;
    return files;
}

// Leaves out DataBase and OldFile: a caller that clears this list touches neither the database nor
// the one set aside. The archive is there under both its names, with `.part` and without.
QStringList TCycleJournal::WorkFiles() const {
    return QStringList{TmpFile, NewFile} + ArchiveFiles() +
           QStringList{ArchivePath + QStringLiteral(".part"), ArchivePath};
}

// A plain concatenation, so BackupDirectory must end with a slash: `/archives/` and `/work/a.7z`
// give `/archives/a.7z`.
QString TCycleJournal::ArchiveTarget() const {
    return BackupDirectory + QFileInfo(ArchivePath).fileName();
}

void TCycleJournal::Save(const QString& path) const {
    // Matched with Keys by position alone: the third value is written under the third key. A field
    // added here needs its key at the same rank there, and a reading in Parse.
    const QString values[] = {StageName(Stage),
                              QString::number(int(RolledBack)),
                              QString::number(int(ArchivePending)),
                              Dossier,
                              DataBase,
                              StoppedService,
                              TmpFile,
                              OldFile,
                              NewFile,
                              GbkFile,
                              PropertiesCopy,
                              KeptDataBase,
                              ArchivePath,
                              BackupDirectory,
                              QString::number(BACKUP_MAX),
                              QString::number(BACKUP_Compression_7Z),
                              ControlFile,
                              QString::number(Restore() ? 1 : 0),
                              QString::number(Retention.JOURS),
                              QString::number(Retention.SEMAINES),
                              QString::number(Retention.MOIS),
                              WorkKindName(Kind),
                              QString::number(GARDER_POINTS_JOURS)};
    QByteArray text;
    // Keys with an empty value are written too, since the reader takes an absent key for damage
    // but accepts some empty values.
    for (size_t i = 0; i < std::size(Keys); ++i)
        text += QByteArray(Keys[i]) + '=' + values[i].toUtf8() + '\n';
    WriteAtomically(path, text, QStringLiteral("le journal de reprise"));
}

std::optional<TCycleJournal> TCycleJournal::Load(const QString& path) {
    QFile f(path);
    // No file means no work was left open. One that exists but can't be opened throws instead, as
    // answering "none" would skip a repair that is due.
    if (!f.exists())
        return std::nullopt;
    if (!f.open(QIODevice::ReadOnly))
        throw EInOutError(
            QStringLiteral("Impossible de lire le journal de reprise %1 : %2").arg(path, f.errorString()));
    return Parse(path, f.readAll());
}

TCycleJournal TCycleJournal::Parse(const QString& path, const QByteArray& text) {
    const TJournalReader r(path, text);
    TCycleJournal j;
    // Stored as a word and found again by its position: "shutdown" is third, which gives
    // TJournalStage(2). An unknown word fails rather than falling back to an early stage.
    const auto stage =
        std::find(StageNames.begin(), StageNames.end(), r.Text(QStringLiteral("Stage")).toStdString());
    if (stage == StageNames.end())
        r.Fail(QStringLiteral("Stage"));
    j.Stage = TJournalStage(stage - StageNames.begin());
    // A restore's journal names no backup of its own, no archive and no files it makes aside.
    j.Kind = r.Kind(r.Flag(QStringLiteral("Restore")));
    // True for a restore: it marks the fields that may then be empty. OldFile and NewFile may be
    // empty for a point as well, but its TmpFile, ArchivePath and BackupDirectory may not.
    const bool cycleOnly = j.Restore();
    j.RolledBack = r.Flag(QStringLiteral("RolledBack"));
    j.ArchivePending = r.Flag(QStringLiteral("ArchivePending"));
    j.Dossier = r.Text(QStringLiteral("Dossier"));
    j.DataBase = r.Path(QStringLiteral("DataBase"));
    j.StoppedService = r.Text(QStringLiteral("StoppedService"));
    j.TmpFile = r.Path(QStringLiteral("TmpFile"), cycleOnly);
    j.OldFile = r.Path(QStringLiteral("OldFile"), cycleOnly || j.Point());
    // A restore that kept its verified database under a name of its own names none.
    j.NewFile = r.Path(QStringLiteral("NewFile"), j.Restore() || j.Point());
    j.GbkFile = r.Path(QStringLiteral("GbkFile"));
    j.PropertiesCopy = r.Path(QStringLiteral("PropertiesCopy"), true);
    j.KeptDataBase = r.Path(QStringLiteral("KeptDataBase"), true);
    j.ArchivePath = r.Path(QStringLiteral("ArchivePath"), cycleOnly);
    j.BackupDirectory = r.Path(QStringLiteral("BackupDirectory"), cycleOnly);
    // A 0 is refused where archives are kept, since pruning by it could leave none. A restore
    // makes no archive, so its 0 does no harm.
    j.BACKUP_MAX = r.Number(QStringLiteral("BACKUP_MAX"), cycleOnly ? 0 : 1, 1000);
    j.BACKUP_Compression_7Z = r.Number(QStringLiteral("BACKUP_Compression_7Z"), 0, 9);
    j.Retention.JOURS = r.NumberOrNone(QStringLiteral("GARDER_JOURS"));
    j.Retention.SEMAINES = r.NumberOrNone(QStringLiteral("GARDER_SEMAINES"));
    j.Retention.MOIS = r.NumberOrNone(QStringLiteral("GARDER_MOIS"));
    j.ControlFile = r.Path(QStringLiteral("ControlFile"), true);
    j.GARDER_POINTS_JOURS = r.NumberOrNone(QStringLiteral("GARDER_POINTS_JOURS"));
    return j;
}

std::vector<TJournalIndex::TEntry> TJournalIndex::Entries() const {
    std::vector<TEntry> entries;
    QFile f(FFile);
    // A file not yet made is an empty index. One that can't be opened throws, otherwise Add would
    // take it for empty and write it back with its single new entry.
    if (!f.exists())
        return entries;
    if (!f.open(QIODevice::ReadOnly))
        throw EInOutError(
            QStringLiteral("Impossible de lire l'index des journaux %1 : %2").arg(FFile, f.errorString()));
    // "dossier<TAB>database<TAB>journal<TAB>service" per line; earlier versions wrote no service.
    for (const QByteArray& line : f.readAll().split('\n')) {
        const QStringList fields = QString::fromUtf8(line).split(QLatin1Char('\t'));
        // value(3) gives an empty service for a line of three fields, where fields[3] would be out
        // of range. Lines of another length are skipped, as is the empty one after the last line
        // break, and the next Write leaves them out.
        if ((fields.size() == 3 || fields.size() == 4) && !fields[2].isEmpty())
            entries.push_back({fields[0], fields[1], fields[2], fields.value(3)});
    }
    return entries;
}

void TJournalIndex::Add(const TEntry& entry) {
    std::vector<TEntry> entries = Entries();
    // The journal's path, compared as text, identifies an entry. Adding a known one again updates
    // its service and leaves its dossier and database as they were; if the service is the same
    // too, nothing is written.
    const auto known = std::find_if(entries.begin(), entries.end(),
                                    [&](const TEntry& e) { return e.Journal == entry.Journal; });
    if (known == entries.end())
        entries.push_back(entry);
    else if (known->Service != entry.Service)
        known->Service = entry.Service;
    else
        return;
    Write(entries);
}

void TJournalIndex::Remove(const QString& journal) {
    std::vector<TEntry> entries = Entries();
    // remove_if moves the entries to keep to the front and returns their end, so `kept` marks
    // where the leftovers begin. If that is the list's end, nothing matched and the file is left
    // untouched.
    const auto kept =
        std::remove_if(entries.begin(), entries.end(), [&](const TEntry& e) { return e.Journal == journal; });
    if (kept == entries.end())
        return;
    entries.erase(kept, entries.end());
    Write(entries);
}

// Rewrites the whole list. The fields are joined without escaping, so none may hold a tab or a
// line break: Entries would split it into other fields. An empty list is written too, which
// matters to LoadOwnJournal, as it asks whether the index exists.
void TJournalIndex::Write(const std::vector<TEntry>& entries) const {
    QByteArray text;
    for (const TEntry& e : entries)
        text +=
            QStringList{e.Dossier, e.DataBase, e.Journal, e.Service}.join(QLatin1Char('\t')).toUtf8() + '\n';
    WriteAtomically(FFile, text, QStringLiteral("l'index des journaux"));
}

// For `cycle.ini` this gives `cycle.journaux` in the state folder, and JournalFolder then puts the
// journals beside it in `cycle.journaux.d/`.
QString TJournalIndex::FileFor(const QString& settingsFile) {
    return StateFilePath(settingsFile, QStringLiteral(".journaux"));
}
