#include "ArchiveCatalog.h"

#include "ArchiveRotation.h"
#include "ArchiveWriter.h"
#include "AtomicFile.h"
#include "BackupControl.h"
#include "CycleJournal.h"
#include "OffsiteCopy.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>

namespace {

// Enough for years of nights of many dossiers; the oldest lines go first.
constexpr size_t LedgerLines = 20000;

const QString Sha256Key = QStringLiteral("sha256");
const QString GuidKey = QStringLiteral("guid");
const QString FileIdKey = QStringLiteral("fichier");

} // namespace

QByteArray FileSha256(const QString& path, QString& error) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        error = f.errorString();
        return {};
    }
    // A whole database may be in it: a chunk at a time.
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    for (qint64 n; (n = f.read(chunk.data(), chunk.size())) != 0;) {
        if (n < 0) {
            error = f.errorString();
            return {};
        }
        hash.addData(QByteArrayView(chunk.constData(), n));
    }
    return hash.result();
}

TArchiveLedger::TArchiveLedger(QString file, QString password, TSay say)
    : FFile(std::move(file)), FPassword(std::move(password)), FSay(std::move(say)) {}

QString TArchiveLedger::FileFor(const QString& settingsFile) {
    return StateFilePath(settingsFile, QStringLiteral(".archives"));
}

void TArchiveLedger::Say(const QString& text) const {
    if (FSay)
        FSay(text);
}

// "name<TAB>size<TAB>C or S (control or none)<TAB>date<TAB>source", then any number of "<TAB>key=value":
// "sha256=<hex>" for an archive the program stored; for a restore point (its kind, time and base are in its
// name) "guid=" its page copy's chain GUID and "fichier=" the database file it was taken from. Other keys
// are kept as they are for later versions; earlier versions wrote the first five fields only.
std::optional<TArchiveLedger::TLine> TArchiveLedger::Parse(const QString& text) {
    const QStringList fields = text.split(QLatin1Char('\t'));
    // Any kind of archive the program names: this version looks up only the night's.
    if (fields.size() < 5 || !TArchiveName::Parse(fields[0]))
        return std::nullopt;
    TLine line;
    bool sized = false;
    line.Name = fields[0];
    line.Size = fields[1].toLongLong(&sized);
    if (!sized || line.Size < 0 || (fields[2] != QLatin1String("C") && fields[2] != QLatin1String("S")))
        return std::nullopt;
    line.Identity.Read = true;
    line.Identity.HasControl = fields[2] == QLatin1String("C");
    line.Identity.Date = QDateTime::fromString(fields[3], Qt::ISODate);
    line.Identity.Source = fields[4];
    for (const QString& field : fields.mid(5)) {
        const qsizetype equals = field.indexOf(QLatin1Char('='));
        if (equals <= 0)
            return std::nullopt;
        const QString key = field.left(equals);
        if (key == GuidKey || key == FileIdKey) {
            (key == GuidKey ? line.Identity.Guid : line.Identity.FileId) = field.mid(equals + 1);
            continue;
        }
        if (key != Sha256Key) {
            line.Later << field;
            continue;
        }
        // A hash that does not read would leave the archive checked by its size alone: the line goes.
        const QByteArray hex = field.mid(equals + 1).toLatin1();
        static const QRegularExpression sha256(QStringLiteral("^[0-9a-f]{64}$"));
        if (!line.Identity.Sha256.isEmpty() || !sha256.match(QLatin1String(hex)).hasMatch())
            return std::nullopt;
        line.Identity.Sha256 = QByteArray::fromHex(hex);
    }
    return line;
}

QString TArchiveLedger::Text(const TLine& l) {
    QStringList fields{l.Name, QString::number(l.Size),
                       l.Identity.HasControl ? QStringLiteral("C") : QStringLiteral("S"),
                       l.Identity.Date.toString(Qt::ISODate), l.Identity.Source};
    if (!l.Identity.Sha256.isEmpty())
        fields << Sha256Key + QLatin1Char('=') + QString::fromLatin1(l.Identity.Sha256.toHex());
    if (!l.Identity.Guid.isEmpty())
        fields << GuidKey + QLatin1Char('=') + l.Identity.Guid;
    if (!l.Identity.FileId.isEmpty())
        fields << FileIdKey + QLatin1Char('=') + l.Identity.FileId;
    return (fields + l.Later).join(QLatin1Char('\t'));
}

void TArchiveLedger::Load() {
    if (FLoaded)
        return;
    FLoaded = true;
    QFile f(FFile);
    if (FFile.isEmpty() || !f.open(QIODevice::ReadOnly))
        return;
    for (const QByteArray& raw : f.readAll().split('\n'))
        if (std::optional<TLine> line = Parse(QString::fromUtf8(raw)))
            FLines.push_back(std::move(*line));
}

void TArchiveLedger::Remember(const TLine& line) {
    FLines.push_back(line);
    if (FLines.size() > LedgerLines)
        FLines.erase(FLines.begin(), FLines.end() - LedgerLines);
    if (FFile.isEmpty() || FWriteFailed)
        return;
    QByteArray text;
    for (const TLine& l : FLines)
        text += Text(l).toUtf8() + '\n';
    std::string error;
    if (!quillon::platform::ReplaceFileContents(QFile::encodeName(FFile).toStdString(), text.toStdString(),
                                                error)) {
        FWriteFailed = true;
        Say(QStringLiteral("Registre des archives impossible à écrire : %1 (%2)")
                .arg(FFile, QString::fromLocal8Bit(error.c_str())));
    }
}

std::optional<TArchiveIdentity> TArchiveLedger::Known(const QString& name, qint64 size) {
    Load();
    const auto found = std::find_if(FLines.rbegin(), FLines.rend(),
                                    [&](const TLine& l) { return l.Name == name && l.Size == size; });
    if (found == FLines.rend())
        return std::nullopt;
    return found->Identity;
}

TArchiveIdentity TArchiveLedger::Read(const QString& archive) const {
    TArchiveIdentity id;
    TArchiveWriter reader;
    reader.SetPassword(FPassword);
    TArchiveItems items;
    const TArchiveResult listed = reader.List(archive, items);
    if (!listed.Ok()) {
        id.Words = listed.Words;
        return id;
    }
    id.HasControl = items.Names.contains(BackupControlName());
    if (id.HasControl) {
        // The control file has a block of its own in the archive: read without the backup.
        const QTemporaryDir scratch;
        const TArchiveResult extracted =
            scratch.isValid() ? reader.Extract(archive, {BackupControlName()}, scratch.path())
                              : TArchiveResult{TArchiveResult::TStatus::Failed, scratch.errorString()};
        if (!extracted.Ok()) {
            id.Words = extracted.Words;
            return id;
        }
        QFile f(QDir(scratch.path()).filePath(BackupControlName()));
        const std::optional<TBackupControl> control =
            f.open(QIODevice::ReadOnly) ? TBackupControl::Parse(f.readAll()) : std::nullopt;
        if (!control || control->Source.isEmpty()) {
            id.Words = QStringLiteral("fichier de contrôle illisible");
            return id;
        }
        id.Source = control->Source;
        id.Date = control->Date;
        id.Guid = control->Guid;
        id.FileId = control->FileId;
    }
    id.Read = true;
    return id;
}

TArchiveIdentity TArchiveLedger::Identify(const QString& archive) {
    const QFileInfo fi(archive);
    if (const std::optional<TArchiveIdentity> known = Known(fi.fileName(), fi.size()))
        return *known;
    const TArchiveIdentity id = Read(archive);
    // An archive is never changed once written: what it says is kept by its name and size.
    if (id.Read && TArchiveName::Parse(fi.fileName()))
        Remember({fi.fileName(), fi.size(), id, {}});
    return id;
}

void TArchiveLedger::Record(const QString& archive) {
    if (FFile.isEmpty())
        return;
    const QFileInfo fi(archive);
    TArchiveIdentity id = Read(archive);
    QString error;
    if (!id.Read)
        error = id.Words;
    else
        id.Sha256 = FileSha256(archive, error);
    if (id.Sha256.isEmpty()) {
        Say(QStringLiteral("Registre des archives : %1 non enregistrée avec son empreinte : %2")
                .arg(archive, error));
        return;
    }
    Load();
    // Made just now under this name: whatever the ledger said of the name was of another file.
    std::erase_if(FLines, [&fi](const TLine& l) { return l.Name == fi.fileName(); });
    Remember({fi.fileName(), fi.size(), id, {}});
}

bool SameDataBase(const QString& a, const QString& b) {
    return !a.isEmpty() && QDir::cleanPath(a) == QDir::cleanPath(b);
}

TArchiveOwner OwnerOf(const TArchiveIdentity& identity, const QString& database) {
    if (!identity.Read)
        return TArchiveOwner::Unknown;
    if (!identity.HasControl)
        return TArchiveOwner::Older;
    return SameDataBase(identity.Source, database) ? TArchiveOwner::Dossier : TArchiveOwner::Other;
}

bool CountedAsDossiers(TArchiveOwner owner, bool placeShared) {
    switch (owner) {
    case TArchiveOwner::Dossier:
    case TArchiveOwner::Older:
        return true;
    case TArchiveOwner::Unknown:
        // A damaged archive, or one of a password since changed, is pruned as before where nobody else
        // keeps archives; where someone does, it may be theirs.
        return !placeShared;
    case TArchiveOwner::Other:
        break;
    }
    return false;
}

std::function<bool(const T7zFile&)>
CountedInFolder(const QString& dir, const QString& database, TArchiveLedger& ledger, bool placeShared,
                std::function<void(const TArchiveIdentity&, const QString&)> left) {
    return [=, &ledger](const T7zFile& f) {
        // Only what the cycle names an archive, and only the dossier's.
        if (!IsArchiveName(f.FileName))
            return false;
        const TArchiveIdentity id = ledger.Identify(QDir(dir).filePath(f.FileName));
        if (CountedAsDossiers(OwnerOf(id, database), placeShared))
            return true;
        if (left)
            left(id, f.FileName);
        return false;
    };
}

std::function<bool(const T7zFile&)> CountedPoints(const QString& dir, const QString& database,
                                                  TArchiveLedger& ledger, bool placeShared) {
    return [=, &ledger](const T7zFile& f) {
        return IsPointName(f.FileName) &&
               CountedAsDossiers(OwnerOf(ledger.Identify(QDir(dir).filePath(f.FileName)), database),
                                 placeShared);
    };
}

std::function<TRemoteOwner(const QString&, qint64)> OwnerAtDestination(const QString& backupDir,
                                                                       const QString& database,
                                                                       TArchiveLedger& ledger,
                                                                       bool placeShared) {
    return [=, &ledger](const QString& name, qint64 size) {
        // Not a name the program gives: an administrator's own file, left alone as in the backup folder.
        if (!TArchiveName::Parse(name))
            return TRemoteOwner::Other;
        TArchiveIdentity id;
        if (const std::optional<TArchiveIdentity> known = ledger.Known(name, size))
            id = *known;
        else if (const QFileInfo here(QDir(backupDir).filePath(name)); here.isFile() && here.size() == size)
            id = ledger.Identify(here.absoluteFilePath());
        else
            // Known neither here nor to the ledger: another account may have put it there, named to push the
            // dossier's own copies out, or changed one of them.
            return TRemoteOwner::Unknown;
        return CountedAsDossiers(OwnerOf(id, database), placeShared) ? TRemoteOwner::Dossier
                                                                     : TRemoteOwner::Other;
    };
}

std::vector<TArchiveEntry> ListArchives(const QString& dir, const QString& database, TArchiveLedger& ledger,
                                        const QStringList& extra) {
    std::vector<TArchiveEntry> archives;
    const auto add = [&](const QFileInfo& fi) {
        const QString path = fi.absoluteFilePath();
        if (!fi.isFile() || std::any_of(archives.begin(), archives.end(),
                                        [&path](const TArchiveEntry& a) { return a.Path == path; }))
            return;
        const TArchiveIdentity id = ledger.Identify(path);
        TArchiveEntry e;
        e.Path = path;
        e.Size = fi.size();
        e.Owner = OwnerOf(id, database);
        e.Source = id.Source;
        e.Words = id.Words;
        e.Date = ArchiveTime(fi);
        archives.push_back(e);
    };
    for (const QFileInfo& fi : QDir(dir).entryInfoList({TArchiveName::Pattern(TArchiveKind::Night)},
                                                       QDir::Files | QDir::Hidden | QDir::System))
        if (IsArchiveName(fi.fileName()))
            add(fi);
    for (const QString& path : extra)
        if (!path.isEmpty())
            add(QFileInfo(path));
    std::stable_sort(archives.begin(), archives.end(),
                     [](const TArchiveEntry& a, const TArchiveEntry& b) { return a.Date > b.Date; });
    return archives;
}

QString NewestDossierArchive(const std::vector<TArchiveEntry>& archives) {
    const auto newest = std::find_if(archives.begin(), archives.end(), [](const TArchiveEntry& a) {
        return a.Owner == TArchiveOwner::Dossier || a.Owner == TArchiveOwner::Older;
    });
    return newest == archives.end() ? QString() : newest->Path;
}

QString OwnerText(const TArchiveEntry& entry) {
    switch (entry.Owner) {
    case TArchiveOwner::Dossier:
        return QStringLiteral("ce dossier");
    case TArchiveOwner::Older:
        return QStringLiteral("sans contrôle");
    case TArchiveOwner::Other:
        return QStringLiteral("autre base : ") + entry.Source;
    case TArchiveOwner::Unknown:
        break;
    }
    return QStringLiteral("illisible");
}

TArchivePlace ArchivePlaceOf(const TCycleSettings& settings) {
    // At the destination, as here, the folder is named after the one that holds the database.
    const QString folder = QFileInfo(QFileInfo(settings.DataBase).absolutePath()).fileName();
    return {settings.Dossier, BackupDirectory(settings.BACKUP_DIR, settings.DataBase),
            settings.Offsite.Enabled() ? OffsiteDestination(settings.Offsite.DESTINATION, folder)
                                       : QString()};
}
