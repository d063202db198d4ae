#include "BackupCycle.h"
#include "CycleJournal.h"
#include "ResultTexts.h"

#include <QFileInfo>
#include <QSet>

#include <functional>

#include <gtest/gtest.h>

namespace {

// A world of names only: files that exist, a service that runs, a server that answers. Every change the
// cycle asks for is written down, in order, with bare file names.
class RecordingOperations : public ICycleOperations, public ICycleObserver {
public:
    QStringList calls;
    QStringList log;
    QSet<QString> files;
    bool serviceRunning = true;
    bool restoreOk = true;
    bool backupOk = true;
    bool headerOk = true;
    bool readOnly = false;
    QString owner = "SYSDBA";
    QString restoredOwner = "SYSDBA";
    QString refusedRename; // the bare name of a file that cannot be renamed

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
        return TDataBaseHeader{8192, configured ? 4096 : 0, configured ? 0 : 20000, false, readOnly};
    }
    QString DataBaseOwner(const QString& db) override {
        return Name(db) == "VELMORA.NEW" ? restoredOwner : owner;
    }
    bool SetDataBaseOnline(const QString& db, bool online) override {
        Call(online ? "online" : "shutdown", {db});
        return true;
    }
    bool ValidateDataBase(const QString& db) override {
        Call("validate", {db});
        return true;
    }
    bool BackupDataBase(const QString& db, const QString& file, const TIBBackupOptions&,
                        const TLineSink& onLine) override {
        Call("backup", {db, file});
        if (!backupOk) {
            log << "!! Exception : EIBNativeException - cannot open backup file";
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
    void Sleep(int) override {}
    bool Exists(const QString& path) override { return files.contains(path); }
    bool IsFile(const QString& path) override { return files.contains(path); }
    qint64 FileSize(const QString& path) override { return files.contains(path) ? 1000 : 0; }
    qint64 FreeSpace(const QString&) override { return 1 << 30; }
    bool IsNetworkFolder(const QString&) override { return false; }
    void MakeFolder(const QString&) override {}
    void MakeBackupDirectory(const QString&) override {}
    bool Rename(const QString& from, const QString& to) override {
        Call("rename", {from, to});
        if (Name(from) == refusedRename || !files.remove(from))
            return false;
        files << to;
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
        calls << "journal " + StageName(j.Stage);
        files << path;
    }
    std::optional<TCycleJournal> LoadJournal(const QString&) override { return std::nullopt; }
    bool RemoveJournal(const QString& path) override {
        Call("remove journal", {path});
        files.remove(path);
        return true;
    }
    class Task : public IArchiveTask {
    public:
        Task(RecordingOperations& ops, QString archive) : FOps(ops), FArchive(std::move(archive)) {}
        TArchiveResult Wait() override {
            FOps.Call("archive written", {FArchive});
            FOps.files << FArchive;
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
    TArchiveResult TestArchive(const QString& archive) override {
        Call("test", {archive});
        return {TArchiveResult::TStatus::Done, {}};
    }
    void PruneArchives(const QString&, int backupMax) override {
        calls << QStringLiteral("prune %1").arg(backupMax);
    }
    QDateTime Now() override { return QDateTime(QDate(2026, 12, 17), QTime(21, 5, 3, 7)); }
};

class CycleSteps : public ::testing::Test {
protected:
    TCycleOutcome Run() {
        TCycleSettings s;
        s.Dossier = "A";
        s.DataBase = "/srv/A/VELMORA.GDB";
        s.TavoService = "tavo-a";
        s.BACKUP_DIR = "/srv/archives/<DOSSIER>";
        s.PropertiesFile = "/sym/engines/a.properties";
        if (!user.isEmpty())
            s.Connection.User = user;
        ops.files << s.DataBase << s.PropertiesFile;
        return TBackupCycle(s, ops, ops).Run();
    }
    RecordingOperations ops;
    QString user; // the settings' IB_USER when set
};

const QString Archive = "SAV_20261217_210503007.7z";

} // namespace

TEST_F(CycleSteps, SuccessOrder) {
    const TCycleOutcome o = Run();
    EXPECT_EQ(o.Code, 0) << ops.log.join('\n').toStdString();
    EXPECT_EQ(ops.log.last(), "Restart du Service");
    EXPECT_EQ(o.Text, CycleResultText(0));
    EXPECT_EQ(o.Archive, "/srv/archives/A/" + Archive);
    EXPECT_EQ(o.ArchiveBytes, 1000);
    EXPECT_EQ(o.Service, TServiceNow::Running);
    EXPECT_EQ(o.Start, ops.Now());
    EXPECT_EQ(ops.calls, (QStringList{
                             "journal started",
                             "journal started",
                             "stop tavo-a",
                             "journal service-stopped",
                             "shutdown VELMORA.GDB",
                             "journal shutdown",
                             "rename VELMORA.GDB VELMORA.OLD",
                             "journal moved-to-old",
                             "validate VELMORA.OLD",
                             "backup VELMORA.OLD VELMORA.TMP",
                             "journal backup-done",
                             "journal compressing",
                             "link VELMORA.TMP SAV.GBK",
                             "copy a.properties a.properties",
                             "link VELMORA.OLD VELMORA.OLD",
                             "archive from SAV.GBK a.properties VELMORA.OLD",
                             "restore 8192 pages VELMORA.NEW VELMORA.TMP",
                             "configure VELMORA.NEW",
                             "journal restore-done",
                             "delete VELMORA.TMP",
                             "rename VELMORA.NEW VELMORA.GDB",
                             "journal committed",
                             "delete VELMORA.OLD",
                             "journal old-handled",
                             "archive written " + Archive,
                             "test " + Archive,
                             "journal archive-written",
                             "delete SAV.GBK",
                             "delete a.properties",
                             "delete VELMORA.OLD",
                             "move " + Archive + " " + Archive,
                             "journal archive-moved",
                             "prune 3",
                             "journal pruned",
                             "online VELMORA.GDB",
                             "start tavo-a",
                             "remove journal VELMORA.GDB.journal",
                         }));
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
                         "remove a.properties",
                         "remove VELMORA.OLD",
                         "remove VELMORA.NEW",
                         "rename VELMORA.OLD VELMORA.GDB",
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
        EXPECT_TRUE(ops.calls.isEmpty()) << c.name << ": " << ops.calls.join(", ").toStdString();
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
