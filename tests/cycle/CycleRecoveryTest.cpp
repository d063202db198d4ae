#include "CycleRecovery.h"
#include "ArchiveRestore.h"
#include "BackupCycle.h"
#include "CycleJournal.h"
#include "Exception.h"
#include "TempDir.h"

#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSet>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

void PrintTo(const QString& s, std::ostream* os) {
    *os << s.toStdString();
}

namespace {

// What a kill does to the program: nothing after it happens. Not an error the code could catch.
struct Killed {};

const QString D = "/srv/A/VELMORA.GDB";
const QString Old = "/srv/A/VELMORA.OLD";
const QString New = "/srv/A/VELMORA.NEW";
const QString Tmp = "/srv/A/VELMORA.TMP";
const QString Work = "/srv/A/backup/";
const QString Journal = Work + "VELMORA.GDB.journal";
const QString Archive = Work + "SAV_20261217_210503007.7z";
const QString Archives = "/srv/archives/A/";
const QString Target = Archives + "SAV_20261217_210503007.7z";
const QString Properties = "/sym/engines/a.properties";

// A disk of names and inodes (hard links share one), a server, a service and a 7-Zip, all in memory. Each
// change to the disk spends one step of `budget`; at 0 the program is killed: that change and every later
// one raise Killed, as if it had stopped there.
class Disk : public ICycleOperations, public ICycleObserver {
public:
    QMap<QString, int> paths;    // path -> inode
    QMap<int, QString> kinds;    // inode -> "original", "restored", "backup", "properties", "archive", ...
    QMap<int, QStringList> held; // archive inode -> the kinds of the files it holds
    int nextInode = 1;
    int budget = -1;                        // changes left before the kill; -1: never
    std::optional<TJournalStage> killAfter; // killed right after the journal records this stage
    std::optional<TCycleJournal> journal;
    QString journalPath = Journal; // where each kind of work keeps its own
    QSet<QString> online;
    bool serviceRunning = true;
    bool sevenZipFails = false;
    bool backupFolderFull = false;
    int archivesWritten = 0;
    bool noLinks = false;       // a file system without hard links: files are moved, not linked
    bool onlineRefused = false; // the server answers and refuses to bring a database online
    QString failOnce;           // the change that fails once, as a full disk or another disk would make it
    int failPasses = 0;         // times it passes first
    int failTimes = 1;          // times it fails in a row once it does
    QStringList violations;
    QStringList log;

    Disk() {
        Make(D, "original");
        Make(Properties, "properties");
    }
    void Make(const QString& path, const QString& kind) {
        kinds[nextInode] = kind;
        paths[path] = nextInode++;
    }
    QString Kind(const QString& path) const { return paths.contains(path) ? kinds[paths[path]] : QString(); }
    QStringList Under(const QString& folder) const {
        QStringList found;
        for (auto it = paths.begin(); it != paths.end(); ++it)
            if (it.key().startsWith(folder))
                found << it.key();
        return found;
    }
    void Revive(int steps) { budget = steps; }

    // ICycleObserver
    void Log(const QString& text) override { log << text; }
    void StepLabel(const QString& text) override { log << text; }
    void ProgressInit(int, TProgressBarStyle) override {}
    void ProgressStyle(TProgressBarStyle) override {}
    void ProgressStepIt() override {}

    // ICycleOperations
    bool CheckCredentials() override { return true; }
    std::optional<TDataBaseHeader> ReadHeader(const QString& db) override {
        if (!paths.contains(db))
            return std::nullopt;
        return TDataBaseHeader{4096, 0, 20000, false, false};
    }
    QString DataBaseOwner(const QString&) override { return QStringLiteral("SYSDBA"); }
    bool CreateDataBase(const QString& db) override {
        Change();
        Make(db, "empty");
        return true;
    }
    bool SetDataBaseOnline(const QString& db, bool on) override {
        Change();
        if (!paths.contains(db) || (on && onlineRefused))
            return false;
        if (on)
            online.insert(db);
        else
            online.remove(db);
        return true;
    }
    bool ValidateDataBase(const QString&) override { return true; }
    TOnlineValidation ValidateDataBaseOnline(const QString&, int) override { return {}; }
    bool BackupDataBase(const QString&, const QString& file, const TIBBackupOptions&,
                        const TLineSink& onLine) override {
        Change();
        Make(file, "backup");
        onLine("gbak:writing data for table T");
        onLine("gbak:   10 records written");
        onLine("gbak:closing file, committing, and finishing. 1000 bytes written");
        return true;
    }
    bool RestoreDataBase(const QString& db, const QString&, const TIBRestoreOptions&, int, int,
                         const TLineSink& onLine) override {
        Change();
        Make(db, "restored");
        onLine("gbak:restoring data for table T");
        onLine("gbak:   10 records restored");
        onLine("gbak:finishing, closing, and going home");
        return true;
    }
    bool ConfigureDataBase(const QString&, int, bool) override { return true; }
    bool ServerReachable() override { return true; }
    // Restore points are not these tests' business.
    bool BackupPages(const QString&, const QString&, int, const TLineSink&) override { return false; }
    bool RestorePages(const QString&, const QStringList&, const TLineSink&) override { return false; }
    bool EndBackup(const QString&) override { return true; }
    void PrunePoints(const QString&, int, const QString&, const QString&) override {}
    ServiceState QueryServiceState(const QString&) override {
        return serviceRunning ? ServiceState::Running : ServiceState::Stopped;
    }
    void StopService(const QString&) override {
        Change();
        serviceRunning = false;
    }
    void StartService(const QString&) override {
        Change();
        serviceRunning = true;
    }
    void Sleep(int) override {}
    bool Exists(const QString& path) override { return paths.contains(path); }
    bool IsFile(const QString& path) override { return paths.contains(path); }
    qint64 FileSize(const QString& path) override { return paths.contains(path) ? 1000 : 0; }
    qint64 FreeSpace(const QString&) override { return qint64(1) << 40; }
    bool IsNetworkFolder(const QString&) override { return false; }
    void MakeFolder(const QString&) override {}
    void MakeWorkFolder(const QString&) override {}
    void HoldFolders(const QString&, const QString&) override {}
    void CheckFolderKept(const QString&, const QString&) override {}
    void MakeBackupDirectory(const QString&) override {}
    bool Rename(const QString& from, const QString& to) override {
        Change();
        if (!paths.contains(from) || paths.contains(to))
            return false;
        paths[to] = paths.take(from);
        return true;
    }
    bool Remove(const QString& path) override {
        Change();
        Deleting(path);
        return paths.remove(path) > 0;
    }
    void StrictMove(const QString& from, const QString& to) override {
        Change();
        Fault("move " + from);
        if (!paths.contains(from) || paths.contains(to) || (backupFolderFull && to.startsWith(Archives)))
            throw EInOutError("Déplacement impossible " + from + " -> " + to);
        paths[to] = paths.take(from);
    }
    void StrictCopy(const QString& from, const QString& to) override {
        Change();
        if (!paths.contains(from) || paths.contains(to))
            throw EInOutError("Copie impossible " + from + " -> " + to);
        Make(to, Kind(from));
    }
    void StrictDelete(const QString& path) override {
        Change();
        Fault("delete " + path);
        Deleting(path);
        if (!paths.remove(path))
            throw EInOutError("Suppression impossible " + path);
    }
    bool HardLink(const QString& target, const QString& link) override {
        Change();
        if (!paths.contains(target) || paths.contains(link) || noLinks)
            return false;
        paths[link] = paths[target];
        return true;
    }
    bool SameFile(const QString& a, const QString& b) override {
        return paths.contains(a) && paths.contains(b) && paths[a] == paths[b];
    }
    void SaveJournal(const QString& path, const TCycleJournal& j) override {
        Change();
        Fault("journal " + StageName(j.Stage));
        journal = j;
        journalPath = path;
        paths[path] = 0;
        if (killAfter == j.Stage && !j.ArchivePending)
            budget = 0;
    }
    // A journal on the real disk when it is not this one's. This one is read back as written to a file: a
    // state its own format cannot hold would be no journal.
    std::optional<TCycleJournal> LoadJournal(const QString& path) override {
        if (path != journalPath)
            return TCycleJournal::Load(path);
        if (!paths.contains(path))
            return std::nullopt;
        const TempDir dir;
        journal->Save(dir.file("journal"));
        return TCycleJournal::Load(dir.file("journal"));
    }
    // This disk keeps what it is told at once: flushing changes nothing here.
    void FlushFile(const QString&) override {}
    void FlushFolder(const QString& folder) override { Fault("flush-folder " + folder); }
    void MakePrivate(const QString&) override {}
    bool CopyOwnerAndMode(const QString&, const QString&) override { return true; }
    QString PlainFileId(const QString& path) override {
        return paths.contains(path) ? QString::number(paths[path]) : QString();
    }
    bool RemoveJournal(const QString& path) override {
        Change();
        journal.reset();
        paths.remove(path);
        return true;
    }
    class Task : public IArchiveTask {
    public:
        Task(Disk& disk, QStringList files, QString archive)
            : FDisk(disk), FFiles(std::move(files)), FArchive(std::move(archive)) {}
        void Hurry() override {}
        void HurryWriting() override {}
        TArchiveResult Wait() override { return FDisk.Write(FFiles, FArchive); }
        TArchiveResult Tested() override { return FDisk.TestArchive(FArchive); }
        void Stop() override {}

    private:
        Disk& FDisk;
        QStringList FFiles;
        QString FArchive;
    };
    TArchiveResult Write(const QStringList& files, const QString& archive) {
        if (budget == 0)
            paths[archive + ".part"] = 0; // 7-Zip was writing
        Change();
        ++archivesWritten;
        QStringList content;
        for (const QString& f : files) {
            if (!paths.contains(f) || sevenZipFails)
                return {TArchiveResult::TStatus::Failed, "ERROR: " + f};
            content << Kind(f);
        }
        Make(archive, "archive");
        held[paths[archive]] = content;
        return {TArchiveResult::TStatus::Done, {}};
    }
    std::unique_ptr<IArchiveTask> StartArchive(const QStringList& files, const QString& archive,
                                               quint32) override {
        return std::make_unique<Task>(*this, files, archive);
    }
    TArchiveResult TestArchive(const QString& archive) override {
        return Kind(archive) == "archive" ? TArchiveResult{TArchiveResult::TStatus::Done, {}}
                                          : TArchiveResult{TArchiveResult::TStatus::Failed, "damaged"};
    }
    // An archive holds a backup without its control file: a restore from it is judged on its own output.
    TArchiveResult ListArchive(const QString&, TArchiveItems& items) override {
        items = {{"SAV.GBK"}, {}};
        return {TArchiveResult::TStatus::Done, {}};
    }
    TArchiveResult ExtractArchive(const QString&, const QStringList& items, const QString& folder,
                                  const QString&) override {
        Change();
        for (const QString& item : items)
            Make(folder + item, "backup");
        return {TArchiveResult::TStatus::Done, {}};
    }
    void WriteFile(const QString& path, const QByteArray&) override {
        Change();
        Make(path, "control");
    }
    QByteArray ReadFile(const QString& path, qint64 most) override { return Kind(path).toUtf8().left(most); }
    void PruneArchives(const QString&, int, const TRetention& rules, const QString&,
                       const QString&) override {
        Change();
        pruned = rules;
    }
    std::optional<TRetention> pruned;
    // The ledger is a file: entering an archive there is a change.
    void RecordArchive(const QString& archive) override {
        Change();
        if (Kind(archive) == "archive")
            recorded.insert(archive);
    }
    QSet<QString> recorded; // the archives entered in the ledger
    QDateTime Now() override { return QDateTime(QDate(2026, 12, 17), QTime(21, 5, 3, 7)).addDays(clockDays); }
    int clockDays = 0;

private:
    void Fault(const QString& change) {
        if (change == failOnce && failPasses-- == 0) {
            if (--failTimes == 0)
                failOnce.clear();
            else
                failPasses = 0;
            throw EInOutError("échec : " + change);
        }
    }
    void Change() {
        if (budget == 0)
            throw Killed{};
        if (budget > 0)
            --budget;
    }
    // The original or the restored database may only go once a database is at D.
    void Deleting(const QString& path) {
        const bool restore = journal && journal->Restore();
        if (!restore && (path == Old || path == New) && !paths.contains(D))
            violations << "deleted " + path + " with no database at D";
        // A restore never deletes the database it replaced, nor its verified restored one while the
        // original does not serve; what it restored before it was verified is nothing yet.
        if (restore && path == journal->OldFile)
            violations << "deleted the replaced database " + path;
        if (restore && journal->Stage != TJournalStage::Started && path == New && !online.contains(D))
            violations << "deleted the verified restored database while D is not online";
    }
};

TCycleSettings Settings() {
    TCycleSettings s;
    s.Dossier = "A";
    s.DataBase = D;
    s.TavoService = "tavo-a";
    s.BACKUP_DIR = "/srv/archives/<DOSSIER>";
    s.PropertiesFile = Properties;
    return s;
}

// Runs a cycle on `disk`, which may be killed on the way.
TCycleOutcome RunCycle(Disk& disk) {
    try {
        return TBackupCycle(Settings(), disk, disk).Run();
    } catch (const Killed&) {
        return {};
    }
}

// Recovers `disk` from its journal; false when killed on the way.
bool Recover(Disk& disk) {
    try {
        TCycleRecovery(disk, disk).Recover(disk.journalPath, *disk.journal);
        return true;
    } catch (const Killed&) {
        return false;
    }
}

// A cycle killed right after its journal recorded `stage`.
Disk KilledAfter(TJournalStage stage) {
    Disk disk;
    disk.killAfter = stage;
    RunCycle(disk);
    EXPECT_TRUE(disk.journal.has_value());
    EXPECT_EQ(disk.journal->Stage, stage);
    disk.budget = -1;
    disk.killAfter.reset();
    return disk;
}

// Everything repaired: one database at D (the restored one once the cycle had committed), online, the
// service running, no work file and no journal left, and the archive of the night when it had committed,
// entered in the ledger by the cycle or by its repair.
void ExpectRepaired(const Disk& disk, bool restored, const std::string& where) {
    SCOPED_TRACE(where);
    EXPECT_EQ(disk.violations, QStringList());
    EXPECT_FALSE(disk.journal.has_value()) << disk.log.join('\n').toStdString();
    EXPECT_EQ(disk.Kind(D), restored ? "restored" : "original");
    EXPECT_TRUE(disk.online.contains(D));
    EXPECT_TRUE(disk.serviceRunning);
    EXPECT_EQ(disk.Under("/srv/A/"), QStringList{D});
    const QStringList kept = disk.Under(Archives);
    if (restored) {
        ASSERT_EQ(kept, QStringList{Target});
        EXPECT_EQ(disk.held[disk.paths[Target]],
                  (QStringList{"backup", "control", "properties", "original"}));
        EXPECT_TRUE(disk.recorded.contains(Target));
    } else {
        EXPECT_EQ(kept, QStringList());
    }
}

} // namespace

namespace {

// `run` on a disk killed after each of its changes in turn, each then recovered by a recovery killed after
// each of its own, and once more when that was cut short; `expect` sees the disk as `run` left it and as it
// is repaired. How many repairs were looked at.
int KillAnywhereThenRecoverAnywhere(
    const std::function<void(Disk&)>& run,
    const std::function<void(const Disk&, const Disk&, const std::string&)>& expect) {
    int recovered = 0;
    for (int n = 0;; ++n) {
        Disk killed;
        killed.Revive(n);
        run(killed);
        if (killed.budget != 0)
            return recovered; // ran to its end
        if (!killed.journal)
            continue; // nothing changed yet, or nothing left to repair
        for (int m = 0;; ++m) {
            Disk twice = killed;
            twice.Revive(m);
            const bool finished = Recover(twice);
            if (!finished && twice.journal) {
                twice.Revive(-1);
                EXPECT_TRUE(Recover(twice));
            }
            expect(killed, twice,
                   QString("killed at change %1 (%2), recovery at change %3")
                       .arg(n)
                       .arg(StageName(killed.journal->Stage))
                       .arg(m)
                       .toStdString());
            ++recovered;
            if (finished)
                break;
        }
    }
}

} // namespace

// The program killed after any change of its cycle, then its recovery killed after any change of its own:
// the next recovery finishes the work, and no database was deleted while none stood at D.
TEST(CycleRecovery, KilledAnywhereThenRecoveredAnywhere) {
    Disk whole;
    ASSERT_EQ(RunCycle(whole).Code, 0) << whole.log.join('\n').toStdString();
    const int recovered = KillAnywhereThenRecoverAnywhere(
        [](Disk& disk) { RunCycle(disk); },
        [](const Disk& killed, const Disk& repaired, const std::string& where) {
            ExpectRepaired(repaired,
                           killed.journal->Stage >= TJournalStage::Committed || killed.Kind(D) == "restored",
                           where);
        });
    EXPECT_GT(recovered, 100);
}

namespace {

const QString Restored = "/srv/A/VELMORA_RESTAUREE_20261217_210503.GDB";
const QString Replaced = "/srv/A/VELMORA_AVANT_RESTAURATION_20261217_210503.GDB";

// RESTORE of the archive in place, on `disk`, which may be killed on the way.
TRestoreOutcome RunRestore(Disk& disk) {
    disk.Make(Target, "archive");
    TRestoreRequest r;
    r.Settings = Settings();
    r.Archive = Target;
    try {
        return TArchiveRestore(r, disk, disk).Run();
    } catch (const Killed&) {
        return {};
    }
}

// Nothing left to repair, the database online at D and its service running; the verified restored
// database, once there was one, at D or kept under its own name unless the original serves at D; the
// replaced one kept; no work file.
void ExpectRestoreRepaired(const Disk& disk, bool verified, const std::string& where) {
    SCOPED_TRACE(where);
    EXPECT_EQ(disk.violations, QStringList()) << disk.violations.join('\n').toStdString();
    EXPECT_FALSE(disk.journal.has_value()) << disk.log.join('\n').toStdString();
    EXPECT_TRUE(disk.serviceRunning);
    const QString atD = disk.Kind(D);
    if (!atD.isEmpty()) {
        EXPECT_TRUE(disk.online.contains(D));
    }
    if (verified && atD != "original") {
        EXPECT_TRUE(atD == "restored" || disk.Kind(Restored) == "restored")
            << disk.log.join('\n').toStdString();
    }
    if (atD == "restored" && disk.Kind(Replaced).isEmpty()) {
        EXPECT_TRUE(disk.Kind(Restored).isEmpty());
    }
    QStringList left = disk.Under("/srv/A/");
    for (const QString& kept : {D, Restored, Replaced})
        left.removeAll(kept);
    EXPECT_EQ(left, QStringList());
}

} // namespace

// RESTORE killed after any change, with the database in place or lost, then its repair killed after any
// change of its own: the next repair finishes, the replaced database is never deleted, and the verified
// restored one never while the original is not back online.
TEST(CycleRecovery, RestoreKilledAnywhereThenRecoveredAnywhere) {
    for (const bool lost : {false, true}) {
        SCOPED_TRACE(lost ? "database lost" : "database in place");
        const int recovered = KillAnywhereThenRecoverAnywhere(
            [lost](Disk& disk) {
                if (lost)
                    disk.paths.remove(D);
                RunRestore(disk);
            },
            [](const Disk& killed, const Disk& repaired, const std::string& where) {
                ExpectRestoreRepaired(repaired, killed.journal->Stage != TJournalStage::Started, where);
            });
        EXPECT_GT(recovered, 20);
    }
}

// A recovery prunes by the killed attempt's own rules, which the settings may no longer give.
TEST(CycleRecovery, PrunesByTheAttemptsOwnRules) {
    Disk disk;
    disk.killAfter = TJournalStage::ArchiveMoved;
    TCycleSettings settings = Settings();
    settings.Retention = {.JOURS = 14, .MOIS = 12};
    try {
        TBackupCycle(settings, disk, disk).Run();
    } catch (const Killed&) {
    }
    ASSERT_TRUE(disk.journal.has_value());
    ASSERT_EQ(disk.journal->Stage, TJournalStage::ArchiveMoved);
    ASSERT_FALSE(disk.pruned.has_value());
    disk.killAfter.reset();
    disk.budget = -1;
    ASSERT_TRUE(Recover(disk));
    ASSERT_TRUE(disk.pruned.has_value());
    EXPECT_EQ(*disk.pruned, settings.Retention);
}

// A restore killed once the original was moved aside, repaired while the server refuses to bring the
// original online: the verified restored database stays, the service stays stopped and the journal waits;
// once the server serves the original, the next repair lets the restored one go and starts the service.
TEST(CycleRecovery, RestoredDatabaseStaysUntilTheOriginalServes) {
    Disk disk;
    disk.killAfter = TJournalStage::MovedToOld;
    RunRestore(disk);
    ASSERT_TRUE(disk.journal.has_value());
    ASSERT_EQ(disk.journal->Stage, TJournalStage::MovedToOld);
    ASSERT_EQ(disk.Kind(New), "restored");
    ASSERT_FALSE(disk.serviceRunning);
    disk.killAfter.reset();
    disk.budget = -1;

    disk.onlineRefused = true;
    ASSERT_TRUE(Recover(disk));
    EXPECT_EQ(disk.violations, QStringList());
    EXPECT_EQ(disk.Kind(D), "original");
    EXPECT_EQ(disk.Kind(New), "restored");
    EXPECT_FALSE(disk.serviceRunning) << "started on a database in shutdown";
    ASSERT_TRUE(disk.journal.has_value());
    EXPECT_FALSE(disk.log.filter("reste à " + New).isEmpty()) << disk.log.join('\n').toStdString();

    disk.onlineRefused = false;
    ASSERT_TRUE(Recover(disk));
    EXPECT_EQ(disk.violations, QStringList());
    EXPECT_FALSE(disk.journal.has_value());
    EXPECT_TRUE(disk.online.contains(D));
    EXPECT_TRUE(disk.Kind(New).isEmpty());
    EXPECT_TRUE(disk.serviceRunning);
}

// The server refuses the restored database, then the original put back: the verified restored database is
// kept under its own name and the journal waits, naming no restored file. Read as RECOVER reads it, it is
// repaired once the server serves again.
TEST(CycleRecovery, RestoreThatKeptItsVerifiedDatabaseIsRepaired) {
    Disk disk;
    disk.onlineRefused = true;
    const TRestoreOutcome restore = RunRestore(disk);
    EXPECT_TRUE(restore.Offline);
    const QString kept = "/srv/A/VELMORA_RESTAUREE_20261217_210503.GDB";
    EXPECT_EQ(disk.Kind(kept), "restored");
    ASSERT_TRUE(disk.journal.has_value());
    EXPECT_EQ(disk.journal->NewFile, "");

    disk.onlineRefused = false;
    const TCycleOutcome repair = TBackupCycle(Settings(), disk, disk).Recover(disk.journalPath);
    EXPECT_EQ(repair.Code, 18) << disk.log.join('\n').toStdString();
    EXPECT_FALSE(disk.journal.has_value());
    EXPECT_EQ(disk.Kind(D), "original");
    EXPECT_TRUE(disk.online.contains(D));
    EXPECT_EQ(disk.Kind(kept), "restored");
    EXPECT_TRUE(disk.serviceRunning);
    EXPECT_EQ(disk.violations, QStringList());
}

namespace {

// A journal the disk then contradicts, as after a power cut that kept some changes and lost others.
struct TPowerCut {
    const char* name;
    TJournalStage stage;
    std::function<void(Disk&)> cut;
    bool complete;
    QString atD;         // what D holds afterwards, empty when nothing
    int archivesWritten; // by the recovery
    QStringList left;    // the files of the dossier's folder left afterwards
};

void PrintTo(const TPowerCut& c, std::ostream* os) {
    *os << c.name;
}

class PowerCut : public ::testing::TestWithParam<TPowerCut> {};

} // namespace

TEST_P(PowerCut, RecoveryFollowsTheDisk) {
    const TPowerCut& c = GetParam();
    Disk disk = KilledAfter(c.stage);
    c.cut(disk);
    const int written = disk.archivesWritten;
    ASSERT_TRUE(Recover(disk));
    EXPECT_EQ(disk.violations, QStringList());
    EXPECT_EQ(!disk.journal.has_value(), c.complete) << disk.log.join('\n').toStdString();
    EXPECT_EQ(disk.Kind(D), c.atD);
    EXPECT_EQ(disk.archivesWritten - written, c.archivesWritten);
    QStringList left = disk.Under("/srv/A/");
    left.removeAll(Journal);
    EXPECT_EQ(left, c.left);
    if (c.complete) {
        EXPECT_EQ(disk.Under(Archives).size(),
                  c.stage >= TJournalStage::Committed || c.atD == "restored" ? 1 : 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    CycleRecovery, PowerCut,
    ::testing::Values(
        // The commit's rename lost: the restored file goes to D, then the original may go.
        TPowerCut{"CommitRenameLost",
                  TJournalStage::Committed,
                  [](Disk& d) { d.paths[New] = d.paths.take(D); },
                  true,
                  "restored",
                  1,
                  {D}},
        // The restored file lost: the original goes back rather than leaving D empty.
        TPowerCut{"RestoredFileLost",
                  TJournalStage::Committed,
                  [](Disk& d) { d.paths.remove(D); },
                  true,
                  "original",
                  1,
                  {D}},
        // Before the commit, with the original lost, the verified restored file is all there is.
        TPowerCut{"OnlyTheRestoredFileLeft",
                  TJournalStage::RestoreDone,
                  [](Disk& d) { d.paths.remove(Old); },
                  true,
                  "restored",
                  1,
                  {D}},
        // A database at D and another as the OLD file: which is which is not guessed.
        TPowerCut{"DatabaseAtDAndOld",
                  TJournalStage::BackupDone,
                  [](Disk& d) { d.Make(D, "unknown"); },
                  false,
                  "unknown",
                  0,
                  {D, Old, Tmp}},
        // No database anywhere: the backup is all that is left, and stays.
        TPowerCut{"NoDatabaseAnywhere",
                  TJournalStage::BackupDone,
                  [](Disk& d) { d.paths.remove(Old); },
                  false,
                  "",
                  0,
                  {Tmp}},
        // The journal said the archive was written, the disk says it was moved.
        TPowerCut{"ArchiveAlreadyMoved",
                  TJournalStage::ArchiveWritten,
                  [](Disk& d) { d.paths[Target] = d.paths.take(Archive); },
                  true,
                  "restored",
                  0,
                  {D}},
        // A whole archive written before the journal could say so is kept, not made again.
        TPowerCut{"WholeArchiveNotJournaled",
                  TJournalStage::OldHandled,
                  [](Disk& d) {
                      d.Write({Work + "SAV.GBK", Work + "a.properties", Work + "VELMORA.OLD"}, Archive);
                  },
                  true,
                  "restored",
                  0,
                  {D}},
        // A damaged one is made again from its files.
        TPowerCut{"DamagedArchiveRemade",
                  TJournalStage::OldHandled,
                  [](Disk& d) { d.Make(Archive, "damaged"); },
                  true,
                  "restored",
                  1,
                  {D}},
        // A copy to the backup folder cut short: replaced by the whole archive.
        TPowerCut{"PartialCopyInTheBackupFolder",
                  TJournalStage::ArchiveWritten,
                  [](Disk& d) { d.Make(Target, "partial"); },
                  true,
                  "restored",
                  0,
                  {D}}),
    [](const auto& info) { return std::string(info.param.name); });

// A 7-Zip that fails leaves the night's files journaled; the next attempt finishes their archive first, or
// when 7-Zip fails again keeps them aside in a dated folder, and goes on with its own cycle either way.
TEST(CycleRecovery, ArchiveLeftOverIsFinishedOrKeptAsideByTheNextAttempt) {
    Disk disk;
    disk.sevenZipFails = true;
    TCycleOutcome first = RunCycle(disk);
    ASSERT_EQ(first.Code, 17) << disk.log.join('\n').toStdString();
    ASSERT_TRUE(disk.journal.has_value());
    EXPECT_TRUE(disk.journal->ArchivePending);
    EXPECT_EQ(disk.Kind(D), "restored");
    // The backup, its control file, the properties, the replaced database, the journal.
    EXPECT_EQ(disk.Under(Work).size(), 5);

    // Again: set aside, then this attempt's own files stay journaled in their turn.
    disk.clockDays = 1;
    const TCycleOutcome second = RunCycle(disk);
    EXPECT_EQ(second.Code, 17) << disk.log.join('\n').toStdString();
    const QString aside = Work + "SAV_20261217_210503007/";
    EXPECT_EQ(disk.Under(aside), (QStringList{aside + "SAV.GBK", aside + "SAV_CONTROLE.txt",
                                              aside + "VELMORA.OLD", aside + "a.properties"}));
    EXPECT_EQ(disk.Kind(aside + "VELMORA.OLD"), "original");
    EXPECT_TRUE(second.Notice.contains(aside)) << second.Notice.toStdString();

    // 7-Zip back: the left-over archive, then the night's own.
    disk.sevenZipFails = false;
    disk.clockDays = 2;
    const TCycleOutcome third = RunCycle(disk);
    EXPECT_EQ(third.Code, 0) << disk.log.join('\n').toStdString();
    EXPECT_FALSE(disk.journal.has_value());
    EXPECT_EQ(disk.Under(Archives),
              (QStringList{Archives + "SAV_20261218_210503007.7z", Archives + "SAV_20261219_210503007.7z"}));
    EXPECT_EQ(disk.Under("/srv/A/"), (QStringList{D} + disk.Under(aside)));
}

// An error between the commit and the archive, whatever it is, leaves the night's files journaled for the
// next attempt: it finishes that archive, then its own, instead of finding unjournaled work files.
TEST(CycleRecovery, ErrorAfterTheCommitLeavesTheArchivePending) {
    const struct {
        const char* fault;
        int passes;
        bool noLinks;
    } cases[] = {
        {"flush-folder /srv/A", 1, false}, // the first is before the commit
        {"journal committed", 0, false},
        {"delete /srv/A/VELMORA.OLD", 0, false}, // the original, linked for the archive
        {"move /srv/A/VELMORA.OLD", 0, true},    // the original, to another disk
        {"journal old-handled", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        Disk disk;
        disk.noLinks = c.noLinks;
        disk.failOnce = c.fault;
        disk.failPasses = c.passes;
        const TCycleOutcome night = RunCycle(disk);
        EXPECT_TRUE(disk.failOnce.isEmpty()) << "never failed";
        EXPECT_EQ(night.Code, 11) << disk.log.join('\n').toStdString();
        EXPECT_EQ(disk.Kind(D), "restored");
        EXPECT_TRUE(disk.online.contains(D));
        ASSERT_TRUE(disk.journal.has_value());
        EXPECT_TRUE(disk.journal->ArchivePending);

        disk.clockDays = 1;
        const TCycleOutcome next = RunCycle(disk);
        EXPECT_EQ(next.Code, 0) << disk.log.join('\n').toStdString();
        EXPECT_FALSE(disk.journal.has_value());
        EXPECT_EQ(disk.Under(Archives), (QStringList{Target, Archives + "SAV_20261218_210503007.7z"}));
        EXPECT_EQ(disk.held[disk.paths[Target]],
                  (QStringList{"backup", "control", "properties", "original"}));
        EXPECT_EQ(disk.Under("/srv/A/"), QStringList{D});
        EXPECT_EQ(disk.violations, QStringList());
    }
}

// The old database that could not go to the work folder (another disk, full) after the commit, nor the next
// night: its archive's files are set aside and the old database renamed where it is, so that the nights
// after it run instead of finding a left work file.
TEST(CycleRecovery, PendingArchiveFailingAgainLeavesNoOldDatabaseInTheWay) {
    Disk disk;
    disk.noLinks = true;
    disk.failOnce = "move " + Old;
    disk.failTimes = 2;
    ASSERT_EQ(RunCycle(disk).Code, 11) << disk.log.join('\n').toStdString();
    ASSERT_TRUE(disk.journal.has_value());
    ASSERT_TRUE(disk.journal->ArchivePending);

    disk.clockDays = 1;
    const TCycleOutcome next = RunCycle(disk);
    EXPECT_EQ(next.Code, 0) << disk.log.join('\n').toStdString();
    const QString kept = "/srv/A/VELMORA_ANCIENNE_20261217_210503.GDB";
    EXPECT_FALSE(disk.Exists(Old));
    EXPECT_EQ(disk.Kind(kept), "original");
    EXPECT_TRUE(next.Notice.contains(kept)) << next.Notice.toStdString();
    const QString aside = Work + "SAV_20261217_210503007/";
    EXPECT_EQ(disk.Under(aside),
              (QStringList{aside + "SAV.GBK", aside + "SAV_CONTROLE.txt", aside + "a.properties"}));
    EXPECT_EQ(disk.Under(Archives), QStringList{Archives + "SAV_20261218_210503007.7z"});
    EXPECT_FALSE(disk.journal.has_value());
    EXPECT_EQ(disk.violations, QStringList());

    disk.clockDays = 2;
    EXPECT_EQ(RunCycle(disk).Code, 0) << disk.log.join('\n').toStdString();
}

// A full backup folder strands no archive: the tested one waits in the work folder, journaled, and the
// next attempt moves it without writing it again.
TEST(CycleRecovery, ArchiveThatCannotBeMovedIsMovedByTheNextAttempt) {
    Disk disk;
    disk.backupFolderFull = true;
    EXPECT_EQ(RunCycle(disk).Code, 17) << disk.log.join('\n').toStdString();
    ASSERT_TRUE(disk.journal.has_value());
    EXPECT_EQ(disk.journal->Stage, TJournalStage::ArchiveWritten);
    EXPECT_TRUE(disk.journal->ArchivePending);
    EXPECT_EQ(disk.Under(Work), (QStringList{Archive, Journal}));

    disk.backupFolderFull = false;
    disk.clockDays = 1;
    const int written = disk.archivesWritten;
    EXPECT_EQ(RunCycle(disk).Code, 0) << disk.log.join('\n').toStdString();
    EXPECT_EQ(disk.archivesWritten, written + 1); // this attempt's own only
    EXPECT_EQ(disk.Under(Archives), (QStringList{Target, Archives + "SAV_20261218_210503007.7z"}));
    EXPECT_EQ(disk.Under("/srv/A/"), QStringList{D});
}

// A journal that cannot be read: nothing touched, 19, and the administrator told where the database is.
TEST(CycleRecovery, UnreadableJournalTouchesNothingAndSaysWhereTheDatabaseIs) {
    TempDir dir;
    const QString damaged = dir.file("VELMORA.GDB.journal");
    TCycleJournal j;
    j.DataBase = D;
    j.TmpFile = Tmp;
    j.OldFile = Old;
    j.NewFile = New;
    j.GbkFile = Work + "SAV.GBK";
    j.ArchivePath = Archive;
    j.BackupDirectory = Archives;
    j.Save(damaged);
    QFile f(damaged);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QByteArray text = f.readAll();
    f.close();
    text.replace("BACKUP_MAX=3\n", ""); // read as 0, it would prune every archive
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
    f.close();

    const struct {
        TJournalStage stage;
        QString says;
    } cases[] = {
        {TJournalStage::ShutDown, QString::fromUtf8("La base est à sa place : ") + D},
        {TJournalStage::MovedToOld, QString::fromUtf8("elle est dans %1 : renommez-la en %2").arg(Old, D)},
    };
    for (const auto& c : cases) {
        Disk disk = KilledAfter(c.stage);
        const auto before = disk.paths;
        const TCycleOutcome o = TBackupCycle(Settings(), disk, disk).Recover(damaged);
        EXPECT_EQ(o.Code, 19);
        EXPECT_EQ(o.Text,
                  QString::fromUtf8("Traitement interrompu, remise en état incomplète : voir le journal."));
        EXPECT_EQ(disk.paths, before);
        EXPECT_TRUE(o.Notice.contains("BACKUP_MAX")) << o.Notice.toStdString();
        EXPECT_TRUE(o.Notice.contains(c.says)) << o.Notice.toStdString();
        EXPECT_TRUE(o.Notice.contains("supprimez le journal " + damaged)) << o.Notice.toStdString();
    }
}
