#pragma once

#include "ArchivePlaces.h"
#include "ArchiveRotation.h"
#include "CycleSettings.h"
#include "OffsiteCopy.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

// Whose an archive is, for one dossier: the control file inside each archive names the database it was
// made from. Dossiers whose databases lie in folders of the same name share a backup folder.
enum class TArchiveOwner {
    Dossier, // its control file names the dossier's database
    Older, // made before archives had a control file: the dossier's, as every archive of its folder was then
    Other, // its control file names another database
    Unknown, // 7-Zip cannot read it: damaged, or locked with another password
};

// What an archive says of itself.
struct TArchiveIdentity {
    bool Read = false; // 7-Zip could read it
    bool HasControl = false;
    QString Source; // the database its control file names
    QDateTime Date; // when its backup was made, as its control file says
    QString Words;  // why it could not be read
    // The SHA-256 of its bytes, entered when the program stored it; empty for an archive only read from a
    // folder or entered by an earlier version, of which the ledger knows the size alone.
    QByteArray Sha256;
    // A restore point's, as its control file says (BackupControl): the page copy's GUID it is chained by,
    // and the database file it was taken from; empty for a night's archive.
    QString Guid;
    QString FileId;
};

// The SHA-256 of the file's bytes, read in chunks; empty, with the reason in `error`, when it cannot be read.
QByteArray FileSha256(const QString& path, QString& error);

// Reads the control file of archives and remembers what it read in a ledger of the program's state folder,
// by the archive's name and size: an archive is opened once, and one copied off the machine is still known
// once the local one is pruned. The archives the program stores are entered with their SHA-256 too, so that
// a copy is told from another file of the same name and size.
class TArchiveLedger {
public:
    using TSay = std::function<void(const QString&)>;

    // `file` empty: nothing is remembered. `password` opens encrypted archives; `say` hears of a ledger that
    // cannot be written (it is only a memory: the archives are read again).
    TArchiveLedger(QString file, QString password, TSay say = {});

    TArchiveIdentity Identify(const QString& archive);
    // What the ledger remembers of an archive of that name and size, wherever it is now.
    std::optional<TArchiveIdentity> Known(const QString& name, qint64 size);
    // The archive the program has just stored, read and entered with its SHA-256 in place of whatever the
    // ledger said of that name. A failure is only said: the archive is then known by its size when read.
    void Record(const QString& archive);

    // In the program's state folder, named after the settings file.
    static QString FileFor(const QString& settingsFile);

private:
    struct TLine {
        QString Name;
        qint64 Size = 0;
        TArchiveIdentity Identity;
        QStringList Later; // key=value fields this version does not read, written back as they were
    };
    static std::optional<TLine> Parse(const QString& text);
    static QString Text(const TLine& line);
    TArchiveIdentity Read(const QString& archive) const;
    void Load();
    void Remember(const TLine& line);
    void Say(const QString& text) const;

    QString FFile;
    QString FPassword;
    TSay FSay;
    bool FLoaded = false;
    bool FWriteFailed = false;
    std::vector<TLine> FLines;
};

TArchiveOwner OwnerOf(const TArchiveIdentity& identity, const QString& database);

// Whether the pruning and the copies of a dossier count an archive as its own: its own and older ones, and
// one that cannot be read only when no other dossier keeps its archives in the same place.
bool CountedAsDossiers(TArchiveOwner owner, bool placeShared);

// Whether the pruning of the dossier's backup folder `dir` counts an archive: named as the cycle names them
// and the dossier's (CountedAsDossiers). `left` hears of each one left to another dossier.
std::function<bool(const T7zFile&)>
CountedInFolder(const QString& dir, const QString& database, TArchiveLedger& ledger, bool placeShared,
                std::function<void(const TArchiveIdentity&, const QString&)> left = {});
// The same for the restore points of `dir`: named as points are, and the dossier's.
std::function<bool(const T7zFile&)> CountedPoints(const QString& dir, const QString& database,
                                                  TArchiveLedger& ledger, bool placeShared);
// Whose an archive at the destination is, by name and size: as the ledger knows it, else as the archive of
// that name and size still in `backupDir` says; one known in neither place is Unknown, never counted.
std::function<TRemoteOwner(const QString&, qint64)> OwnerAtDestination(const QString& backupDir,
                                                                       const QString& database,
                                                                       TArchiveLedger& ledger,
                                                                       bool placeShared);

struct TArchiveEntry {
    QString Path;
    QDateTime Date; // its ArchiveTime
    qint64 Size = 0;
    TArchiveOwner Owner = TArchiveOwner::Unknown;
    QString Source; // the database it holds, as its control file says
    QString Words;  // why 7-Zip could not read it
};

// The archives of `dir` named as the cycle names them, and the files of `extra` (a last archive kept
// elsewhere), newest first, each with whose it is for the dossier whose resolved database is `database`.
std::vector<TArchiveEntry> ListArchives(const QString& dir, const QString& database, TArchiveLedger& ledger,
                                        const QStringList& extra = {});
// What a restore takes when none is named: the newest archive of the dossier; empty when there is none.
QString NewestDossierArchive(const std::vector<TArchiveEntry>& archives);
// Whose it is, in a few words for a person.
QString OwnerText(const TArchiveEntry& entry);
// Whether two paths name the same database file.
bool SameDataBase(const QString& a, const QString& b);

// Where the dossier's archives go: its backup folder and, with a copy, its off-site destination.
TArchivePlace ArchivePlaceOf(const TCycleSettings& settings);
