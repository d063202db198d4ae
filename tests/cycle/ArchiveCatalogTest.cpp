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
        seen << a.Name + " " + (a.Counted ? PruningVerdictText(a.Kept) : "-");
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
// pushes the dossier's own copies out, is never deleted, and is never the newest archive a drill takes.
TEST(ArchiveCatalog, PlantedAtTheDestinationCountsForNothing) {
    TempDir dir;
    for (const char* name : {"SAV_20261215_200000000.7z", "SAV_20261216_200000000.7z"})
        MakeArchive(dir, "data", name, A);
    QDir().mkpath(dir.file("dest/data"));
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
    EXPECT_EQ(Names(dir.file("dest/data")),
              QStringList({"SAV_20261215_200000000.7z", "SAV_20261216_200000000.7z"}) + planted);
    QString reason;
    const std::optional<TRemoteArchive> newest = offsite.Newest(reason);
    ASSERT_TRUE(newest) << reason.toStdString();
    EXPECT_EQ(newest->Name, "SAV_20261216_200000000.7z");
}
