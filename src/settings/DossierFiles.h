#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

// `path` with its extension (from the last dot of its file name) replaced by `ext`, or `ext` appended.
QString ChangeFileExt(const QString& path, const QString& ext);
// The name of the control file, in the work folder and in the archive.
QString BackupControlName();

// The kinds of work done on a dossier's database. Each keeps a journal of its own, so that two kinds of work
// on one database never share one.
enum class TWorkKind {
    Night,   // the backup/restore cycle
    Restore, // a database brought back from an archive
    Drill,   // an archive restored into a scratch database
    Point,   // a restore point taken while the database serves
};

constexpr TWorkKind WorkKinds[] = {TWorkKind::Night, TWorkKind::Restore, TWorkKind::Drill, TWorkKind::Point};

// The word a journal writes for its kind; the kind a word names, none for an unknown one.
QString WorkKindName(TWorkKind kind);
std::optional<TWorkKind> WorkKindNamed(const QString& name);

// Every file a piece of work on the database D makes beside it or in its work folder, named in one place:
// the producers, the recovery and the journal's bounds check all use these names.
struct TWorkFiles {
    // D resolved; the work folder the one beside D unless another is given (with or without its separator).
    explicit TWorkFiles(const QString& database, const QString& workFolder = {});

    QString DataBase;
    QString WorkFolder; // with its trailing separator

    QString TmpFile() const; // the backup being written, beside D
    QString OldFile() const; // D moved aside
    QString NewFile() const; // the restored database before it takes D's place
    QString BackupFile() const;
    QString ControlFile() const;
    QString KeptDataBase() const; // the old database, in the archive
    // The copy of SymmetricDS's properties file, in the archive.
    QString PropertiesCopy(const QString& propertiesFile) const;
    // The copy of the database's pages the server writes for a restore point, beside D (the server's
    // account writes that folder, never root's work folder).
    QString PageCopyFile() const;
    // A restore point's page copy in the work folder, and in its archive, by its level (0: every page, 1:
    // those changed since the level 0).
    QString PointFile(int level) const;
    static QString PointFileName(int level);

    // The work folder beside a database.
    static QString WorkFolderOf(const QString& database);
    static const QString BackupName;
    static const QString KeptDataBaseName;
};

// Databases kept beside D under a dated name of their own.
enum class TKeptDataBase {
    BeforeRestore, // the database a restore replaced
    Restored,      // a verified restored database that could not take D's place
    OldAside,      // the old database an unfinished archive left
};
QString KeptDataBaseName(const QString& database, TKeptDataBase kind, const QDateTime& when);
// Whether the file name is one D's database of that kind is kept under.
bool IsKeptDataBaseName(const QString& database, TKeptDataBase kind, const QString& fileName);

// What a dossier's archive is, as its name says.
enum class TArchiveKind {
    Night,       // the night's backup
    PointFull,   // a restore point: every page of the database
    PointChange, // a restore point: the pages changed since its base
};
struct TArchiveName {
    TArchiveKind Kind = TArchiveKind::Night;
    QDateTime Time; // when its work began
    QDateTime Base; // a change point's base; invalid otherwise

    QString Text() const;
    // None for a name no work gives its archives.
    static std::optional<TArchiveName> Parse(const QString& name);
    // What matches the names of that kind, for a listing by pattern.
    static QString Pattern(TArchiveKind kind);
    // What matches the names of restore points of either level.
    static QString PointsPattern();
};

// The night's archive: "SAV_" + the cycle's start as yyyymmdd_hhnnsszzz + ".7z".
QString ArchiveName(const QDateTime& start);
// Whether a file's name is one the cycle gives its archives; the start it records, when it is.
bool IsArchiveName(const QString& name);
// Whether a file's name is one a restore point's archive gets.
bool IsPointName(const QString& name);
QDateTime ArchiveNameTime(const QString& name);
