#include "ArchiveCatalog.h"
#include "ArchivePlan.h"
#include "ArchiveWriter.h"
#include "BackupControl.h"
#include "CycleOperations.h"
#include "DossierOffsite.h"
#include "LiveCycleOperations.h"
#include "TempDir.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

const QString A = "/srv/a/data/x.fdb";
const QString B = "/srv/b/data/y.fdb";

// An archive as the cycle makes it: the backup and, unless `source` is empty, its control file naming
// `source`, dated `date` (by default the time of its name).
QString MakeArchive(const TempDir& dir, const QString& folder, const QString& name, const QString& source,
                    const QString& password = {}, const QDateTime& date = {}) {
    const TempDir work;
    work.write("SAV.GBK", ("backup of " + source + " " + name).toUtf8());
    QStringList files{work.file("SAV.GBK")};
    if (!source.isEmpty()) {
        TBackupControl c;
        c.Source = source;
        c.Bytes = 10;
        c.Date = date.isValid() ? date : QDateTime::fromString(name.mid(4, 15), "yyyyMMdd_HHmmss");
        work.write(BackupControlName(), c.Text());
        files << work.file(BackupControlName());
    }
    QDir().mkpath(dir.file(folder));
    TArchiveWriter writer(1);
    writer.SetPassword(password);
    const QString path = dir.file(folder + "/" + name);
    EXPECT_TRUE(writer.Write(files, path).Ok());
    return path;
}

class Observer : public ICycleObserver {
public:
    void Log(const QString& text) override { log << text; }
    void StepLabel(const QString&) override {}
    void ProgressInit(int, TProgressBarStyle) override {}
    void ProgressStyle(TProgressBarStyle) override {}
    void ProgressStepIt() override {}
    QStringList log;
};

QStringList Names(const QString& folder) {
    return QDir(folder).entryList(QDir::Files, QDir::Name);
}

} // namespace

// Two databases in folders of the same name share a backup folder: each archive says whose it is, the
// newest of the dossier is its own, not the newer one of the other database; what 7-Zip cannot read, and
// what was made before the control file, are told as such; what the cycle did not name is not listed.
TEST(ArchiveCatalog, EachArchiveSaysWhoseItIs) {
    TempDir dir;
    const QString older = MakeArchive(dir, "data", "SAV_20261201_200000000.7z", {});
    const QString ours = MakeArchive(dir, "data", "SAV_20261214_200000000.7z", A);
    const QString theirs = MakeArchive(dir, "data", "SAV_20261215_200000000.7z", B);
    const QString locked = MakeArchive(dir, "data", "SAV_20261216_200000000.7z", B, "autre");
    dir.write("data/SAV_20261217_200000000.7z", "not an archive");
    MakeArchive(dir, "data", "notes.7z", A);

    TArchiveLedger ledger(dir.file("quillon.archives"), {});
    const std::vector<TArchiveEntry> listed = ListArchives(dir.file("data"), A, ledger);
    QStringList seen;
    for (const TArchiveEntry& e : listed)
        seen << QFileInfo(e.Path).fileName() + " " + OwnerText(e);
    EXPECT_EQ(seen, (QStringList{"SAV_20261217_200000000.7z illisible", "SAV_20261216_200000000.7z illisible",
                                 "SAV_20261215_200000000.7z autre base : " + B,
                                 "SAV_20261214_200000000.7z ce dossier",
                                 QString::fromUtf8("SAV_20261201_200000000.7z sans contrôle")}));
    EXPECT_EQ(NewestDossierArchive(listed), ours);
    EXPECT_EQ(NewestDossierArchive(ListArchives(dir.file("data"), B, ledger)), theirs);

    // Read once: the ledger knows them by name and size, wherever they are, without 7-Zip.
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", "/nonexistent");
    TArchiveLedger again(dir.file("quillon.archives"), {});
    EXPECT_EQ(OwnerOf(again.Identify(ours), A), TArchiveOwner::Dossier);
    EXPECT_EQ(OwnerOf(again.Identify(older), A), TArchiveOwner::Older);
    const std::optional<TArchiveIdentity> known =
        again.Known("SAV_20261215_200000000.7z", QFileInfo(theirs).size());
    qputenv("PATH", path);
    ASSERT_TRUE(known.has_value());
    EXPECT_EQ(known->Source, B);
    EXPECT_FALSE(again.Known("SAV_20261215_200000000.7z", 1).has_value());
    EXPECT_FALSE(again.Known(QFileInfo(locked).fileName(), QFileInfo(locked).size()).has_value());
}

// Pruning a shared folder keeps each dossier's own newest archives and never deletes another's, a file the
// cycle did not name, or, where another dossier keeps archives, one that cannot be read.
TEST(ArchiveCatalog, PruningCountsOnlyTheDossiersArchives) {
    TempDir dir;
    QDir().mkpath(dir.file("data"));
    dir.write("data/SAV_20261201_200000000.7z", "damaged");
    for (const char* night : {"20261214", "20261215", "20261216"}) {
        MakeArchive(dir, "data", QString("SAV_%1_200000000.7z").arg(night), A);
        MakeArchive(dir, "data", QString("SAV_%1_210000000.7z").arg(night), B);
    }
    dir.write("data/copie.7z", "the administrator's");
    const QString folder = dir.file("data") + "/";
    Observer observer;

    TLiveCycleOperations shared({}, observer, {}, {}, dir.file("quillon.archives"), true);
    shared.PruneArchives(folder, 2, {}, A, {});
    EXPECT_EQ(Names(folder),
              (QStringList{"SAV_20261201_200000000.7z", "SAV_20261214_210000000.7z",
                           "SAV_20261215_200000000.7z", "SAV_20261215_210000000.7z",
                           "SAV_20261216_200000000.7z", "SAV_20261216_210000000.7z", "copie.7z"}));
    EXPECT_EQ(observer.log.filter("Archive laissée (autre base : " + B).size(), 3)
        << observer.log.join('\n').toStdString();
    shared.PruneArchives(folder, 2, {}, B, {});
    EXPECT_EQ(Names(folder), (QStringList{"SAV_20261201_200000000.7z", "SAV_20261215_200000000.7z",
                                          "SAV_20261215_210000000.7z", "SAV_20261216_200000000.7z",
                                          "SAV_20261216_210000000.7z", "copie.7z"}));

    // Alone in its folder, a dossier prunes an archive it cannot read as it always did.
    TLiveCycleOperations alone({}, observer, {}, {}, dir.file("quillon.archives"), false);
    alone.PruneArchives(folder, 2, {}, A, {});
    EXPECT_FALSE(QFileInfo::exists(folder + "SAV_20261201_200000000.7z"));
    EXPECT_TRUE(QFileInfo::exists(folder + "copie.7z"));
}

// An archive is as old as its name says: a control file dated years ahead, or a file made after the others,
// neither makes it the one a restore takes nor keeps it from the pruning.
TEST(ArchiveCatalog, ArchivesAreOrderedByTheTimeInTheirNames) {
    TempDir dir;
    // Made newest name first: the files are born in the other order.
    const QString newest = MakeArchive(dir, "data", "SAV_20261216_200000000.7z", A);
    const QString middle = MakeArchive(dir, "data", "SAV_20261215_200000000.7z", A);
    const QString forged = MakeArchive(dir, "data", "SAV_20261214_200000000.7z", A, {},
                                       QDateTime(QDate(2099, 1, 1), QTime(0, 0)));
    TArchiveLedger ledger(dir.file("quillon.archives"), {});
    QStringList order;
    for (const TArchiveEntry& e : ListArchives(dir.file("data"), A, ledger))
        order << e.Path;
    EXPECT_EQ(order, (QStringList{newest, middle, forged}));
    EXPECT_EQ(NewestDossierArchive(ListArchives(dir.file("data"), A, ledger)), newest);

    Observer observer;
    TLiveCycleOperations({}, observer, {}, {}, dir.file("quillon.archives"), false)
        .PruneArchives(dir.file("data") + "/", 2, {}, A, {});
    EXPECT_EQ(Names(dir.file("data")),
              (QStringList{"SAV_20261215_200000000.7z", "SAV_20261216_200000000.7z"}));
}

// What root writes in the work folder replaces a link put in its place by another account, never the file
// the link names.
TEST(LiveOperations, WrittenFileReplacesALinkInItsPlace) {
    TempDir dir;
    dir.write("root-only", "root's");
    ASSERT_TRUE(
        QFile::setPermissions(dir.file("root-only"), QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    QDir().mkpath(dir.file("backup"));
    ASSERT_TRUE(QFile::link(dir.file("root-only"), dir.file("backup/SAV_CONTROLE.txt")));
    Observer observer;
    TLiveCycleOperations ops({}, observer);
    ops.WriteFile(dir.file("backup/SAV_CONTROLE.txt"), "control");
    QFile victim(dir.file("root-only"));
    ASSERT_TRUE(victim.open(QIODevice::ReadOnly));
    EXPECT_EQ(victim.readAll(), "root's");
    const QFileInfo written(dir.file("backup/SAV_CONTROLE.txt"));
    EXPECT_FALSE(written.isSymLink());
    EXPECT_EQ(written.permissions(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                         QFileDevice::ReadUser | QFileDevice::WriteUser);
    QFile control(written.filePath());
    ASSERT_TRUE(control.open(QIODevice::ReadOnly));
    EXPECT_EQ(control.readAll(), "control");
}

// A listing of the dossier's archives says what the next pruning of its folder does with each, as the
// pruning itself decides: another database's archive and one kept elsewhere are never counted.
TEST(ArchiveCatalog, ListingTellsWhatThePruningWillDo) {
    TempDir dir;
    for (const char* night : {"20261214", "20261215", "20261216"})
        MakeArchive(dir, "data", QString("SAV_%1_200000000.7z").arg(night), A);
    MakeArchive(dir, "data", "SAV_20261215_210000000.7z", B);
    const QString last = MakeArchive(dir, "elsewhere", "SAV_20261217_200000000.7z", A);
    TCycleSettings settings;
    settings.Dossier = "A";
    settings.DataBase = A;
    settings.BACKUP_DIR = dir.file("data");
    settings.BACKUP_MAX = 2;
    settings.BackupDirShared = true;
    settings.ArchiveLedger = dir.file("quillon.archives");

    const std::vector<TArchiveEntry> listed = ListDossierArchives(settings, last, {});
    TArchiveLedger ledger(settings.ArchiveLedger, {});
    const std::vector<TArchivePlan> plan =
        PlanDossierArchives(settings, listed, ledger, QDateTime(QDate(2026, 12, 18), QTime(3, 0)));
    ASSERT_EQ(plan.size(), listed.size());
    QStringList seen;
    for (size_t i = 0; i < listed.size(); ++i)
        seen << QFileInfo(listed[i].Path).fileName() + " " + plan[i].Text();
    EXPECT_EQ(seen,
              (QStringList{QString::fromUtf8("SAV_20261217_200000000.7z hors du répertoire"),
                           QString::fromUtf8("SAV_20261216_200000000.7z gardée : nombre"),
                           QString::fromUtf8("SAV_20261215_210000000.7z non comptée"),
                           QString::fromUtf8("SAV_20261215_200000000.7z gardée : nombre"),
                           QString::fromUtf8("SAV_20261214_200000000.7z supprimée à la prochaine purge")}));

    settings.DataBaseRefused = "IBFILE refusé";
    EXPECT_THROW(ListDossierArchives(settings, last, {}), EInOutError);
}

// The destination's listing counts only the dossier's archives, told apart as the copy tells them, and
// says what its pruning keeps of them; a destination rclone cannot read is said as such.
TEST(ArchiveCatalog, DestinationListingCountsTheDossiersOwn) {
    TempDir dir;
    for (const char* name :
         {"SAV_20261214_200000000.7z", "SAV_20261215_200000000.7z", "SAV_20261216_200000000.7z"})
        MakeArchive(dir, "data", name, A);
    MakeArchive(dir, "data", "SAV_20261215_210000000.7z", B);
    QDir().mkpath(dir.file("dest/data"));
    for (const QString& name : Names(dir.file("data")))
        ASSERT_TRUE(QFile::copy(dir.file("data/" + name), dir.file("dest/data/" + name)));
    TCycleSettings settings;
    settings.Dossier = "A";
    settings.DataBase = A;
    settings.BACKUP_DIR = dir.file("data");
    settings.ArchiveLedger = dir.file("quillon.archives");
    settings.DestinationShared = true;
    settings.Offsite.DESTINATION = ":local:" + dir.file("dest/<DOSSIER>");
    settings.Offsite.GARDER = 2;
    const QDateTime now(QDate(2026, 12, 18), QTime(3, 0));

    const TDestinationListing listing = ListDossierDestination(settings, now);
    ASSERT_TRUE(listing.Read) << listing.Reason.toStdString();
    QStringList seen;
    for (const TRemoteArchive& a : listing.Archives)
        seen << a.Name + " " + (a.Counted() ? PruningVerdictText(a.Kept) : "-");
    EXPECT_EQ(seen,
              (QStringList{QString::fromUtf8("SAV_20261214_200000000.7z supprimée à la prochaine purge"),
                           QString::fromUtf8("SAV_20261215_200000000.7z gardée : nombre"),
                           "SAV_20261215_210000000.7z -",
                           QString::fromUtf8("SAV_20261216_200000000.7z gardée : nombre")}));

    settings.Offsite.DESTINATION = "coffre-inconnu:<DOSSIER>";
    const TDestinationListing unread = ListDossierDestination(settings, now);
    EXPECT_FALSE(unread.Read);
    EXPECT_FALSE(unread.Reason.isEmpty());
    EXPECT_TRUE(unread.Archives.empty());
}

// What another account puts at the destination, known neither to the ledger nor here, is nobody's: it never
// pushes the dossier's own copies out, is never deleted, is never the newest archive a drill takes, and the
// copy names it; another dossier's archive there is only left.
TEST(ArchiveCatalog, PlantedAtTheDestinationCountsForNothing) {
    TempDir dir;
    for (const char* name : {"SAV_20261215_200000000.7z", "SAV_20261216_200000000.7z"})
        MakeArchive(dir, "data", name, A);
    const QString theirs = MakeArchive(dir, "data", "SAV_20261216_210000000.7z", B);
    QDir().mkpath(dir.file("dest/data"));
    ASSERT_TRUE(QFile::copy(theirs, dir.file("dest/data/SAV_20261216_210000000.7z")));
    const QStringList planted{"SAV_29991230_200000000.7z", "SAV_29991231_200000000.7z"};
    for (const QString& name : planted)
        dir.write("dest/data/" + name, "not the dossier's");
    TCycleSettings settings;
    settings.Dossier = "A";
    settings.DataBase = A;
    settings.BACKUP_DIR = dir.file("data");
    settings.ArchiveLedger = dir.file("quillon.archives");
    settings.Offsite.DESTINATION = ":local:" + dir.file("dest/<DOSSIER>");
    settings.Offsite.GARDER = 2;
    TDossierOffsite offsite(settings, QDateTime(QDate(2026, 12, 18), QTime(3, 0)), [](const QString&) {});
    const TOffsiteResult sent = offsite.Send(dir.file("data/SAV_20261216_200000000.7z"), nullptr);
    ASSERT_TRUE(sent.Ok) << sent.Reason.toStdString();
    EXPECT_EQ(
        Names(dir.file("dest/data")),
        QStringList({"SAV_20261215_200000000.7z", "SAV_20261216_200000000.7z", "SAV_20261216_210000000.7z"}) +
            planted);
    EXPECT_TRUE(sent.Listed);
    EXPECT_EQ(sent.Unknown, planted);
    QString reason;
    const std::optional<TRemoteArchive> newest = offsite.Newest(reason);
    ASSERT_TRUE(newest) << reason.toStdString();
    EXPECT_EQ(newest->Name, "SAV_20261216_200000000.7z");
}

// The ledger reads the lines of earlier versions (five fields) and its own, keeps what a later version adds
// (fields it does not read, archives of other kinds) when it writes itself again, and drops a line whose
// hash does not read rather than check that archive by its size alone. A stored archive is entered with its
// SHA-256 in place of what was said of its name.
TEST(ArchiveCatalog, LedgerLinesOfEveryVersion) {
    TempDir dir;
    const QString stored = MakeArchive(dir, "data", "SAV_20261217_200000000.7z", A);
    const QByteArray hash(32, '\x5a');
    const QString hex = QString::fromLatin1(hash.toHex());
    const struct {
        const char* name;
        QString line;
        std::optional<QByteArray> read; // the hash Known answers with; none when the line is dropped
        bool kept;                      // written back as it was once the stored archive is entered
    } cases[] = {
        {"earlier version", "SAV_20261214_200000000.7z\t100\tC\t2026-12-14T20:00:00\t" + A, QByteArray(),
         true},
        {"without control", "SAV_20261101_200000000.7z\t50\tS\t\t", QByteArray(), true},
        {"stored", "SAV_20261215_200000000.7z\t101\tC\t2026-12-15T20:00:00\t" + A + "\tsha256=" + hex, hash,
         true},
        {"later field",
         "SAV_20261216_200000000.7z\t102\tC\t2026-12-16T20:00:00\t" + A + "\tsha256=" + hex +
             "\ttime=2026-12-16T20:04:00",
         hash, true},
        {"later kind",
         "PT1_20261216_120000000_20261216_080000000.7z\t10\tC\t2026-12-16T12:00:00\t" + A +
             "\tkind=change\tbase=PT0_20261216_080000000.7z",
         QByteArray(), true},
        {"hash cut short", "SAV_20261213_200000000.7z\t103\tC\t2026-12-13T20:00:00\t" + A + "\tsha256=5a5a",
         std::nullopt, false},
        {"field without a key", "SAV_20261212_200000000.7z\t104\tC\t2026-12-12T20:00:00\t" + A + "\tnote",
         std::nullopt, false},
        {"four fields", "SAV_20261211_200000000.7z\t105\tC\t2026-12-11T20:00:00", std::nullopt, false},
        {"the stored archive's name", "SAV_20261217_200000000.7z\t7\tC\t2026-12-17T20:00:00\t" + B,
         QByteArray(), false},
    };
    QStringList lines, kept;
    for (const auto& c : cases) {
        lines << c.line;
        if (c.kept)
            kept << c.line;
    }
    dir.write("quillon.archives", (lines.join('\n') + '\n').toUtf8());

    TArchiveLedger ledger(dir.file("quillon.archives"), {});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QStringList f = c.line.split('\t');
        const std::optional<TArchiveIdentity> known = ledger.Known(f[0], f[1].toLongLong());
        ASSERT_EQ(known.has_value(), c.read.has_value());
        if (!known)
            continue;
        EXPECT_EQ(known->Sha256, *c.read);
        EXPECT_EQ(known->HasControl, f[2] == "C");
        EXPECT_EQ(known->Source, f[4]);
    }

    Observer observer;
    TLiveCycleOperations(TIBConnection{}, observer, {}, {}, dir.file("quillon.archives"))
        .RecordArchive(stored);
    EXPECT_EQ(observer.log, QStringList());
    QString error;
    const QByteArray storedHash = FileSha256(stored, error);
    ASSERT_EQ(storedHash.size(), 32) << error.toStdString();
    const QString entered = QString::fromUtf8(dir.read("quillon.archives"));
    EXPECT_EQ(entered.split('\n', Qt::SkipEmptyParts).mid(0, kept.size()), kept);
    const QStringList last = entered.split('\n', Qt::SkipEmptyParts).mid(kept.size());
    ASSERT_EQ(last.size(), 1) << entered.toStdString();
    EXPECT_TRUE(
        last[0].startsWith(QString("SAV_20261217_200000000.7z\t%1\tC\t").arg(QFileInfo(stored).size())));
    EXPECT_TRUE(last[0].endsWith("\t" + A + "\tsha256=" + QString::fromLatin1(storedHash.toHex())))
        << last[0].toStdString();
    const std::optional<TArchiveIdentity> again =
        TArchiveLedger(dir.file("quillon.archives"), {})
            .Known(QFileInfo(stored).fileName(), QFileInfo(stored).size());
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->Sha256, storedHash);
}

// A fetched archive is the one the program stored: once the ledger has its SHA-256, a file of the same name
// and size that is not it is refused, naming it; one entered by an earlier version is known by its size.
TEST(ArchiveCatalog, FetchedArchiveIsTheOneStored) {
    for (const bool recorded : {true, false}) {
        SCOPED_TRACE(recorded ? "stored by this version" : "entered by an earlier version");
        TempDir dir;
        const QString archive = MakeArchive(dir, "data", "SAV_20261216_200000000.7z", A);
        TCycleSettings settings;
        settings.Dossier = "A";
        settings.DataBase = A;
        settings.BACKUP_DIR = dir.file("data");
        settings.ArchiveLedger = dir.file("quillon.archives");
        settings.Offsite.DESTINATION = ":local:" + dir.file("dest/<DOSSIER>");
        Observer observer;
        if (recorded)
            TLiveCycleOperations(TIBConnection{}, observer, {}, {}, settings.ArchiveLedger)
                .RecordArchive(archive);
        TDossierOffsite offsite(settings, QDateTime(QDate(2026, 12, 18), QTime(3, 0)), [](const QString&) {});
        ASSERT_TRUE(offsite.Send(archive, nullptr).Ok);
        QString reason;
        const std::optional<TRemoteArchive> newest = offsite.Newest(reason);
        ASSERT_TRUE(newest) << reason.toStdString();
        EXPECT_TRUE(offsite.Fetch(*newest, dir.file("fetched.7z"), reason)) << reason.toStdString();

        // Pruned here, changed there without a change of size.
        ASSERT_TRUE(QFile::remove(archive));
        QByteArray bytes = dir.read("dest/data/SAV_20261216_200000000.7z");
        bytes[bytes.size() / 2] = char(~bytes[bytes.size() / 2]);
        dir.write("dest/data/SAV_20261216_200000000.7z", bytes);
        const bool fetched = offsite.Fetch(*newest, dir.file("substitute.7z"), reason);
        EXPECT_EQ(fetched, !recorded) << reason.toStdString();
        if (recorded) {
            EXPECT_TRUE(reason.contains("SAV_20261216_200000000.7z")) << reason.toStdString();
            EXPECT_TRUE(reason.contains("SHA-256")) << reason.toStdString();
        }
    }
}
