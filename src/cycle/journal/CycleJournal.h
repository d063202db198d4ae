#pragma once

#include "ArchiveRetention.h"
#include "DossierFiles.h"
#include "Exception.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// Where a cycle stands, written before each change it makes so that a run killed at any point can be
// repaired: rolled back before the commit, rolled forward after it. The stages are in cycle order.
enum class TJournalStage {
    Started,        // nothing changed yet
    ServiceStopped, // the cycle stopped the dossier's service
    ShutDown,       // the database is in shutdown
    MovedToOld,     // the live file sits as the OLD file
    BackupDone,     // the TMP file is a complete backup
    Compressing,    // the archive is being written while the restore runs, from links in the work folder
    RestoreDone,    // the NEW file is the verified restored database
    Committed,      // the NEW file is the live database at D
    OldHandled,     // the OLD file went to the kept database, or was deleted
    ArchiveWritten, // the archive is complete and tested in the work folder; its files may go
    ArchiveMoved,   // the archive is in the backup directory
    Pruned,         // the old archives were pruned
};

struct TCycleJournal {
    TJournalStage Stage = TJournalStage::Started;
    // Set by a recovery once the original is back at D: nothing may be rolled forward after that.
    bool RolledBack = false;
    // Set when the cycle ended with the database in place and only its archive left to finish: the next
    // attempt of the dossier finishes it first.
    bool ArchivePending = false;
    QString Dossier;
    QString DataBase;       // D
    QString StoppedService; // the service the cycle stopped, empty when it stopped none
    QString TmpFile;
    QString OldFile;
    QString NewFile; // empty in a restore's journal once its verified database is kept under its own name
    QString GbkFile;
    QString ControlFile;     // what the backup was, archived beside it; empty in older journals
    QString PropertiesCopy;  // empty without a properties file
    QString KeptDataBase;    // empty when the old file is deleted
    QString ArchivePath;     // in the work folder
    QString BackupDirectory; // with its trailing separator
    qint32 BACKUP_MAX = 3;
    TRetention Retention; // the attempt's own: a recovery prunes as the attempt would have
    qint32 BACKUP_Compression_7Z = 1;
    // A restore point's: how long the points are kept, for a repair to prune as the point would have.
    qint32 GARDER_POINTS_JOURS = 0;
    TWorkKind Kind = TWorkKind::Night;
    // A restore from an archive (RESTORE or the drill's), not a cycle: the database it replaces is kept as
    // OldFile (empty when there was none) and no archive is made.
    bool Restore() const { return Kind == TWorkKind::Restore || Kind == TWorkKind::Drill; }
    // A restore point: the server's copy of the pages (TmpFile, beside D) taken into the work folder as the
    // point file (GbkFile) and archived; nothing is moved aside (OldFile, NewFile and the service empty).
    bool Point() const { return Kind == TWorkKind::Point; }
    // The files the archive holds, in order.
    QStringList ArchiveFiles() const;
    // Every work file the cycle may create, the archive's partial file included.
    QStringList WorkFiles() const;
    // Where the archive is kept once moved.
    QString ArchiveTarget() const;

    // Replaced atomically and flushed, private to its owner; raises EInOutError when it cannot be written.
    void Save(const QString& path) const;
    // Nothing when there is no journal; raises EInOutError for one that cannot be read or misses a value:
    // a recovery must not guess.
    static std::optional<TCycleJournal> Load(const QString& path);
    // The journal `text` read from `path`; raises EInOutError as Load does.
    static TCycleJournal Parse(const QString& path, const QByteArray& text);
};

// Raised for a journal the program did not write itself, or that names what its cycle would not touch:
// nothing it says is acted on.
class EJournalRefused : public EInOutError {
public:
    using EInOutError::EInOutError;
    QString ClassName() const override { return QStringLiteral("EJournalRefused"); }
};

// The program's own file named after the settings file, ending in `suffix`, in its state folder
// (ProgramFolders).
QString StateFilePath(const QString& settingsFile, const QString& suffix);

// The journals of an index lie in a folder beside it: the database's folder belongs to the server's account,
// which could put a journal of its own there.
QString JournalFolder(const QString& journalIndex);
// The journal of a kind of work on the database D (resolved): in the folder of the index of open journals
// `journalIndex`, named after D and the kind; without an index, in D's work folder (where earlier versions
// kept the night's).
QString JournalPath(const QString& journalIndex, const QString& database, TWorkKind kind = TWorkKind::Night);
// Where a journal of any kind of work on D may be, the night's first, then where earlier versions kept it.
QStringList JournalPaths(const QString& journalIndex, const QString& database);
// Whether a journal of some kind of work on D is open in the journals' folder of `journalIndex`.
bool JournalOpenIn(const QString& journalIndex, const QString& database);
// Where earlier versions kept the journal of D: in its work folder, named after it.
QString LegacyJournalPath(const QString& database);
// The journal at `path` (nothing when there is none), read only when the program alone wrote it: it lies in
// the journals' folder of `journalIndex`; or, as earlier versions kept it beside the database, it is root's,
// private (0600), no link, in a folder of root's that no other account may write, and listed in the index
// when there is one. Raises EJournalRefused otherwise, EInOutError when it cannot be read.
std::optional<TCycleJournal> LoadOwnJournal(const QString& path, const QString& journalIndex);

// What a journal may name: its database's work files (or those of the dossier's database), the dossier's
// backup folder, the dossier's service.
struct TJournalBounds {
    QStringList DataBases;         // resolved
    QStringList BackupDirectories; // with their trailing separator
    QStringList Services;
};
// Why `j` names something its cycle would not have touched; empty when it does not.
QString JournalOutOfBounds(const TCycleJournal& j, const TJournalBounds& bounds);

QString StageName(TJournalStage stage);

// The open journals of the program, kept apart from the settings so that a journal is found whatever
// the settings say at the next start (a dossier's database moved, its section removed). An entry is
// added before its journal is first written and removed after the journal is.
class TJournalIndex {
public:
    struct TEntry {
        QString Dossier;
        QString DataBase;
        QString Journal;
        QString Service; // the service the cycle stopped, as it wrote it; empty in earlier indexes
    };

    explicit TJournalIndex(QString file) : FFile(std::move(file)) {}

    // Raises EInOutError when the index cannot be read.
    std::vector<TEntry> Entries() const;
    // Both replace the index atomically and flush it; they raise EInOutError when it cannot be written.
    // An entry already there takes the service of `entry`.
    void Add(const TEntry& entry);
    void Remove(const QString& journal);

    // In the program's state folder, named after the settings file.
    static QString FileFor(const QString& settingsFile);

private:
    void Write(const std::vector<TEntry>& entries) const;

    QString FFile;
};
