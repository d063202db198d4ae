#include "ArchiveRestore.h"
#include "BackupControl.h"
#include "BackupCycle.h"
#include "CycleJournal.h"
#include "ResultTexts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMap>
#include <QRegularExpression>
#include <QSet>

#include <QDir>
#include <QTemporaryDir>

#include <functional>

#include <gtest/gtest.h>

namespace {

// What the online validation read to its end (its last line unless `finished` is false), found damaged,
// could not lock, or gave up on.
TOnlineValidation Found(const QStringList& ok, const QStringList& damaged = {}, const QStringList& busy = {},
                        const QStringList& unfinished = {}, bool finished = true) {
    TOnlineValidation v;
    v.Ran = true;
    v.Finished = finished;
    v.Ok = ok;
    v.Damaged = damaged;
    v.Busy = busy;
    v.Unfinished = unfinished;
    return v;
}

// A world of names only: files that exist, a service that runs, a server that answers. Every change the
// cycle asks for is written down, in order, with bare file names.
class RecordingOperations : public ICycleOperations, public ICycleObserver {
public:
    QStringList calls;
    QStringList log;
    QSet<QString> files;
    bool serviceRunning = true;
    bool restoreOk = true;
    bool archiveOk = true;
    bool testOk = true;
    TOnlineValidation online = Found({"T"}); // what the online validation finds
    bool backupOk = true;
    bool headerOk = true;
    bool readOnly = false;
    QString owner = "SYSDBA";
    QString restoredOwner = "SYSDBA";
    QString refusedRename; // the bare name of a file that cannot be renamed
    QString unflushable;   // the bare name of a file whose flush fails
    QString notPlain;      // the bare name of a file that is a link, not a plain file
    // The bare name of a file that another account replaces by a link right before it is renamed.
    QString replacedBeforeRename;
    QString workFolderRefused;          // why the work folder is refused; empty: it is the program's own
    QHash<QString, QString> identities; // a file renamed keeps its identity; by default its first path
    bool ownerGiven = true;
    // The server killed during the backup: it answers again this long after.
    int serverDownMs = -1;
    bool onlineRefused = false;   // a running server refuses to bring the database online once shut down
    bool restoredRefused = false; // a running server refuses to bring the restored database online
    bool shutDown = false;
    qint64 elapsedMs = 0; // the time the cycle waited
    QDateTime serverBackAt;

    static QString Name(const QString& path) { return QFileInfo(path).fileName(); }
    void Call(const QString& verb, const QStringList& paths = {}) {
        QStringList names;
        for (const QString& p : paths)
            names << Name(p);
        calls << (names.isEmpty() ? verb : verb + ' ' + names.join(' '));
    }

    // ICycleObserver
    void Log(const QString& text) override { log << text; }
    void StepLabel(const QString& text) override { log << text; }
    void ProgressInit(int, TProgressBarStyle) override {}
    void ProgressStyle(TProgressBarStyle) override {}
    void ProgressStepIt() override {}

    // ICycleOperations
    bool CheckCredentials() override { return true; }
    std::optional<TDataBaseHeader> ReadHeader(const QString& db) override {
        if (!headerOk) {
            log << "!! Exception : EIBNativeException - file is not a valid database";
            return std::nullopt;
        }
        const bool configured =
            calls.contains("configure " + Name(db)) || calls.contains("configure " + Name(db) + " read-only");
        return TDataBaseHeader{8192,
                               configured ? 4096 : 0,
                               configured ? 0 : 20000,
                               false,
                               readOnly,
                               shutDown && Name(db) == "VELMORA.GDB"};
    }
    QString DataBaseOwner(const QString& db) override {
        return Name(db) == "VELMORA.NEW" ? restoredOwner : owner;
    }
    bool CreateDataBase(const QString& db) override {
        Call("create", {db});
        files << db;
        return true;
    }
    bool SetDataBaseOnline(const QString& db, bool online) override {
        if (online && (!ServerReachable() || (onlineRefused && shutDown) ||
                       (restoredRefused && Name(identities.value(db, db)) == "VELMORA.NEW"))) {
            Call("online refused", {db});
            return false;
        }
        Call(online ? "online" : "shutdown", {db});
        shutDown = !online;
        return true;
    }
    bool ServerReachable() override { return !serverBackAt.isValid() || Now() >= serverBackAt; }
    // Restore points are not these tests' business.
    bool BackupPages(const QString&, const QString&, int, const TLineSink&) override { return false; }
    bool RestorePages(const QString&, const QStringList&, const TLineSink&) override { return false; }
    bool EndBackup(const QString&) override { return true; }
    void PrunePoints(const QString&, int, const QString&, const QString&) override {}
    bool ValidateDataBase(const QString& db) override {
        Call("validate", {db});
        return true;
    }
    TOnlineValidation ValidateDataBaseOnline(const QString& db, int lockTimeoutSeconds) override {
        Call(QStringLiteral("validate online %1 s").arg(lockTimeoutSeconds), {db});
        return online;
    }
    bool BackupDataBase(const QString& db, const QString& file, const TIBBackupOptions&,
                        const TLineSink& onLine) override {
        Call("backup", {db, file});
        if (!backupOk) {
            log << "!! Exception : EIBNativeException - cannot open backup file";
            return false;
        }
        if (serverDownMs >= 0) {
            serverBackAt = Now().addMSecs(serverDownMs);
            return false;
        }
        files << file;
        onLine("gbak:writing data for table T");
        onLine("gbak:   10 records written");
        onLine("gbak:closing file, committing, and finishing. 1000 bytes written");
        return true;
    }
    bool RestoreDataBase(const QString& db, const QString& file, const TIBRestoreOptions&, int, int pageSize,
                         const TLineSink& onLine) override {
        Call(QStringLiteral("restore %1 pages").arg(pageSize), {db, file});
        files << db;
        onLine("gbak:restoring data for table T");
        onLine("gbak:   10 records restored");
        onLine("gbak:finishing, closing, and going home");
        return restoreOk;
    }
    bool ConfigureDataBase(const QString& db, int, bool toReadOnly) override {
        Call("configure", {db});
        if (toReadOnly)
            calls.last() += " read-only";
        return true;
    }
    ServiceState QueryServiceState(const QString&) override {
        return serviceRunning ? ServiceState::Running : ServiceState::Stopped;
    }
    void StopService(const QString& s) override {
        calls << "stop " + s;
        serviceRunning = false;
    }
    void StartService(const QString& s) override {
        calls << "start " + s;
        serviceRunning = true;
    }
    void Sleep(int ms) override { elapsedMs += ms; }
    bool Exists(const QString& path) override { return files.contains(path); }
    bool IsFile(const QString& path) override { return files.contains(path); }
    qint64 FileSize(const QString& path) override { return files.contains(path) ? 1000 : 0; }
    qint64 FreeSpace(const QString&) override { return 1 << 30; }
    bool IsNetworkFolder(const QString&) override { return false; }
    void MakeFolder(const QString&) override {}
    void CheckFolderKept(const QString&, const QString&) override {}
    void HoldFolders(const QString&, const QString&) override {}
    void MakeWorkFolder(const QString& folder) override {
        Call("work folder", {QDir::cleanPath(folder)});
        if (!workFolderRefused.isEmpty())
            throw EInOutError("Dossier de travail refusé : " + folder + " " + workFolderRefused);
    }
    void MakeBackupDirectory(const QString&) override {}
    bool Rename(const QString& from, const QString& to) override {
        Call("rename", {from, to});
        if (Name(from) == refusedRename || !files.remove(from))
            return false;
        files << to;
        const bool replaced = replacedBeforeRename == Name(from);
        if (replaced)
            replacedBeforeRename.clear(); // once
        identities[to] = replaced ? "a link" : identities.value(from, from);
        identities.remove(from);
        return true;
    }
    bool Remove(const QString& path) override {
        if (!files.contains(path))
            return false;
        Call("remove", {path});
        return files.remove(path);
    }
    void StrictMove(const QString& from, const QString& to) override {
        if (!files.contains(from))
            throw EInOutError("Déplacement impossible de " + from + " : fichier source absent");
        Call("move", {from, to});
        files.remove(from);
        files << to;
    }
    void StrictCopy(const QString& from, const QString& to) override {
        Call("copy", {from, to});
        files << to;
    }
    void StrictDelete(const QString& path) override {
        Call("delete", {path});
        files.remove(path);
    }
    bool HardLink(const QString& target, const QString& link) override {
        Call("link", {target, link});
        files << link;
        return true;
    }
    bool SameFile(const QString&, const QString&) override { return false; }
    void SaveJournal(const QString& path, const TCycleJournal& j) override {
        calls << "journal " + StageName(j.Stage) + (j.ArchivePending ? " pending" : "");
        files << path;
        journals[path] = j;
        journal = j;
    }
    TCycleJournal journal; // as last saved
    std::optional<TCycleJournal> LoadJournal(const QString& path) override {
        if (!journals.contains(path))
            return std::nullopt;
        return journals.value(path);
    }
    bool RemoveJournal(const QString& path) override {
        Call("remove journal", {path});
        files.remove(path);
        journals.remove(path);
        return true;
    }
    QMap<QString, TCycleJournal> journals;
    void FlushFile(const QString& path) override {
        Call("flush", {path});
        if (Name(path) == unflushable)
            throw EInOutError("flush " + path);
    }
    void FlushFolder(const QString& folder) override { calls << "flush-folder " + QDir::cleanPath(folder); }
    void MakePrivate(const QString& path) override { Call("private", {QDir::cleanPath(path)}); }
    bool CopyOwnerAndMode(const QString& from, const QString& to) override {
        Call("access", {from, to});
        return ownerGiven;
    }
    QString PlainFileId(const QString& path) override {
        const QString id = identities.value(path, path);
        return files.contains(path) && Name(path) != notPlain && id != "a link" ? id : QString();
    }
    void WriteFile(const QString& path, const QByteArray& contents) override {
        Call("write", {path});
        files << path;
        written[path] = contents;
    }
    QByteArray ReadFile(const QString& path, qint64 most) override { return written.value(path).left(most); }
    QMap<QString, QByteArray> written;
    class Task : public IArchiveTask {
    public:
        Task(RecordingOperations& ops, QString archive) : FOps(ops), FArchive(std::move(archive)) {}
        void Hurry() override { FOps.Call("hurry", {FArchive}); }
        void HurryWriting() override { FOps.Call("hurry writing", {FArchive}); }
        TArchiveResult Wait() override {
            if (!FOps.archiveOk) {
                FOps.Call("archive failed", {FArchive});
                return {TArchiveResult::TStatus::Failed, "ERROR: disque plein"};
            }
            FOps.Call("archive written", {FArchive});
            FOps.files << FArchive;
            return {TArchiveResult::TStatus::Done, {}};
        }
        TArchiveResult Tested() override {
            FOps.Call("test", {FArchive});
            if (!FOps.testOk)
                return {TArchiveResult::TStatus::Failed, "ERROR: CRC Failed : SAV.GBK"};
            return {TArchiveResult::TStatus::Done, {}};
        }
        void Stop() override { FOps.Call("archive stopped", {FArchive}); }

    private:
        RecordingOperations& FOps;
        QString FArchive;
    };
    std::unique_ptr<IArchiveTask> StartArchive(const QStringList& list, const QString& archive,
                                               quint32) override {
        Call("archive from", list);
        return std::make_unique<Task>(*this, archive);
    }
    // The cycle takes its task's read back: a second test of the same archive shows here.
    TArchiveResult TestArchive(const QString& archive) override {
        Call("test on disk", {archive});
        return {TArchiveResult::TStatus::Done, {}};
    }
    TArchiveResult ListArchive(const QString& archive, TArchiveItems& items) override {
        Call("list", {archive});
        items = archiveItems;
        return {TArchiveResult::TStatus::Done, {}};
    }
    // Writes the control file given in `controlText`, for real, into the folder, where ReadFile finds it.
    TArchiveResult ExtractArchive(const QString& archive, const QStringList& items, const QString& folder,
                                  const QString& ownerLike) override {
        Call("extract " + items.join(' ') + " from", {archive});
        calls.last() += " as " + Name(ownerLike); // whose owner the files get
        for (const QString& item : items) {
            files << folder + item;
            if (item == "SAV_CONTROLE.txt") {
                QFile f(folder + item);
                if (f.open(QIODevice::WriteOnly))
                    f.write(controlText);
                written[folder + item] = controlText;
            }
        }
        return {TArchiveResult::TStatus::Done, {}};
    }
    TArchiveItems archiveItems{{"SAV.GBK"}, {}};
    QByteArray controlText;
    void PruneArchives(const QString&, int backupMax, const TRetention&, const QString&,
                       const QString&) override {
        calls << QStringLiteral("prune %1").arg(backupMax);
    }
    void RecordArchive(const QString& archive) override { Call("record", {archive}); }
    QDateTime Now() override {
        return QDateTime(QDate(2026, 12, 17), QTime(21, 5, 3, 7)).addMSecs(elapsedMs);
    }
};

class CycleSteps : public ::testing::Test {
protected:
    TCycleOutcome Run() {
        TCycleSettings s;
        s.Dossier = "A";
        s.DataBase = database;
        s.DataBaseLink = link;
        s.DataBaseRefused = refused;
        s.TavoService = "tavo-a";
        s.BACKUP_DIR = "/srv/archives/<DOSSIER>";
        s.PropertiesFile = "/sym/engines/a.properties";
        s.ARCHIVE_APRES_REDEMARRAGE = archiveAfterRestart;
        s.VALIDATION_AVANT_ARRET = validateBeforeStop;
        if (!user.isEmpty())
            s.Connection.User = user;
        ops.files << s.DataBase << s.PropertiesFile;
        return TBackupCycle(s, ops, ops).Run();
    }
    RecordingOperations ops;
    bool archiveAfterRestart = false;
    bool validateBeforeStop = false;
    QString user; // the settings' IB_USER when set
    QString database = "/srv/A/VELMORA.GDB";
    QString link;    // IBFILE when it is a symbolic link to `database`
    QString refused; // why IBFILE's link is not followed
};

const QString Archive = "SAV_20261217_210503007.7z";

} // namespace

TEST_F(CycleSteps, SuccessOrder) {
    const TCycleOutcome o = Run();
    EXPECT_EQ(o.Code, 0) << ops.log.join('\n').toStdString();
    EXPECT_EQ(ops.log.last(), "Test de l'archive 7z");
    EXPECT_EQ(o.Text, CycleResultText(0));
    EXPECT_EQ(o.Archive, "/srv/archives/A/" + Archive);
    EXPECT_EQ(o.ArchiveBytes, 1000);
    EXPECT_EQ(o.Service, TServiceNow::Running);
    EXPECT_EQ(o.Start, ops.Now());
    // Nothing counts before it is on the disk: each file is flushed before its new name, each name before
    // the journal relies on it, and the archive before the files it stands for go or older ones are pruned.
    EXPECT_EQ(ops.calls, (QStringList{
                             "work folder backup",
                             "journal started",
                             "journal started",
                             "stop tavo-a",
                             "journal service-stopped",
                             "shutdown VELMORA.GDB",
                             "journal shutdown",
                             "rename VELMORA.GDB VELMORA.OLD",
                             "flush-folder /srv/A",
                             "journal moved-to-old",
                             "validate VELMORA.OLD",
                             "backup VELMORA.OLD VELMORA.TMP",
                             "private VELMORA.TMP",
                             "flush VELMORA.TMP",
                             "journal backup-done",
                             "write SAV_CONTROLE.txt",
                             "journal compressing",
                             "link VELMORA.TMP SAV.GBK",
                             "copy a.properties a.properties",
                             "link VELMORA.OLD VELMORA.OLD",
                             "archive from SAV.GBK SAV_CONTROLE.txt a.properties VELMORA.OLD",
                             "restore 8192 pages VELMORA.NEW VELMORA.TMP",
                             // The database waits offline for the archive to be written, not for its
                             // test: from the restore's end, nothing else is to be given way to.
                             "hurry writing " + Archive,
                             "configure VELMORA.NEW",
                             "access VELMORA.OLD VELMORA.NEW",
                             "flush VELMORA.NEW",
                             "journal restore-done",
                             "delete VELMORA.TMP",
                             "rename VELMORA.NEW VELMORA.GDB",
                             "flush-folder /srv/A",
                             "journal committed",
                             "delete VELMORA.OLD",
                             "journal old-handled",
                             "archive written " + Archive,
                             "online VELMORA.GDB",
                             "start tavo-a",
                             "test " + Archive,
                             "flush " + Archive,
                             "flush-folder /srv/A/backup",
                             "journal archive-written",
                             "delete SAV.GBK",
                             "delete SAV_CONTROLE.txt",
                             "delete a.properties",
                             "delete VELMORA.OLD",
                             "move " + Archive + " " + Archive,
                             "flush-folder /srv/archives/A",
                             "record " + Archive,
                             "journal archive-moved",
                             "prune 3",
                             "journal pruned",
                             "remove journal VELMORA.GDB.journal",
                         }))
        << ops.calls.join('\n').toStdString();
    // What a restore from this archive will be checked against.
    const auto control = TBackupControl::Parse(ops.written.value("/srv/A/backup/SAV_CONTROLE.txt"));
    ASSERT_TRUE(control);
    EXPECT_EQ(control->Tables, (QList<QPair<QString, qint64>>{{"T", 10}}));
    EXPECT_EQ(control->Bytes, 1000);
    EXPECT_EQ(control->PageSize, 8192);
    EXPECT_EQ(control->Source, "/srv/A/VELMORA.GDB");
}

// A restore that fails: 7-Zip stopped, the work files gone, the original back; the service stays stopped
// for someone to look at, as after any failure.
TEST_F(CycleSteps, FailedRestoreRollsBack) {
    ops.restoreOk = false;
    const TCycleOutcome o = Run();
    EXPECT_EQ(o.Code, 7);
    EXPECT_EQ(o.Text, "Erreur lors de la restauration.");
    EXPECT_TRUE(o.Archive.isEmpty());
    EXPECT_EQ(o.Service, TServiceNow::Stopped);
    const QStringList after =
        ops.calls.mid(ops.calls.indexOf("restore 8192 pages VELMORA.NEW VELMORA.TMP") + 1);
    EXPECT_EQ(after, (QStringList{
                         "delete VELMORA.TMP",
                         "archive stopped " + Archive,
                         "remove SAV.GBK",
                         "remove SAV_CONTROLE.txt",
                         "remove a.properties",
                         "remove VELMORA.OLD",
                         "remove VELMORA.NEW",
                         "rename VELMORA.OLD VELMORA.GDB",
                         "flush-folder /srv/A",
                         "online VELMORA.GDB",
                         "remove journal VELMORA.GDB.journal",
                     }));
    EXPECT_TRUE(ops.log.contains("La base d'origine est remise en place : /srv/A/VELMORA.GDB"));
}

// The restored file cannot take the original's name: 4, and the original goes back.
TEST_F(CycleSteps, FailedCommitRenameRollsBack) {
    ops.refusedRename = "VELMORA.NEW";
    const TCycleOutcome o = Run();
    EXPECT_EQ(o.Code, 4) << ops.log.join('\n').toStdString();
    EXPECT_EQ(o.Text, "Erreur lors du renommage du fichier ib");
    EXPECT_TRUE(o.Archive.isEmpty());
    const QStringList after = ops.calls.mid(ops.calls.indexOf("rename VELMORA.NEW VELMORA.GDB"));
    EXPECT_EQ(after.first(), "rename VELMORA.NEW VELMORA.GDB");
    EXPECT_TRUE(after.contains("archive stopped " + Archive));
    EXPECT_FALSE(after.contains("journal committed"));
    EXPECT_LT(after.indexOf("rename VELMORA.OLD VELMORA.GDB"), after.indexOf("online VELMORA.GDB"));
    EXPECT_TRUE(ops.files.contains("/srv/A/VELMORA.GDB"));
    EXPECT_FALSE(ops.files.contains("/srv/A/VELMORA.OLD"));
    EXPECT_TRUE(ops.log.contains("Renommage impossible de /srv/A/VELMORA.NEW en /srv/A/VELMORA.GDB"));
}

// Allowed by the administrator: the database comes back and the service restarts right after the swap;
// 7-Zip starts only then, and the archive is made under the journal, which goes last.
TEST_F(CycleSteps, ArchiveAfterRestart) {
    archiveAfterRestart = true;
    const TCycleOutcome o = Run();
    EXPECT_EQ(o.Code, 0) << ops.log.join('\n').toStdString();
    EXPECT_EQ(o.Archive, "/srv/archives/A/" + Archive);
    EXPECT_EQ(ops.calls.mid(ops.calls.indexOf("journal old-handled")),
              (QStringList{
                  "journal old-handled",
                  "online VELMORA.GDB",
                  "start tavo-a",
                  "archive from SAV.GBK SAV_CONTROLE.txt a.properties VELMORA.OLD",
                  "archive written " + Archive,
                  "test " + Archive,
                  "flush " + Archive,
                  "flush-folder /srv/A/backup",
                  "journal archive-written",
                  "delete SAV.GBK",
                  "delete SAV_CONTROLE.txt",
                  "delete a.properties",
                  "delete VELMORA.OLD",
                  "move " + Archive + " " + Archive,
                  "flush-folder /srv/archives/A",
                  "record " + Archive,
                  "journal archive-moved",
                  "prune 3",
                  "journal pruned",
                  "remove journal VELMORA.GDB.journal",
              }))
        << ops.calls.join(", ").toStdString();
    EXPECT_EQ(ops.log.mid(ops.log.indexOf("Compression 7z")),
              (QStringList{"Compression 7z", "Test de l'archive 7z"}));
}

// A failed archive is 17 in either order; only after the restart does the service keep running.
TEST_F(CycleSteps, FailedArchiveLeavesTheServiceAsItsOrderSays) {
    for (const bool afterRestart : {false, true}) {
        ops = RecordingOperations();
        ops.archiveOk = false;
        archiveAfterRestart = afterRestart;
        const TCycleOutcome o = Run();
        EXPECT_EQ(o.Code, 17) << afterRestart;
        EXPECT_TRUE(o.Archive.isEmpty());
        EXPECT_EQ(o.Service, afterRestart ? TServiceNow::Running : TServiceNow::Stopped) << afterRestart;
        EXPECT_EQ(o.Notice.isEmpty(), !afterRestart) << afterRestart;
        EXPECT_TRUE(ops.calls.contains("online VELMORA.GDB"));
        EXPECT_TRUE(ops.log.contains("!! Exception : E7zError - ERROR: disque plein")) << afterRestart;
        // The files stay, unarchived, under the journal: the next attempt finishes the archive.
        EXPECT_FALSE(ops.calls.contains("delete SAV.GBK"));
        EXPECT_FALSE(ops.calls.contains("remove journal VELMORA.GDB.journal")) << afterRestart;
        EXPECT_FALSE(
            ops.log.filter(QString::fromUtf8("L'archive sera terminée au prochain traitement")).isEmpty());
        EXPECT_TRUE(ops.files.contains("/srv/A/backup/SAV.GBK"));
    }
}

// Where each order spends the time the database is offline and the service stopped: the archive's test
// and what follows it come after the restart in every order; the validation before the stop, clean, spares
// the offline one.
TEST_F(CycleSteps, TimeOfflineAndServiceDownInEachOrder) {
    struct Case {
        const char* name;
        bool archiveAfterRestart, validateBeforeStop;
        QStringList running, offline; // steps with the service up; with the database offline
    } cases[] = {
        {"usual",
         false,
         false,
         {"test", "move and pruning"},
         {"shutdown", "validation", "backup", "restore", "configuration", "swap", "waiting for the archive",
          "online"}},
        {"archive after restart",
         true,
         false,
         {"waiting for the archive", "test", "move and pruning"},
         {"shutdown", "validation", "backup", "restore", "configuration", "swap", "online"}},
        {"validation before the stop, archive after restart",
         true,
         true,
         {"validation before the stop", "waiting for the archive", "test", "move and pruning"},
         {"shutdown", "backup", "restore", "configuration", "swap", "online"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ops = RecordingOperations();
        archiveAfterRestart = c.archiveAfterRestart;
        validateBeforeStop = c.validateBeforeStop;
        const TCycleOutcome o = Run();
        ASSERT_EQ(o.Code, 0) << ops.log.join('\n').toStdString();
        QStringList running, offline, down;
        for (const TStepTime& t : o.Timings) {
            if (t.Offline)
                offline << t.Step;
            (t.ServiceDown ? down : running) << t.Step;
            EXPECT_TRUE(t.ServiceDown || !t.Offline) << t.Step.toStdString();
        }
        EXPECT_EQ(running, c.running);
        EXPECT_EQ(offline, c.offline);
        // Stopped before the shutdown, started once the database is online.
        EXPECT_EQ(down, QStringList{"service stop"} + c.offline + QStringList{"service start"});
    }
}

// The sweep and the validation while the application runs: errors end the attempt with 5 before the
// service, the database or a file is touched; a clean one spares the offline validation; tables held by
// writers past the lock timeout, or a validation the server gave up, leave it to the offline validation.
TEST_F(CycleSteps, ValidationBeforeTheStop) {
    struct Case {
        const char* name;
        TOnlineValidation found;
        int code;
        bool offlineValidation;
        const char* said;
    } cases[] = {
        {"clean", Found({"T"}), 0, false, "Validation hors ligne sautée"},
        {"damaged", Found({}, {"T1", "T2"}), 5, false,
         "!! La validation en ligne a trouvé des erreurs dans : T1, T2 ; ni le service ni la base n'ont été "
         "arrêtés, la base n'a pas été déplacée."},
        {"refused", {}, 5, false, "!! La validation en ligne n'a pas pu être faite"},
        {"tables held", Found({"T"}, {}, {"T3"}), 0, true,
         "Validation en ligne incomplète, tables occupées au-delà de 3 s : T3 ; la base sera validée hors "
         "ligne."},
        {"cut short", Found({"T"}, {}, {}, {}, false), 0, true, "Validation en ligne inachevée"},
        {"no table read", Found({}), 0, true, "Validation en ligne inachevée"},
        // No error said, yet the tables after T1 went unchecked: the offline validation reads them all.
        {"given up", Found({"T"}, {}, {}, {"T1"}), 0, true,
         "Validation en ligne abandonnée par le serveur dans la table T1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ops = RecordingOperations();
        ops.online = c.found;
        validateBeforeStop = true;
        const TCycleOutcome o = Run();
        EXPECT_EQ(o.Code, c.code) << ops.log.join('\n').toStdString();
        EXPECT_FALSE(ops.log.filter(QString::fromUtf8(c.said)).isEmpty()) << ops.log.join('\n').toStdString();
        EXPECT_EQ(ops.calls.contains("validate VELMORA.OLD"), c.offlineValidation);
        EXPECT_EQ(o.Service, TServiceNow::Running);
        if (c.code == 5) {
            EXPECT_EQ(o.Text, "Erreur lors de la validation de la base.");
            EXPECT_EQ(ops.calls, (QStringList{"work folder backup", "validate online 3 s VELMORA.GDB"}));
        } else {
            EXPECT_EQ(ops.calls.mid(1, 3),
                      (QStringList{"validate online 3 s VELMORA.GDB", "journal started", "journal started"}));
        }
    }
    // Said once which validation ran.
    ops = RecordingOperations();
    validateBeforeStop = true;
    Run();
    EXPECT_EQ(ops.log.filter("Validation de la base").size(), 1);
    EXPECT_TRUE(ops.log.contains("Validation de la base en ligne"));
    validateBeforeStop = false;
    ops = RecordingOperations();
    Run();
    EXPECT_TRUE(ops.calls.filter("validate online").isEmpty());
    EXPECT_TRUE(ops.log.contains("Validation de la base"));
}

// In the usual order an archive that fails its test, read after the restart, keeps its files and the
// journal for the next attempt; the service keeps running and the result says so. The next night finishes
// that archive first, then makes its own.
TEST_F(CycleSteps, FailedTestAfterTheRestartIsMadeAgainNextNight) {
    ops.testOk = false;
    TCycleOutcome o = Run();
    EXPECT_EQ(o.Code, 17) << ops.log.join('\n').toStdString();
    EXPECT_EQ(o.Service, TServiceNow::Running);
    EXPECT_TRUE(o.Archive.isEmpty());
    EXPECT_TRUE(
        o.Notice.contains(Archive + QString::fromUtf8(" n'a pas pu être terminée après le redémarrage")))
        << o.Notice.toStdString();
    // Among the attempt's failures in its log, where they are looked for.
    EXPECT_EQ(ops.log
                  .filter(QRegularExpression("^!! L'archive \\S+ n'a pas pu être terminée après le "
                                             "redémarrage"))
                  .size(),
              1)
        << ops.log.join('\n').toStdString();
    EXPECT_EQ(
        ops.calls.mid(ops.calls.indexOf("start tavo-a")),
        (QStringList{"start tavo-a", "test " + Archive, "remove " + Archive, "journal old-handled pending"}))
        << ops.calls.join('\n').toStdString();
    EXPECT_TRUE(ops.log.contains(QString::fromUtf8("Archive 7z illisible, elle n'est pas gardée : ERROR: CRC "
                                                   "Failed : SAV.GBK")));
    for (const char* kept : {"SAV.GBK", "SAV_CONTROLE.txt", "a.properties", "VELMORA.OLD"})
        EXPECT_TRUE(ops.files.contains(QString("/srv/A/backup/") + kept)) << kept;
    EXPECT_TRUE(ops.files.contains("/srv/A/VELMORA.GDB"));

    ops.testOk = true;
    ops.calls.clear();
    ops.elapsedMs += 24 * 3600 * 1000;
    o = Run();
    EXPECT_EQ(o.Code, 0) << ops.log.join('\n').toStdString();
    EXPECT_TRUE(o.Notice.isEmpty());
    // Made again from its files before the service is touched.
    EXPECT_LT(ops.calls.indexOf("archive from SAV.GBK SAV_CONTROLE.txt a.properties VELMORA.OLD"),
              ops.calls.indexOf("stop tavo-a"));
    EXPECT_TRUE(ops.files.contains("/srv/archives/A/" + Archive));
    EXPECT_TRUE(ops.files.contains("/srv/archives/A/SAV_20261218_210503007.7z"));
    EXPECT_TRUE(ops.journals.isEmpty());
}

namespace {

// A restore of /tmp/…/A/VELMORA.GDB from an archive holding the backup and its control file.
class RestoreSteps : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(QDir(dir.path()).mkpath("A/backup"));
        db = dir.filePath("A/VELMORA.GDB");
        ops.files << db << archive;
        // Written without a password, as the settings have none: nothing in it is encrypted.
        ops.archiveItems = {{"SAV.GBK", "SAV_CONTROLE.txt"}, {"SAV.GBK", "SAV_CONTROLE.txt"}};
        TGbakOutput backup;
        backup.Add("gbak:writing data for table T");
        backup.Add("gbak:   10 records written");
        backup.Add("gbak:closing file, committing, and finishing. 1000 bytes written");
        ops.controlText = TBackupControl::FromBackup(backup, 1000, 8192, db, ops.Now(), "1.0.0.0").Text();
    }
    TRestoreOutcome Run(const QString& target = {}) {
        TRestoreRequest r;
        r.Settings.Dossier = "A";
        r.Settings.DataBase = db;
        r.Settings.TavoService = "tavo-a";
        r.Settings.Connection.User = user;
        r.Settings.BACKUP_PASSWORD = password;
        r.Archive = archive;
        r.Target = target;
        return TArchiveRestore(r, ops, ops).Run();
    }
    QStringList After(const QString& call) const { return ops.calls.mid(ops.calls.indexOf(call)); }

    QTemporaryDir dir;
    QString db;
    const QString archive = "/srv/archives/A/" + Archive;
    QString user = "sysdba";
    QString password;
    RecordingOperations ops;
};

} // namespace

// Restored and checked while the live database still serves; then only the swap stops the service, and the
// replaced database stays beside the new one.
TEST_F(RestoreSteps, ReplacesTheLiveDatabaseAndKeepsIt) {
    const TRestoreOutcome o = Run();
    ASSERT_TRUE(o.Ok) << ops.log.join('\n').toStdString();
    EXPECT_TRUE(o.Verified);
    const QString kept = "VELMORA_AVANT_RESTAURATION_20261217_210503.GDB";
    EXPECT_EQ(QFileInfo(o.KeptDataBase).fileName(), kept);
    EXPECT_EQ(ops.calls, (QStringList{
                             "work folder backup",
                             "journal started",
                             "create VELMORA.NEW",
                             "test on disk " + Archive,
                             "list " + Archive,
                             "extract SAV.GBK SAV_CONTROLE.txt from " + Archive + " as VELMORA.NEW",
                             "remove VELMORA.NEW",
                             "restore 8192 pages VELMORA.NEW SAV.GBK",
                             "configure VELMORA.NEW",
                             "journal restore-done",
                             "journal restore-done",
                             "stop tavo-a",
                             "shutdown VELMORA.GDB",
                             "journal shutdown",
                             "rename VELMORA.GDB " + kept,
                             "journal moved-to-old",
                             "access " + kept + " VELMORA.NEW",
                             "flush VELMORA.NEW",
                             "rename VELMORA.NEW VELMORA.GDB",
                             "flush-folder " + dir.filePath("A"),
                             "journal committed",
                             "online VELMORA.GDB",
                             "start tavo-a",
                             "remove SAV.GBK",
                             "remove SAV_CONTROLE.txt",
                             "remove journal VELMORA.GDB.restauration.journal",
                         }))
        << ops.calls.join('\n').toStdString();
    EXPECT_TRUE(ops.files.contains(o.KeptDataBase));
    EXPECT_EQ(ops.journal.Dossier, "A");
}

// Each failure leaves the live database where it was, online, its service running, and no work file.
TEST_F(RestoreSteps, FailuresLeaveTheLiveDatabase) {
    struct Case {
        const char* name;
        std::function<void(RecordingOperations&)> arrange;
        const char* said; // in the reason given
        const char* password = "";
    };
    const Case cases[] = {
        {"count differs", [](RecordingOperations& o) { o.controlText.replace("TABLE=10 T", "TABLE=11 T"); },
         "table T, 11 enregistrements sauvegardés, 10 restaurés"},
        {"restore refused", [](RecordingOperations& o) { o.restoreOk = false; }, "La restauration a échoué"},
        {"control unreadable", [](RecordingOperations& o) { o.controlText = "nothing"; }, "illisible"},
        {"no backup inside",
         [](RecordingOperations& o) {
             o.archiveItems = {{"a.properties"}, {}};
         },
         "ne contient pas de backup"},
        {"swap refused", [](RecordingOperations& o) { o.refusedRename = "VELMORA.NEW"; },
         "Renommage impossible"},
        // Whoever may write the backup folder or the destination could have put it there.
        {"plain archive with a password", [](RecordingOperations&) {}, "n'est pas chiffrée", "s3cret"},
        {"backup stored plain with a password",
         [](RecordingOperations& o) { o.archiveItems.Plain = {"SAV.GBK"}; }, "n'est pas chiffrée", "s3cret"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ops = RecordingOperations();
        SetUp();
        c.arrange(ops);
        password = QString::fromUtf8(c.password);
        const TRestoreOutcome o = Run();
        EXPECT_FALSE(o.Ok);
        EXPECT_TRUE(o.Error.contains(QString::fromUtf8(c.said))) << o.Error.toStdString();
        EXPECT_TRUE(o.KeptDataBase.isEmpty());
        EXPECT_EQ(ops.files, (QSet<QString>{db, archive})) << ops.calls.join('\n').toStdString();
        EXPECT_TRUE(ops.serviceRunning);
        // Once shut down, it is brought back online.
        if (ops.calls.contains("shutdown VELMORA.GDB")) {
            EXPECT_LT(ops.calls.lastIndexOf("shutdown VELMORA.GDB"),
                      ops.calls.lastIndexOf("online VELMORA.GDB"));
        }
    }
}

// The server restarting at the online step is waited for, as the night waits; one that stays away leaves the
// verified restored database in place and the replaced one beside it, the service stopped, and the journal
// for the repair that brings both back once the server answers.
TEST_F(RestoreSteps, OnlineWaitsForTheServer) {
    struct TCase {
        const char* name;
        int downMs;
        bool live;      // a database at the path to replace
        bool elsewhere; // --to
    };
    for (const TCase& c : {TCase{"restarts", 12000, true, false}, TCase{"stays down", 600000, true, false},
                           TCase{"lost database, stays down", 600000, false, false},
                           TCase{"elsewhere, stays down", 600000, true, true}}) {
        SCOPED_TRACE(c.name);
        ops = RecordingOperations();
        SetUp();
        if (!c.live) {
            ops.files.remove(db);
            ops.serviceRunning = false;
        }
        ops.serverBackAt = ops.Now().addMSecs(c.downMs);
        const QString target = c.elsewhere ? dir.filePath("drill.fdb") : QString();
        const TRestoreOutcome o = Run(target);
        const QString restored = c.elsewhere ? target : db;
        EXPECT_EQ(o.DataBase, restored);
        EXPECT_TRUE(ops.files.contains(restored));
        EXPECT_TRUE(ops.calls.contains("online refused " + QFileInfo(restored).fileName()));
        EXPECT_FALSE(ops.files.contains(dir.filePath("A/backup/SAV.GBK")));
        const bool online = c.downMs < 120000;
        EXPECT_EQ(o.Ok, online) << ops.log.join('\n').toStdString();
        EXPECT_EQ(o.Offline, !online);
        EXPECT_EQ(ops.calls.last(), online || c.elsewhere ? "remove journal VELMORA.GDB.restauration.journal"
                                                          : "remove SAV_CONTROLE.txt")
            << ops.calls.join('\n').toStdString();
        EXPECT_GE(ops.elapsedMs, online ? 12000 : 120000);
        if (online) {
            EXPECT_EQ(ops.calls.count("online VELMORA.GDB"), 1);
            EXPECT_TRUE(ops.serviceRunning);
            continue;
        }
        EXPECT_TRUE(o.Error.contains(restored)) << o.Error.toStdString();
        if (c.live && !c.elsewhere) {
            EXPECT_TRUE(ops.files.contains(o.KeptDataBase));
            EXPECT_TRUE(o.Error.contains(o.KeptDataBase)) << o.Error.toStdString();
        }
        if (c.elsewhere) {
            EXPECT_TRUE(ops.serviceRunning);
            continue;
        }
        // Once online, the repair starts the service, also one that had stopped with the lost database.
        EXPECT_FALSE(ops.serviceRunning);
        EXPECT_FALSE(ops.calls.contains("start tavo-a"));
        EXPECT_EQ(ops.journal.Stage, TJournalStage::Committed);
        EXPECT_EQ(ops.journal.StoppedService, "tavo-a");
        EXPECT_EQ(ops.journal.OldFile, o.KeptDataBase);
        EXPECT_FALSE(ops.log.filter(QString::fromUtf8("« quillon RECOVER » met la base en ligne")).isEmpty());
    }
}

// A failure after the live database was shut down puts it back; the verified restored file goes only once
// the original is online again. Until then both stay, named, and the journal says the roll back is done.
TEST_F(RestoreSteps, RestoredFileStaysWhileTheOriginalIsOffline) {
    for (const int downMs : {12000, 600000}) {
        SCOPED_TRACE(downMs);
        ops = RecordingOperations();
        SetUp();
        ops.unflushable = "VELMORA.NEW";
        ops.serverBackAt = ops.Now().addMSecs(downMs);
        const TRestoreOutcome o = Run();
        EXPECT_FALSE(o.Ok);
        EXPECT_TRUE(o.KeptDataBase.isEmpty());
        const qsizetype back =
            ops.calls.indexOf("rename VELMORA_AVANT_RESTAURATION_20261217_210503.GDB VELMORA.GDB");
        EXPECT_LT(back, ops.calls.indexOf("online refused VELMORA.GDB"));
        // On the disk before a journal can say the original is back.
        EXPECT_EQ(ops.calls.value(back + 1), "flush-folder " + dir.filePath("A"));
        EXPECT_FALSE(ops.files.contains(dir.filePath("A/VELMORA.NEW")));
        if (downMs < 120000) {
            EXPECT_FALSE(o.Offline);
            EXPECT_EQ(ops.files, (QSet<QString>{db, archive})) << ops.calls.join('\n').toStdString();
            EXPECT_TRUE(ops.serviceRunning);
            continue;
        }
        EXPECT_TRUE(o.Offline);
        EXPECT_TRUE(o.DataBase.contains("/VELMORA_RESTAUREE_2026")) << o.DataBase.toStdString();
        EXPECT_EQ(ops.files, (QSet<QString>{db, archive, o.DataBase,
                                            dir.filePath("A/backup/VELMORA.GDB.restauration.journal")}))
            << ops.calls.join('\n').toStdString();
        EXPECT_TRUE(o.Error.contains(db) && o.Error.contains(o.DataBase)) << o.Error.toStdString();
        EXPECT_FALSE(ops.serviceRunning);
        EXPECT_TRUE(ops.journal.RolledBack);
        EXPECT_TRUE(ops.journal.NewFile.isEmpty()) << "a repair would delete it";
        EXPECT_EQ(ops.journal.StoppedService, "tavo-a");
    }
}

// What the database server's account can put in the database's folder never takes the database's place: a
// link in place of the restored file, found before the swap or renamed in just before it, ends the restore
// with the live database back, online, its service running; a work folder that is a link or another
// account's ends it before anything is touched.
TEST_F(RestoreSteps, NothingPlantedTakesTheDatabasesPlace) {
    const struct {
        const char* name;
        std::function<void(RecordingOperations&)> plant;
        const char* said;
    } cases[] = {
        {"a link as the restored file", [](RecordingOperations& o) { o.notPlain = "VELMORA.NEW"; },
         "n'est plus un fichier ordinaire"},
        {"a link renamed in before the swap",
         [](RecordingOperations& o) { o.replacedBeforeRename = "VELMORA.NEW"; },
         "remplacée par un autre fichier"},
        {"a work folder that is a link",
         [](RecordingOperations& o) { o.workFolderRefused = "est un lien symbolique"; }, "lien symbolique"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ops = RecordingOperations();
        SetUp();
        c.plant(ops);
        const TRestoreOutcome o = Run();
        EXPECT_FALSE(o.Ok);
        EXPECT_FALSE(o.Offline || o.OriginalAside);
        EXPECT_TRUE(o.Error.contains(QString::fromUtf8(c.said))) << o.Error.toStdString();
        EXPECT_EQ(ops.files, (QSet<QString>{db, archive})) << ops.calls.join('\n').toStdString();
        EXPECT_EQ(ops.PlainFileId(db), db) << "the original is at its place";
        EXPECT_FALSE(ops.shutDown);
        EXPECT_TRUE(ops.serviceRunning);
        EXPECT_FALSE(
            ops.calls.contains("access VELMORA_AVANT_RESTAURATION_20261217_210503.GDB VELMORA.NEW") &&
            ops.notPlain == "VELMORA.NEW")
            << "nothing given to a link";
    }
    EXPECT_EQ(ops.calls, QStringList{"work folder backup"}) << "refused before the journal";
}

// With the database lost, a verified restore that cannot take its place is kept under a name of its own,
// said, never deleted.
TEST_F(RestoreSteps, LostDatabaseKeepsTheVerifiedRestore) {
    for (const char* fault : {"swap refused", "not flushed"}) {
        SCOPED_TRACE(fault);
        ops = RecordingOperations();
        SetUp();
        ops.files.remove(db);
        (QByteArray(fault) == "not flushed" ? ops.unflushable : ops.refusedRename) = "VELMORA.NEW";
        const TRestoreOutcome o = Run();
        EXPECT_FALSE(o.Ok);
        EXPECT_FALSE(o.Offline);
        EXPECT_TRUE(ops.files.contains(o.DataBase)) << ops.calls.join('\n').toStdString();
        EXPECT_TRUE(o.Error.contains(o.DataBase)) << o.Error.toStdString();
        if (QByteArray(fault) == "not flushed") {
            EXPECT_EQ(o.DataBase, dir.filePath("A/VELMORA_RESTAUREE_20261217_210503.GDB"));
        }
        EXPECT_EQ(ops.files, (QSet<QString>{archive, o.DataBase}));
    }
}

// A server that answers but refuses to bring the restored database online: the original, still whole, goes
// back and serves, and the service runs again.
TEST_F(RestoreSteps, RefusedRestoreGivesWayToTheOriginal) {
    ops.restoredRefused = true;
    const TRestoreOutcome o = Run();
    EXPECT_FALSE(o.Ok);
    EXPECT_FALSE(o.Offline || o.OriginalAside) << o.Error.toStdString();
    EXPECT_TRUE(o.KeptDataBase.isEmpty());
    EXPECT_EQ(ops.files, (QSet<QString>{db, archive})) << ops.calls.join('\n').toStdString();
    EXPECT_EQ(ops.PlainFileId(db), db);
    EXPECT_FALSE(ops.shutDown);
    EXPECT_TRUE(ops.serviceRunning);
    // Said before the restored database leaves D: a repair after a kill then puts the original back.
    EXPECT_LT(ops.calls.lastIndexOf("journal moved-to-old"),
              ops.calls.indexOf("rename VELMORA.GDB VELMORA.NEW"));
}

// The original that cannot be renamed back: both databases kept and named, the journal left for RECOVER,
// the service stopped.
TEST_F(RestoreSteps, OriginalThatCannotGoBackIsNamed) {
    ops.unflushable = "VELMORA.NEW";
    ops.refusedRename = "VELMORA_AVANT_RESTAURATION_20261217_210503.GDB";
    const TRestoreOutcome o = Run();
    EXPECT_FALSE(o.Ok);
    EXPECT_TRUE(o.OriginalAside);
    EXPECT_FALSE(o.Offline);
    EXPECT_TRUE(o.Error.contains(o.KeptDataBase)) << o.Error.toStdString();
    EXPECT_TRUE(o.Error.contains(o.DataBase)) << o.Error.toStdString();
    EXPECT_TRUE(ops.files.contains(o.KeptDataBase));
    EXPECT_TRUE(ops.files.contains(o.DataBase));
    EXPECT_FALSE(ops.serviceRunning);
    EXPECT_FALSE(ops.journal.RolledBack);
    EXPECT_EQ(ops.journal.OldFile, o.KeptDataBase);
    EXPECT_FALSE(ops.calls.contains("remove journal VELMORA.GDB.restauration.journal"));
}

// Elsewhere: the live database, its service and its name are left alone; the target must be new.
// A database of another account than the login is refused before it or its service is touched, as the night
// refuses it; the restored database's owner is compared as the server names accounts, as the night compares
// it.
TEST_F(RestoreSteps, OwnerAsTheNightSeesIt) {
    struct Case {
        const char* owner;
        const char* restoredOwner;
        const char* user;
        bool refused; // before anything is touched
        bool ok;
    } cases[] = {
        {"APPUSER", "APPUSER", "appuser", false, true}, {"appuser", "appuser", "\"appuser\"", false, true},
        {"QOWNER", "SYSDBA", "sysdba", true, false},    {"appuser", "APPUSER", "appuser", true, false},
        {"APPUSER", "OTHER", "appuser", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.owner) + " / " + c.user);
        ops = RecordingOperations();
        SetUp();
        ops.owner = c.owner;
        ops.restoredOwner = c.restoredOwner;
        user = c.user;
        const TRestoreOutcome o = Run();
        EXPECT_EQ(o.Ok, c.ok) << ops.log.join('\n').toStdString();
        EXPECT_EQ(o.OwnerRefused, c.refused);
        EXPECT_EQ(ops.files, c.ok ? ops.files : (QSet<QString>{db, archive}));
        if (c.refused) {
            for (const char* untouched : {"stop tavo-a", "shutdown VELMORA.GDB"})
                EXPECT_FALSE(ops.calls.contains(untouched)) << ops.calls.join('\n').toStdString();
            EXPECT_TRUE(o.Error.contains("IB_USER=") && o.Error.contains(c.owner)) << o.Error.toStdString();
        }
    }
}

TEST_F(RestoreSteps, ToAnotherFile) {
    const QString target = dir.filePath("drill.fdb");
    const TRestoreOutcome o = Run(target);
    ASSERT_TRUE(o.Ok) << ops.log.join('\n').toStdString();
    EXPECT_EQ(o.DataBase, target);
    EXPECT_TRUE(o.KeptDataBase.isEmpty());
    for (const QString& call : ops.calls)
        EXPECT_FALSE(
            (call.contains("VELMORA.GDB") && call != "remove journal VELMORA.GDB.restauration.journal") ||
            call.startsWith("stop"))
            << call.toStdString();
    EXPECT_TRUE(ops.calls.contains("online drill.fdb"));

    ops.calls.clear();
    EXPECT_FALSE(Run(target).Ok) << "an existing file is never replaced";
    EXPECT_FALSE(ops.calls.contains("restore 8192 pages drill.fdb SAV.GBK"));
}

// A database owned by another account than the cycle's: refused before anything is touched, the owner and
// the keys to set named; so is a database the server cannot open.
TEST_F(CycleSteps, RefusedBeforeAnythingIsTouched) {
    struct Case {
        const char* name;
        std::function<void(RecordingOperations&)> set;
        int code;
    } cases[] = {
        {"owned by another account", [](RecordingOperations& o) { o.owner = "APPUSER"; }, 20},
        {"not a database", [](RecordingOperations& o) { o.headerOk = false; }, 3},
        {"owner unreadable", [](RecordingOperations& o) { o.owner.clear(); }, 3},
    };
    for (const Case& c : cases) {
        ops = RecordingOperations();
        c.set(ops);
        const TCycleOutcome o = Run();
        EXPECT_EQ(o.Code, c.code) << c.name;
        // Only the work folder taken.
        EXPECT_EQ(ops.calls, QStringList{"work folder backup"})
            << c.name << ": " << ops.calls.join(", ").toStdString();
        EXPECT_EQ(o.Service, TServiceNow::Running) << c.name;
    }
    ops = RecordingOperations();
    ops.owner = "APPUSER";
    const TCycleOutcome o = Run();
    EXPECT_EQ(o.Text,
              QString::fromUtf8("La base appartient à APPUSER, pas à sysdba : renseigner IB_USER=APPUSER et "
                                "IB_PASSWORD dans la section [A]."));
    EXPECT_EQ(CycleResultText(20),
              QString::fromUtf8("La base appartient à un autre utilisateur : renseigner "
                                "IB_USER et IB_PASSWORD de son propriétaire dans la section "
                                "du dossier."));
    EXPECT_TRUE(ops.log.filter("appartient à APPUSER").size() == 1) << ops.log.join('\n').toStdString();
}

// The night's restored file takes the database's place only as the file restored: a link in its place, or
// one renamed in just before the commit, leaves the original there; a work folder that is a link or another
// account's ends the night before anything is touched, and says why.
TEST_F(CycleSteps, NothingPlantedTakesTheDatabasesPlace) {
    const struct {
        const char* name;
        std::function<void(RecordingOperations&)> plant;
        int code;
    } cases[] = {
        {"a link as the restored file", [](RecordingOperations& o) { o.notPlain = "VELMORA.NEW"; }, 7},
        {"a link renamed in before the commit",
         [](RecordingOperations& o) { o.replacedBeforeRename = "VELMORA.NEW"; }, 4},
        {"a work folder of another account",
         [](RecordingOperations& o) { o.workFolderRefused = "appartenait à firebird et n'est pas vide"; },
         16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ops = RecordingOperations();
        c.plant(ops);
        const TCycleOutcome o = Run();
        EXPECT_EQ(o.Code, c.code) << ops.log.join('\n').toStdString();
        const QString db = "/srv/A/VELMORA.GDB";
        EXPECT_EQ(ops.PlainFileId(db), db) << ops.calls.join('\n').toStdString();
        EXPECT_FALSE(ops.files.contains("/srv/A/VELMORA.NEW"));
        EXPECT_FALSE(ops.files.contains("/srv/A/VELMORA.OLD"));
        if (c.code == 16) {
            EXPECT_TRUE(ops.serviceRunning);
            EXPECT_EQ(ops.calls, QStringList{"work folder backup"});
            EXPECT_TRUE(o.Notice.contains(QString::fromUtf8("appartenait à firebird")))
                << o.Notice.toStdString();
        }
    }
}

// A restore that gives the database another owner is a failed restore: the original goes back.
TEST_F(CycleSteps, RestoreUnderAnotherOwnerRollsBack) {
    ops.restoredOwner = "OTHER";
    const TCycleOutcome o = Run();
    EXPECT_EQ(o.Code, 7);
    EXPECT_FALSE(ops.calls.contains("configure VELMORA.NEW"));
    EXPECT_TRUE(ops.calls.contains("rename VELMORA.OLD VELMORA.GDB"));
    EXPECT_TRUE(
        ops.log.contains(QString::fromUtf8("La base restaurée appartient à OTHER au lieu de SYSDBA.")));
}

// Owner names are compared as the server keeps them: a quoted setting is that exact account, an unquoted
// one is upper-cased, so "appuser" and APPUSER are two accounts, before the restore and after it.
TEST_F(CycleSteps, OwnerComparedAsTheServerNamesAccounts) {
    struct Case {
        const char* owner;
        const char* restoredOwner;
        const char* user;
        int code;
    } cases[] = {
        {"APPUSER", "APPUSER", "appuser", 0},     {"appuser", "appuser", "\"appuser\"", 0},
        {"appuser", "APPUSER", "APPUSER", 20},    {"appuser", "appuser", "appuser", 20},
        {"appuser", "APPUSER", "\"appuser\"", 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.owner) + " / " + c.user);
        ops = RecordingOperations();
        ops.owner = c.owner;
        ops.restoredOwner = c.restoredOwner;
        user = c.user;
        EXPECT_EQ(Run().Code, c.code) << ops.log.join('\n').toStdString();
    }
    // The advice names the account as it must be written to log in as it.
    ops = RecordingOperations();
    ops.owner = "appuser";
    user = "APPUSER";
    EXPECT_TRUE(Run().Text.contains("IB_USER=\"appuser\" "));
}

// Read-only stays read-only, set by the configuration before the commit; what changed is said once.
TEST_F(CycleSteps, ReadOnlyConfiguredBackBeforeTheCommit) {
    ops.readOnly = true;
    const TCycleOutcome o = Run();
    EXPECT_EQ(o.Code, 0) << ops.log.join('\n').toStdString();
    EXPECT_LT(ops.calls.indexOf("configure VELMORA.NEW read-only"),
              ops.calls.indexOf("rename VELMORA.NEW VELMORA.GDB"));
    EXPECT_EQ(
        ops.log.filter(QString::fromUtf8("En-tête de la base")),
        QStringList{QString::fromUtf8("En-tête de la base modifié : page buffers 0 -> 4096, intervalle de "
                                      "sweep 20000 -> 0")});
}

// A backup that fails is 6 with the server's reason; what fails because of it is said as such and
// changes nothing.
TEST_F(CycleSteps, FailedBackupKeepsItsCode) {
    ops.backupOk = false;
    const TCycleOutcome o = Run();
    EXPECT_EQ(o.Code, 6) << ops.log.join('\n').toStdString();
    EXPECT_TRUE(ops.log.contains("!! Exception : EIBNativeException - cannot open backup file"));
    const QStringList knockOn = ops.log.filter(QString::fromUtf8("Erreur consécutive"));
    ASSERT_EQ(knockOn.size(), 1) << ops.log.join('\n').toStdString();
    EXPECT_TRUE(knockOn[0].contains("fichier source absent"));
    EXPECT_TRUE(ops.calls.contains("rename VELMORA.OLD VELMORA.GDB"));
    EXPECT_TRUE(ops.calls.contains("online VELMORA.GDB"));
}

// The restored file cannot be flushed: it never takes the original's name, which goes back in place.
TEST_F(CycleSteps, UnflushedRestoreIsNeverSwappedIn) {
    ops.unflushable = "VELMORA.NEW";
    const TCycleOutcome o = Run();
    EXPECT_EQ(o.Code, Code(TCycleResult::ExceptionCaught)) << ops.log.join('\n').toStdString();
    EXPECT_FALSE(ops.calls.contains("rename VELMORA.NEW VELMORA.GDB"));
    EXPECT_FALSE(ops.calls.contains("journal restore-done"));
    EXPECT_TRUE(ops.calls.contains("rename VELMORA.OLD VELMORA.GDB"));
    EXPECT_TRUE(ops.files.contains("/srv/A/VELMORA.GDB"));
    EXPECT_EQ(ops.calls.last(2).first(), "online VELMORA.GDB");
}

// Without administrator rights the restored file keeps the server's owner: said, and the night goes on.
TEST_F(CycleSteps, OwnerNotGivenIsWarnedOnly) {
    ops.ownerGiven = false;
    EXPECT_EQ(Run().Code, 0);
    EXPECT_TRUE(ops.log.contains(
        QString::fromUtf8("WARNING : le propriétaire de la base d'origine n'a pas pu être repris (droits "
                          "d'administrateur nécessaires) : /srv/A/VELMORA.NEW")));
}

// IBFILE a symbolic link: the cycle works on the file it leads to, and the link is never renamed.
TEST_F(CycleSteps, LinkIsFollowedToTheDatabase) {
    link = "/srv/A/VELMORA.GDB";
    database = "/data/A/REAL.GDB";
    EXPECT_EQ(Run().Code, 0) << ops.log.join('\n').toStdString();
    EXPECT_TRUE(ops.log.contains("IBFILE est un lien symbolique, la base traitée est : /data/A/REAL.GDB"));
    EXPECT_TRUE(ops.calls.contains("rename REAL.GDB REAL.OLD"));
    EXPECT_TRUE(ops.calls.contains("rename REAL.NEW REAL.GDB"));
    EXPECT_EQ(ops.calls.filter("VELMORA.GDB"), QStringList());
    EXPECT_EQ(ops.calls.filter("online").last(), "online REAL.GDB");
}

// A link another account made could lead root to any file: the night touches nothing and says why.
TEST_F(CycleSteps, UntrustedLinkTouchesNothing) {
    database.clear();
    refused = QString::fromUtf8("[A] IBFILE=/srv/A/VELMORA.GDB : le lien symbolique /srv/A/VELMORA.GDB "
                                "appartient à firebird");
    const TCycleOutcome o = Run();
    EXPECT_EQ(o.Code, 15);
    EXPECT_EQ(ops.calls, QStringList());
    EXPECT_EQ(o.Notice, refused);
    EXPECT_TRUE(ops.log.contains("!! " + refused)) << ops.log.join('\n').toStdString();
}

// The server killed during the backup and restarted by its guardian: the database is brought online once it
// answers again, or, after about two minutes, the log says in one line that it stayed in shutdown.
TEST_F(CycleSteps, OnlineWaitsForTheServer) {
    const QString stayed =
        QString::fromUtf8("!! La base est restée en shutdown (hors ligne) : /srv/A/VELMORA.GDB");
    struct TCase {
        const char* name;
        int downMs;
        bool refused; // by a server that answers
        bool online;
        qint64 minWaitMs, maxWaitMs;
    };
    for (const TCase& c : {TCase{"restarts", 12000, false, true, 12000, 20000},
                           TCase{"stays down", 600000, false, false, 120000, 130000},
                           TCase{"refuses", 0, true, false, 0, 0}}) {
        SCOPED_TRACE(c.name);
        RecordingOperations ops;
        ops.serverDownMs = c.downMs;
        ops.onlineRefused = c.refused;
        TCycleSettings s;
        s.Dossier = "A";
        s.DataBase = "/srv/A/VELMORA.GDB";
        ops.files << s.DataBase;
        const TCycleOutcome o = TBackupCycle(s, ops, ops).Run();
        EXPECT_EQ(o.Code, Code(TCycleResult::BackupFailed));
        EXPECT_TRUE(ops.files.contains("/srv/A/VELMORA.GDB"));
        EXPECT_EQ(ops.calls.last(2).first(), c.online ? "online VELMORA.GDB" : "online refused VELMORA.GDB");
        EXPECT_LT(ops.calls.indexOf("rename VELMORA.OLD VELMORA.GDB"),
                  ops.calls.indexOf("online refused VELMORA.GDB"));
        EXPECT_EQ(ops.log.count(stayed), c.online ? 0 : 1);
        EXPECT_GE(ops.elapsedMs, c.minWaitMs);
        EXPECT_LE(ops.elapsedMs, c.maxWaitMs);
    }
}

// An earlier night left the database in shutdown (the server did not answer in time): it is brought online
// before its owner is read and before the service is touched.
TEST_F(CycleSteps, LeftInShutdownIsBroughtOnlineFirst) {
    ops.shutDown = true;
    EXPECT_EQ(Run().Code, 0) << ops.log.join('\n').toStdString();
    EXPECT_EQ(ops.calls.indexOf("online VELMORA.GDB"), 1) << ops.calls.join('\n').toStdString();
    EXPECT_LT(ops.calls.indexOf("online VELMORA.GDB"), ops.calls.indexOf("stop tavo-a"));
}
