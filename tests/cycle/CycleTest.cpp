#include "ArchiveRestore.h"
#include "CycleJournal.h"
#include "DataBasePath.h"
#include "FakeSystemctl.h"
#include "FirebirdTestServer.h"
#include "ForwardingOperations.h"
#include "LinesObserver.h"
#include "LiveCycleOperations.h"
#include "MockClock.h"
#include "PrivateFirebirdServer.h"
#include "ResultTexts.h"
#include "Settings.h"
#include "SevenZip.h"
#include "TBaseBackRestBravikThread.h"
#include "TBaseIBThread.h"
#include "TempDir.h"
#include "WaitUntil.h"

#include <QDirIterator>
#include <QRegularExpression>
#include <QStandardPaths>

#include <arpa/inet.h>
#include <atomic>
#include <csignal>
#include <grp.h>
#include <netinet/in.h>
#include <optional>
#include <pwd.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

using quillon::platform::HandleStream;

namespace {

// Stands for the built-in password, which this server refuses.
const char* const BuiltInPassword = "mot-de-passe-intégré";

class CycleThread;

// The operations of a cycle with some replaced, for the failures the server cannot be made to produce.
class HookedOperations : public TForwardingOperations {
public:
    HookedOperations(ICycleOperations& inner, CycleThread& hooks)
        : TForwardingOperations(inner), FHooks(hooks) {}

    bool ValidateDataBase(const QString& db) override;
    bool BackupDataBase(const QString& db, const QString& file, const TIBBackupOptions& o,
                        const TLineSink& onLine) override;
    bool RestoreDataBase(const QString& db, const QString& file, const TIBRestoreOptions& o, int pb, int ps,
                         const TLineSink& onLine) override;
    bool ConfigureDataBase(const QString& db, int pb, bool readOnly) override;
    bool SetDataBaseOnline(const QString& db, bool on) override;
    bool Rename(const QString& from, const QString& to) override;
    void StopService(const QString& service) override;
    std::unique_ptr<IArchiveTask> StartArchive(const QStringList& files, const QString& archive,
                                               quint32 level) override;
    qint64 FreeSpace(const QString& folder) override;
    bool IsNetworkFolder(const QString& folder) override;

private:
    CycleThread& FHooks;
};

// The cycle's thread, its operations passed through the hooks a test sets.
class CycleThread : public TBaseBackRestBravikThread {
public:
    CycleThread(TNotifyEvent onEnd, TStdStream* pump, TCycleSettings settings)
        : TBaseBackRestBravikThread(std::move(onEnd), pump, QString(), std::move(settings), nullptr, nullptr,
                                    true) {
        SetOperationsDecorator([this](ICycleOperations& inner, ::ICycleObserver&) {
            FInner = &inner;
            return std::make_unique<HookedOperations>(inner, *this);
        });
    }

    std::function<bool(CycleThread&, const QString&)> validate;
    std::function<bool(CycleThread&, const QString&, const QString&)> backup, restore;
    std::function<bool(CycleThread&, const QString&)> configure;
    std::function<bool(CycleThread&, const QString&, bool)> online;
    std::function<bool(const QString&, const QString&)> rename;
    std::function<void()> stopService; // before the service is stopped
    std::function<void(CycleThread&, const QString&)> testArchive;
    std::function<qint64(const QString&)> freeSpace;
    std::optional<bool> network;

    void SetFreeSpace(std::function<qint64(const QString&)> f) { freeSpace = std::move(f); }
    void SetNetwork(bool n) { network = n; }
    bool RealBackup(const QString& db, const QString& file) {
        return FInner->BackupDataBase(db, file, {boNoGarbageCollect}, FOnLine);
    }
    bool RealShutdown(const QString& db) { return FInner->SetDataBaseOnline(db, false); }
    bool RealRestore(const QString& db, const QString& file, int pageSize) {
        return FInner->RestoreDataBase(db, file, {roOneAtATime, roReplace}, 4096, pageSize, FOnLine);
    }
    // What the archive's test answers now, as a damaged archive reads.
    void RealTestArchive(const QString& archive) { FTested = TArchiveWriter().Test(archive); }
    // As if the restore had also printed `line`.
    void AddRestoreLine(const QString& line) { FOnLine(line); }

    ICycleOperations* FInner = nullptr;
    ICycleOperations::TLineSink FOnLine;
    TArchiveResult FTested;
};

bool HookedOperations::ValidateDataBase(const QString& db) {
    return FHooks.validate ? FHooks.validate(FHooks, db) : FInner.ValidateDataBase(db);
}
bool HookedOperations::BackupDataBase(const QString& db, const QString& file, const TIBBackupOptions& o,
                                      const TLineSink& onLine) {
    FHooks.FOnLine = onLine;
    return FHooks.backup ? FHooks.backup(FHooks, db, file) : FInner.BackupDataBase(db, file, o, onLine);
}
bool HookedOperations::RestoreDataBase(const QString& db, const QString& file, const TIBRestoreOptions& o,
                                       int pb, int ps, const TLineSink& onLine) {
    FHooks.FOnLine = onLine;
    return FHooks.restore ? FHooks.restore(FHooks, db, file)
                          : FInner.RestoreDataBase(db, file, o, pb, ps, onLine);
}
bool HookedOperations::ConfigureDataBase(const QString& db, int pb, bool readOnly) {
    return FHooks.configure ? FHooks.configure(FHooks, db) : FInner.ConfigureDataBase(db, pb, readOnly);
}
bool HookedOperations::SetDataBaseOnline(const QString& db, bool on) {
    return FHooks.online ? FHooks.online(FHooks, db, on) : FInner.SetDataBaseOnline(db, on);
}
bool HookedOperations::Rename(const QString& from, const QString& to) {
    return FHooks.rename ? FHooks.rename(from, to) : FInner.Rename(from, to);
}
void HookedOperations::StopService(const QString& service) {
    if (FHooks.stopService)
        FHooks.stopService();
    FInner.StopService(service);
}
// The archive task with its test replaced: the real one runs and ends first, then the hook answers.
class HookedTask : public IArchiveTask {
public:
    HookedTask(std::unique_ptr<IArchiveTask> inner, CycleThread& hooks, QString archive)
        : FInner(std::move(inner)), FHooks(hooks), FArchive(std::move(archive)) {}
    void Hurry() override { FInner->Hurry(); }
    void HurryWriting() override { FInner->HurryWriting(); }
    TArchiveResult Wait() override { return FInner->Wait(); }
    TArchiveResult Tested() override {
        FInner->Tested();
        FHooks.testArchive(FHooks, FArchive);
        return FHooks.FTested;
    }
    void Stop() override { FInner->Stop(); }

private:
    std::unique_ptr<IArchiveTask> FInner;
    CycleThread& FHooks;
    QString FArchive;
};

std::unique_ptr<IArchiveTask> HookedOperations::StartArchive(const QStringList& files, const QString& archive,
                                                             quint32 level) {
    std::unique_ptr<IArchiveTask> inner = FInner.StartArchive(files, archive, level);
    if (!FHooks.testArchive)
        return inner;
    return std::make_unique<HookedTask>(std::move(inner), FHooks, archive);
}
qint64 HookedOperations::FreeSpace(const QString& folder) {
    return FHooks.freeSpace ? FHooks.freeSpace(folder) : FInner.FreeSpace(folder);
}
bool HookedOperations::IsNetworkFolder(const QString& folder) {
    return FHooks.network ? *FHooks.network : FInner.IsNetworkFolder(folder);
}

struct TCycleRun {
    qint32 code = -100;
    QString message;
    QStringList log;
    QStringList progress;
    TCycleOutcome outcome;
};

// One dossier: DOSS1/VELMORA.GDB with rows, its running TAVO service, a SymmetricDS properties file,
// archives kept in archives/<DOSSIER>.
class Cycle : public ::testing::Test {
public:
    void TearDown() override { Clock::setInstance(nullptr); }
    void SetUp() override {
        REQUIRE_FIREBIRD();
        fbtest::UseSettings(dir.path());
        QDir(dir.path()).mkpath("DOSS1");
        QFile::setPermissions(dir.file("DOSS1"), QFileDevice::Permissions(0x7777));
        database = dir.file("DOSS1/VELMORA.GDB");
        fbtest::CreateDatabase(database, 300);
        before = fbtest::ReadRows(database);
        QDir(dir.path()).mkpath("sym/engines");
        properties = dir.file("sym/engines/doss1.properties");
        QFile f(properties);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("engine.name=doss1\n");
        f.close();
        systemctl.AddUnit("tavo-doss1", "active");
        archives = dir.file("archives/DOSS1/");
    }

    std::unique_ptr<CycleThread> Make() {
        TCycleSettings s;
        s.Dossier = "DOSS1";
        // As the settings give a link: the file it leads to, and the link itself.
        s.DataBase = ibfile.isEmpty() ? database : ResolveDataBasePath(ibfile);
        s.DataBaseLink = ibfile;
        s.TavoService = service;
        s.Connection = connection;
        s.DoValidate = doValidate;
        s.BACKUP_MAX = backupMax;
        s.BACKUP_DIR = dir.file("archives/<DOSSIER>");
        s.JournalIndex = JournalIndex();
        s.BACKUP_WITH_OLD_IB = withOldIB;
        s.BACKUP_Compression_7Z = 1;
        s.PropertiesFile = propertiesFile();
        s.ARCHIVE_APRES_REDEMARRAGE = archiveAfterRestart;
        s.VALIDATION_AVANT_ARRET = validateBeforeStop;
        return std::make_unique<CycleThread>(
            [this](TBaseThread* t) {
                result.code = t->ReturnValue();
                result.message = t->GetErrorLibelle(t->ReturnValue());
                result.log = t->Logs();
                result.outcome = static_cast<TBaseBackRestBravikThread*>(t)->Outcome();
                finished = true;
            },
            &pump, s);
    }
    QString propertiesFile() const { return useProperties ? properties : QString(); }
    QString JournalIndex() const { return dir.file("quillon.journaux"); }
    // The attempt's journal stays, for the next one to finish its archive.
    bool JournalKept() const { return QFileInfo::exists(::JournalPath(JournalIndex(), database)); }

    TCycleRun Run(std::unique_ptr<CycleThread> t) {
        finished = false;
        t.release()->start(); // frees itself after its handler
        EXPECT_TRUE(WaitUntil([&] { return finished; }, 300000));
        for (QString l; !(l = pump.StdErr().readLine()).isEmpty();)
            result.progress << l.trimmed();
        for (const QString& line : result.log) {
            EXPECT_FALSE(line.contains(fbtest::Password())) << "the password reached the log";
            EXPECT_FALSE(line.contains(BuiltInPassword)) << "the password reached the log";
        }
        return result;
    }
    TCycleRun Run() { return Run(Make()); }

    // What the cycle asked of the service, queries left out.
    QStringList ServiceVerbs() const {
        QStringList verbs;
        for (const QStringList& call : systemctl.Calls())
            if (call.first() != "show")
                verbs << call.first();
        return verbs;
    }
    QStringList WorkFolder() const {
        return QDir(dir.file("DOSS1/backup")).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }
    QStringList Archives() const { return QDir(archives).entryList({"*.7z"}, QDir::Files, QDir::Name); }
    // Three older archives with some content, oldest first.
    void MakeOlderArchives() {
        QDir().mkpath(archives);
        for (const char* old :
             {"SAV_20200101_000000000.7z", "SAV_20200102_000000000.7z", "SAV_20200103_000000000.7z"}) {
            QFile f(archives + old);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(old);
            f.close();
            QThread::msleep(15);
        }
    }
    void ExpectOlderArchivesIntact() {
        EXPECT_EQ(Archives(), (QStringList{"SAV_20200101_000000000.7z", "SAV_20200102_000000000.7z",
                                           "SAV_20200103_000000000.7z"}));
        for (const QString& name : Archives()) {
            QFile f(archives + name);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            EXPECT_EQ(f.readAll(), name.toUtf8());
        }
    }
    QStringList ArchiveContent(const QString& archive) {
        const QString out = dir.file("extracted/" + QFileInfo(archive).baseName());
        I7zInArchive a(CLSID_CFormat7z);
        a.OpenFile(archive);
        a.ExtractTo(out);
        return QDir(out).entryList(QDir::Files, QDir::Name);
    }
    // The database back in place with its rows, and no work file beside it.
    void ExpectDatabaseBack() {
        EXPECT_TRUE(QFileInfo::exists(database));
        EXPECT_EQ(fbtest::ReadRows(database), before);
        for (const char* ext : {"TMP", "OLD", "NEW"})
            EXPECT_FALSE(QFileInfo::exists(dir.file(QString("DOSS1/VELMORA.") + ext))) << ext;
    }

    fbtest::DatabaseDir dir;
    FakeSystemctl systemctl;
    TStdStream pump{HandleStream::FromNative(-1), HandleStream::FromNative(-1), HandleStream::FromNative(-1)};
    QString database, properties, archives;
    QString ibfile; // the dossier's IBFILE when it is a link to `database`
    QString service = "tavo-doss1";
    TIBConnection connection = fbtest::Connection();
    bool doValidate = true, useProperties = true, archiveAfterRestart = false, validateBeforeStop = false;
    qint32 backupMax = 3, withOldIB = 1;
    fbtest::TRows before;
    TCycleRun result;
    bool finished = false;
};

// The step texts of the log, as the window shows them (banners, step labels, own lines).
QStringList StepTexts(const QStringList& log) {
    static const QStringList known{TBaseThread::StepSeparator,
                                   "",
                                   QString::fromUtf8("Vérification de l'espace disque"),
                                   "Shutdown de la base",
                                   "Validation de la base",
                                   "Backup de la base",
                                   "Restauration de la base",
                                   "GFix de la base",
                                   "Compression 7z",
                                   "Restart de la base",
                                   "Restart du Service",
                                   QString::fromUtf8("  -> sur le réseau, on ne vérifie pas...")};
    QStringList texts;
    for (const QString& line : log) {
        const QString text = line.mid(22);
        if (known.contains(text))
            texts << (text == TBaseThread::StepSeparator ? "sep" : text);
    }
    return texts;
}

} // namespace

TEST_F(Cycle, SuccessfulCycle) {
    MakeOlderArchives(); // the oldest of which goes
    const TCycleRun r = Run();
    ASSERT_EQ(r.code, Code(TCycleResult::Ok)) << r.log.join('\n').toStdString();
    EXPECT_EQ(r.message, QString::fromUtf8("Traitement effectué correctement."));
    ExpectDatabaseBack();
    fbtest::ExpectConfigured(database);

    const QStringList kept = Archives();
    ASSERT_EQ(kept.size(), 3);
    EXPECT_FALSE(kept.contains("SAV_20200101_000000000.7z"));
    EXPECT_EQ(ArchiveContent(archives + kept.last()),
              (QStringList{"SAV.GBK", "SAV_CONTROLE.txt", "VELMORA.OLD", "doss1.properties"}));
    EXPECT_TRUE(WorkFolder().isEmpty());

    EXPECT_EQ(systemctl.State("tavo-doss1"), "active");
    EXPECT_EQ(ServiceVerbs(), (QStringList{"stop", "start"}));

    EXPECT_EQ(StepTexts(r.log), (QStringList{"sep",
                                             QString::fromUtf8("Vérification de l'espace disque"),
                                             "",
                                             "sep",
                                             "Shutdown de la base",
                                             "",
                                             "sep",
                                             "Validation de la base",
                                             "",
                                             "sep",
                                             "Backup de la base",
                                             "",
                                             "sep",
                                             "Restauration de la base",
                                             "",
                                             "sep",
                                             "GFix de la base",
                                             "",
                                             "Compression 7z",
                                             "sep",
                                             "Restart de la base",
                                             "",
                                             "Restart du Service"}));
    QStringList progress;
    for (int p = 10; p <= 100; p += 10)
        progress << QStringLiteral("PROGRESS %1").arg(p);
    EXPECT_EQ(r.progress, progress);
}

// Without a service, validation or old-database copy, on a network file system, and without a SymmetricDS
// properties file: the cycle still succeeds.
TEST_F(Cycle, SuccessWithoutServiceValidationOrProperties) {
    service.clear();
    doValidate = false;
    withOldIB = 2;
    useProperties = false;
    // The archive is named after the start of the cycle.
    Clock::setInstance(std::make_unique<MockClock>(QDateTime(QDate(2031, 2, 3), QTime(4, 5, 6, 7))));
    auto t = Make();
    t->SetNetwork(true);
    const TCycleRun r = Run(std::move(t));
    ASSERT_EQ(r.code, Code(TCycleResult::Ok)) << r.log.join('\n').toStdString();
    ExpectDatabaseBack();
    EXPECT_EQ(Archives(), QStringList{"SAV_20310203_040506007.7z"});
    EXPECT_EQ(ArchiveContent(archives + Archives().value(0)), (QStringList{"SAV.GBK", "SAV_CONTROLE.txt"}));
    EXPECT_TRUE(WorkFolder().isEmpty());
    // The archives hold whole databases: the folders made for them are their owner's alone.
    for (const QString& folder : {archives, dir.file("archives")})
        EXPECT_EQ(QFileInfo(folder).permissions() &
                      (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                       QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther),
                  QFileDevice::Permissions())
            << folder.toStdString();

    const QStringList steps = StepTexts(r.log);
    EXPECT_TRUE(steps.contains(QString::fromUtf8("  -> sur le réseau, on ne vérifie pas...")));
    EXPECT_FALSE(steps.contains("Validation de la base"));
    EXPECT_FALSE(steps.contains("Restart du Service"));
    EXPECT_TRUE(systemctl.Calls().isEmpty());
    EXPECT_EQ(r.progress.last(), "PROGRESS 100");
}

// A journal whose work files were already cleaned away by hand: the recovery completes, restarts the
// service the cycle had stopped, records 18, and touches nothing it does not name.
TEST_F(Cycle, RecoveryOfAJournalWhoseFilesAreGone) {
    systemctl.AddUnit("tavo-doss1", "inactive");
    QDir().mkpath(dir.file("DOSS1/backup"));
    const QString unrelated = dir.file("DOSS1/backup/notes.txt");
    QFile note(unrelated);
    ASSERT_TRUE(note.open(QIODevice::WriteOnly));
    note.close();
    TCycleJournal j;
    j.Stage = TJournalStage::BackupDone;
    j.DataBase = database;
    j.StoppedService = "tavo-doss1";
    j.TmpFile = dir.file("DOSS1/VELMORA.TMP");
    j.OldFile = dir.file("DOSS1/VELMORA.OLD");
    j.NewFile = dir.file("DOSS1/VELMORA.NEW");
    j.GbkFile = dir.file("DOSS1/backup/SAV.GBK");
    j.ArchivePath = dir.file("DOSS1/backup/SAV_20261217_000000000.7z");
    j.BackupDirectory = archives;
    QDir().mkpath(JournalIndex() + ".d");
    j.Save(::JournalPath(JournalIndex(), database));

    auto t = Make();
    t->SetRecoverOnly(true);
    const TCycleRun r = Run(std::move(t));
    EXPECT_EQ(r.code, Code(TCycleResult::Interrupted)) << r.log.join('\n').toStdString();
    EXPECT_FALSE(QFileInfo::exists(::JournalPath(JournalIndex(), database)));
    EXPECT_TRUE(QFileInfo::exists(unrelated));
    ExpectDatabaseBack();
    EXPECT_EQ(systemctl.State("tavo-doss1"), "active");
    EXPECT_EQ(r.log.filter(QString::fromUtf8("Reprise : la base d'origine est en place")).size(), 1);
    EXPECT_EQ(r.log.filter(QString::fromUtf8("Reprise : remise en état terminée.")).size(), 1);
    EXPECT_TRUE(r.log.filter("Reprise : fichier de travail supprimé").isEmpty());
}

TEST_F(Cycle, NotEnoughSpace) {
    auto t = Make();
    const qint64 size = QFileInfo(database).size();
    t->SetFreeSpace([size](const QString&) { return 2 * size; }); // exactly twice is not enough
    const TCycleRun r = Run(std::move(t));
    EXPECT_EQ(r.code, Code(TCycleResult::NotEnoughSpace));
    EXPECT_EQ(r.message, "Pas assez de place (base * 3).");
    const QString folder = QFileInfo(database).absolutePath();
    EXPECT_EQ(r.log.filter(QString(" - Disque : %1").arg(folder)).size(), 1);
    EXPECT_EQ(r.log.filter(QString("  -> espace dispo : %1").arg(2 * size)).size(), 1);
    EXPECT_EQ(r.log.filter(QString("  -> espace voulu : %1").arg(2 * size)).size(), 1);
    ExpectDatabaseBack();
    EXPECT_EQ(systemctl.State("tavo-doss1"), "inactive"); // stopped by the cycle, left stopped

    auto unknown = Make();
    unknown->SetFreeSpace([](const QString&) { return qint64(-1); });
    EXPECT_EQ(Run(std::move(unknown)).code, Code(TCycleResult::NotEnoughSpace));
}

// Every other way out, with what it leaves behind.
struct TWayOut {
    const char* name;
    TCycleResult code;
    std::function<void(Cycle&)> prepare;    // before the thread is made
    std::function<void(CycleThread&)> seam; // an operation the server cannot be made to fail
    std::function<void(Cycle&, const TCycleRun&)> check;
};

void PrintTo(const TWayOut& w, std::ostream* os) {
    *os << w.name;
}

class CycleWaysOut : public Cycle, public ::testing::WithParamInterface<TWayOut> {};

TEST_P(CycleWaysOut, LeavesWhatItShould) {
    const TWayOut& c = GetParam();
    const QByteArray path = qgetenv("PATH");
    if (c.prepare)
        c.prepare(*this);
    auto t = Make();
    t->SetNetwork(false);
    if (c.seam)
        c.seam(*t);
    const TCycleRun r = Run(std::move(t));
    qputenv("PATH", path);
    EXPECT_EQ(r.code, Code(c.code)) << r.log.join('\n').toStdString();
    c.check(*this, r);
}

namespace {

std::vector<TWayOut> WaysOut() {
    const auto back = [](Cycle& c, const TCycleRun&) { c.ExpectDatabaseBack(); };
    const auto backNothingKept = [](Cycle& c, const TCycleRun&) {
        c.ExpectDatabaseBack();
        EXPECT_TRUE(c.WorkFolder().isEmpty());
        EXPECT_TRUE(c.Archives().isEmpty());
        EXPECT_EQ(c.systemctl.State("tavo-doss1"), "inactive"); // stopped by the cycle, left stopped
    };
    const auto touch = [](const QString& path) { QFile(path).open(QIODevice::WriteOnly); };
    // A file of the server's is replaced rather than written: it may belong to the server's user, who
    // keeps it.
    const auto rewrite = [](const QString& path, const std::function<QByteArray(QByteArray)>& change) {
        struct stat owner {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &owner), 0);
        QFile in(path);
        ASSERT_TRUE(in.open(QIODevice::ReadOnly));
        const QByteArray bytes = change(in.readAll());
        in.close();
        ASSERT_TRUE(QFile::remove(path));
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
        out.close();
        ASSERT_EQ(::chown(QFile::encodeName(path).constData(), owner.st_uid, owner.st_gid), 0);
    };
    const auto untouched = [](Cycle& c, const TCycleRun& r) {
        EXPECT_TRUE(r.progress.isEmpty());
        EXPECT_FALSE(QFileInfo::exists(c.dir.file("DOSS1/backup")));
        EXPECT_EQ(c.systemctl.State("tavo-doss1"), "active");
        EXPECT_TRUE(c.ServiceVerbs().isEmpty());
        // Even an attempt that ends before its first step says how it ended.
        EXPECT_EQ(r.log.size(), 1);
        EXPECT_EQ(r.log.value(0).mid(22),
                  QString::fromUtf8("Résultat : 15 Erreur le Fichier .ib n'est pas présent."));
    };
    // After a restore that does not match its backup: the original back, nothing kept, the service
    // left stopped for someone to look at.
    const auto restoreRejected = [backNothingKept](const QString& logLine) {
        return [backNothingKept, logLine](Cycle& c, const TCycleRun& r) {
            backNothingKept(c, r);
            EXPECT_EQ(r.log.filter(logLine).size(), 1) << r.log.join('\n').toStdString();
        };
    };
    return {
        {"DatabaseMissing",
         TCycleResult::DatabaseMissing,
         [](Cycle& c) { QFile::rename(c.database, c.database + ".away"); },
         {},
         untouched},
        {"DatabaseIsAFolder",
         TCycleResult::DatabaseMissing,
         [](Cycle& c) {
             QFile::rename(c.database, c.database + ".away");
             QDir().mkpath(c.database);
         },
         {},
         untouched},
        {"DatabaseNameEmpty",
         TCycleResult::DatabaseMissing,
         [](Cycle& c) { c.database.clear(); },
         {},
         untouched},
        {"WorkFilePresent",
         TCycleResult::WorkFilePresent,
         [touch](Cycle& c) { touch(c.dir.file("DOSS1/VELMORA.TMP")); },
         {},
         [](Cycle& c, const TCycleRun& r) {
             EXPECT_TRUE(r.progress.isEmpty());
             EXPECT_TRUE(QFile::remove(c.dir.file("DOSS1/VELMORA.TMP")));
             c.ExpectDatabaseBack();
             EXPECT_EQ(c.systemctl.State("tavo-doss1"), "active");
         }},
        {"UnknownService",
         TCycleResult::ServiceStopFailed,
         [](Cycle& c) { c.service = "tavo-nowhere"; },
         {},
         back},
        {"ShutdownFails",
         TCycleResult::ShutdownFailed,
         [](Cycle& c) {
             QFile::remove(c.database);
             QFile f(c.database);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             f.write("not a database");
         },
         {},
         [](Cycle& c, const TCycleRun& r) {
             // Found before the service is stopped: nothing to bring back.
             EXPECT_TRUE(r.log.filter(" - Restart de la base").isEmpty());
             EXPECT_EQ(r.log.filter("!! Exception : EIBNativeException").size(), 1)
                 << r.log.join('\n').toStdString();
             EXPECT_TRUE(c.ServiceVerbs().isEmpty());
             EXPECT_EQ(c.systemctl.State("tavo-doss1"), "active");
             QFile f(c.database);
             ASSERT_TRUE(f.open(QIODevice::ReadOnly));
             EXPECT_EQ(f.readAll(), "not a database");
             EXPECT_TRUE(c.WorkFolder().isEmpty());
         }},
        {"RenameRefused",
         TCycleResult::RenameFailed,
         {},
         [](CycleThread& t) { t.rename = [](const QString&, const QString&) { return false; }; },
         backNothingKept},
        {"ValidationFails",
         TCycleResult::ValidationFailed,
         {},
         [](CycleThread& t) { t.validate = [](CycleThread&, const QString&) { return false; }; },
         backNothingKept},
        {"BackupFailsLeavingTmp",
         TCycleResult::BackupFailed,
         {},
         [](CycleThread& t) {
             t.backup = [](CycleThread& self, const QString& db, const QString& file) {
                 self.RealBackup(db, file);
                 return false;
             };
         },
         backNothingKept},
        {"BackupFailsLeavingNoTmp",
         TCycleResult::BackupFailed,
         {},
         [](CycleThread& t) {
             t.backup = [](CycleThread&, const QString&, const QString&) { return false; };
         },
         [backNothingKept](Cycle& c, const TCycleRun& r) {
             backNothingKept(c, r);
             // The missing backup file is a consequence, said as such.
             EXPECT_EQ(r.log
                           .filter(QString::fromUtf8(
                               "Erreur consécutive à l'échec précédent (résultat 6 conservé) : "
                               "!! Exception : EInOutError"))
                           .size(),
                       1)
                 << r.log.join('\n').toStdString();
         }},
        {"RestoreFails",
         TCycleResult::RestoreFailed,
         {},
         [](CycleThread& t) {
             t.restore = [](CycleThread&, const QString&, const QString&) { return false; };
         },
         backNothingKept},
        {"BackupCutShort",
         TCycleResult::RestoreFailed,
         {},
         [rewrite](CycleThread& t) {
             t.backup = [rewrite](CycleThread& self, const QString& db, const QString& file) {
                 const bool ok = self.RealBackup(db, file);
                 rewrite(file, [](QByteArray b) { return b.left(b.size() / 2); });
                 return ok;
             };
         },
         // The server reports success for some cuts, and for others drops the service's connection
         // ("Error reading data from the connection") where the cut lands; either way nothing restored
         // from it is used.
         [backNothingKept](Cycle& c, const TCycleRun& r) {
             backNothingKept(c, r);
             const qsizetype refused =
                 r.log.filter(QString::fromUtf8("Restauration non conforme : le backup annonce ")).size();
             const qsizetype failed =
                 r.log.filter(QStringLiteral("!! Exception : EIBNativeException")).size();
             EXPECT_EQ(refused + failed, 1) << r.log.join('\n').toStdString();
         }},
        {"BackupLongerThanItsCount",
         TCycleResult::RestoreFailed,
         {},
         [rewrite](CycleThread& t) {
             t.backup = [rewrite](CycleThread& self, const QString& db, const QString& file) {
                 const bool ok = self.RealBackup(db, file);
                 rewrite(file, [](QByteArray b) { return b + QByteArray(512, '\0'); });
                 return ok;
             };
         },
         restoreRejected(QString::fromUtf8("octets, son fichier en a "))},
        {"RestoreOfAnotherCount",
         TCycleResult::RestoreFailed,
         {},
         [](CycleThread& t) {
             t.restore = [](CycleThread& self, const QString& db, const QString& file) {
                 const bool ok = self.RealRestore(db, file, 4096);
                 self.AddRestoreLine("gbak:restoring data for table T");
                 self.AddRestoreLine("gbak:   299 records restored");
                 return ok;
             };
         },
         restoreRejected(QString::fromUtf8(
             "Restauration non conforme : table T, 300 enregistrements sauvegardés, 299 restaurés."))},
        {"NewFileCannotTakeItsPlace",
         TCycleResult::RenameFailed,
         {},
         [](CycleThread& t) {
             t.rename = [](const QString& from, const QString& to) {
                 return !from.endsWith(".NEW") && QFile::rename(from, to);
             };
         },
         [backNothingKept](Cycle& c, const TCycleRun& r) {
             backNothingKept(c, r);
             EXPECT_EQ(r.log.filter(" - Renommage impossible de " + c.dir.file("DOSS1/VELMORA.NEW")).size(),
                       1);
             EXPECT_EQ(
                 r.log.filter(QString::fromUtf8(" - La base d'origine est remise en place : ") + c.database)
                     .size(),
                 1);
         }},
        {"OriginalCannotGoBack",
         TCycleResult::ValidationFailed,
         {},
         [](CycleThread& t) {
             t.validate = [](CycleThread&, const QString&) { return false; };
             t.rename = [](const QString& from, const QString& to) {
                 return !from.endsWith(".OLD") && QFile::rename(from, to);
             };
         },
         [](Cycle& c, const TCycleRun& r) {
             const QString old = c.dir.file("DOSS1/VELMORA.OLD");
             EXPECT_EQ(r.log
                           .filter(QString::fromUtf8(" - !! La base d'origine n'a pas pu être remise en "
                                                     "place, elle est dans : ") +
                                   old)
                           .size(),
                       1)
                 << r.log.join('\n').toStdString();
             EXPECT_FALSE(QFileInfo::exists(c.database));
             ASSERT_TRUE(QFile::rename(old, c.database));
             c.ExpectDatabaseBack();
         }},
        {"ConfigurationFails",
         TCycleResult::GFixFailed,
         {},
         [](CycleThread& t) { t.configure = [](CycleThread&, const QString&) { return false; }; },
         back},
        {"OnlineFailsAtTheEnd",
         TCycleResult::RestartFailed,
         {},
         [](CycleThread& t) {
             t.online = [](CycleThread& self, const QString& db, bool on) {
                 return on ? false : self.RealShutdown(db);
             };
         },
         [](Cycle& c, const TCycleRun&) {
             EXPECT_EQ(fbtest::ReadRows(c.database), c.before); // the restored file is in place
             EXPECT_EQ(c.Archives().size(), 1u);
             EXPECT_EQ(c.systemctl.State("tavo-doss1"), "inactive");
         }},
        {"ServiceDoesNotRestart",
         TCycleResult::ServiceRestartFailed,
         [](Cycle& c) {
             c.systemctl.AddUnit("tavo-doss1", "active", {{"start_result", "failed"}});
         },
         {},
         [](Cycle& c, const TCycleRun&) {
             c.ExpectDatabaseBack();
             EXPECT_EQ(c.Archives().size(), 1u);
         }},
        {"ArchiveCannotBeWritten",
         TCycleResult::ArchiveFailed,
         [](Cycle&) { qputenv("PATH", QByteArray(FAKE_7Z_BIN_DIR) + ":" + qgetenv("PATH")); },
         {},
         [](Cycle& c, const TCycleRun& r) {
             c.ExpectDatabaseBack();
             EXPECT_EQ(c.WorkFolder(),
                       (QStringList{"SAV.GBK", "SAV_CONTROLE.txt", "VELMORA.OLD", "doss1.properties"}));
             EXPECT_TRUE(c.JournalKept());
             EXPECT_TRUE(c.Archives().isEmpty());
             EXPECT_EQ(c.systemctl.State("tavo-doss1"), "inactive");
             // 7-Zip's own words, for the administrator who reads why.
             EXPECT_EQ(r.log.filter("!! Exception : E7zError - ")
                           .filter("ERROR: fake 7-Zip cannot write archives")
                           .size(),
                       1)
                 << r.log.join('\n').toStdString();
             EXPECT_EQ(r.log.last().mid(22),
                       QString::fromUtf8("Résultat : 17 Autre erreur lors du traitement : 17"));
         }},
        {"SevenZipMissing",
         TCycleResult::ExceptionCaught,
         [](Cycle&) { qputenv("PATH", FAKE_SYSTEMCTL_ONLY_PATH); },
         {},
         [](Cycle& c, const TCycleRun& r) {
             c.ExpectDatabaseBack();
             EXPECT_EQ(r.log.filter("!! Exception : E7zError - Error loading library 7zz").size(), 1);
             EXPECT_EQ(c.systemctl.State("tavo-doss1"), "active"); // online and restarted all the same
         }},
        {"PropertiesFileMissing",
         TCycleResult::ExceptionCaught,
         [](Cycle& c) { QFile::remove(c.properties); },
         {},
         [](Cycle& c, const TCycleRun&) {
             c.ExpectDatabaseBack();
             ASSERT_EQ(c.Archives().size(), 1u);
             EXPECT_EQ(c.ArchiveContent(c.archives + c.Archives()[0]),
                       (QStringList{"SAV.GBK", "SAV_CONTROLE.txt", "VELMORA.OLD"}));
             EXPECT_EQ(c.systemctl.State("tavo-doss1"), "active");
         }},
        // The same error with the archive after the restart: the archive is still made, nothing is left
        // behind to block the next attempts.
        {"PropertiesFileMissingArchiveAfterRestart",
         TCycleResult::ExceptionCaught,
         [](Cycle& c) {
             QFile::remove(c.properties);
             c.archiveAfterRestart = true;
         },
         {},
         [](Cycle& c, const TCycleRun&) {
             c.ExpectDatabaseBack();
             ASSERT_EQ(c.Archives().size(), 1u);
             EXPECT_EQ(c.ArchiveContent(c.archives + c.Archives()[0]),
                       (QStringList{"SAV.GBK", "SAV_CONTROLE.txt", "VELMORA.OLD"}));
             EXPECT_TRUE(c.WorkFolder().isEmpty());
             EXPECT_EQ(c.systemctl.State("tavo-doss1"), "active");
         }},
        {"KeptDatabaseAlreadyInWorkFolder",
         TCycleResult::ExceptionCaught,
         [touch](Cycle& c) {
             QDir().mkpath(c.dir.file("DOSS1/backup"));
             touch(c.dir.file("DOSS1/backup/VELMORA.OLD"));
         },
         {},
         [](Cycle& c, const TCycleRun& r) {
             // The restored file is in place; the original stays beside it for the administrator.
             EXPECT_EQ(fbtest::ReadRows(c.database), c.before);
             EXPECT_TRUE(QFileInfo::exists(c.dir.file("DOSS1/VELMORA.OLD")));
             EXPECT_FALSE(QFileInfo::exists(c.dir.file("DOSS1/VELMORA.NEW")));
             EXPECT_EQ(r.log.filter("!! Exception : EInOutError").size(), 1);
         }},
        {"ArchiveDamagedBeforeItsTest", TCycleResult::ArchiveFailed, [](Cycle& c) { c.MakeOlderArchives(); },
         [rewrite](CycleThread& t) {
             t.testArchive = [rewrite](CycleThread& self, const QString& archive) {
                 rewrite(archive, [](QByteArray b) {
                     for (qsizetype i = 64; i < b.size() - 64; i += 97)
                         b[i] = char(~b[i]);
                     return b;
                 });
                 self.RealTestArchive(archive);
             };
         },
         [](Cycle& c, const TCycleRun& r) {
             EXPECT_EQ(fbtest::ReadRows(c.database), c.before);
             c.ExpectOlderArchivesIntact();
             // The files stay unarchived; the damaged archive is not kept.
             EXPECT_EQ(c.WorkFolder(),
                       (QStringList{"SAV.GBK", "SAV_CONTROLE.txt", "VELMORA.OLD", "doss1.properties"}));
             EXPECT_TRUE(c.JournalKept());
             EXPECT_EQ(
                 r.log.filter(QString::fromUtf8(" - Archive 7z illisible, elle n'est pas gardée : ")).size(),
                 1);
         }},
        {"NoPasswordInTheSettings",
         TCycleResult::ShutdownFailed,
         [](Cycle& c) {
             c.connection.Password = BuiltInPassword;
             c.connection.PasswordIsDefault = true;
         },
         {},
         [](Cycle& c, const TCycleRun& r) {
             // The built-in password, which this server refuses: the service is left running.
             EXPECT_EQ(
                 r.log
                     .filter(QString::fromUtf8(" - WARNING : IB_PASSWORD absent du fichier de paramètres, "
                                               "le mot de passe intégré par défaut est utilisé."))
                     .size(),
                 1);
             EXPECT_EQ(r.log.filter(" - !! Exception : EIBNativeException - ").size(), 1);
             EXPECT_EQ(c.systemctl.State("tavo-doss1"), "active");
             EXPECT_TRUE(c.ServiceVerbs().isEmpty());
             c.ExpectDatabaseBack();
         }},
        {"BackupDirectoryCannotBeMade",
         TCycleResult::ExceptionEscaped,
         [touch](Cycle& c) { touch(c.dir.file("archives")); },
         {},
         [](Cycle& c, const TCycleRun& r) {
             EXPECT_EQ(r.log.filter("!! Exception : EInOutError").size(), 1);
             c.ExpectDatabaseBack();
             EXPECT_EQ(c.systemctl.State("tavo-doss1"), "active");
         }},
    };
}

} // namespace

INSTANTIATE_TEST_SUITE_P(Cycle, CycleWaysOut, ::testing::ValuesIn(WaysOut()),
                         [](const auto& info) { return std::string(info.param.name); });

// A failed attempt takes its work files with it: the next night is not refused for them.
TEST_F(Cycle, AttemptAfterAFailedRestoreSucceeds) {
    auto t = Make();
    t->restore = [](CycleThread& self, const QString& db, const QString& file) {
        const bool ok = self.RealRestore(db, file, 4096);
        self.AddRestoreLine("gbak: ERROR:simulated failure");
        return ok;
    };
    const TCycleRun failed = Run(std::move(t));
    ASSERT_EQ(failed.code, Code(TCycleResult::RestoreFailed)) << failed.log.join('\n').toStdString();
    EXPECT_EQ(failed.log.filter("gbak: ERROR:simulated failure").size(), 1);
    EXPECT_TRUE(WorkFolder().isEmpty());
    ExpectDatabaseBack();

    const TCycleRun second = Run();
    EXPECT_EQ(second.code, Code(TCycleResult::Ok)) << second.log.join('\n').toStdString();
    ExpectDatabaseBack();
    EXPECT_EQ(Archives().size(), 1u);
}

namespace {

struct stat Stat(const QString& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    return st;
}

mode_t Mode(const QString& path) {
    return Stat(path).st_mode & 07777;
}

} // namespace

// Nothing of the database is open to all while the cycle runs: the work folder (even one an earlier version
// made open), the backup and the properties copy are their owner's; the restored database takes the
// original's owner, group and mode.
TEST_F(Cycle, PrivateWorkFilesAndTheOriginalsAccess) {
    QDir(dir.path()).mkpath("DOSS1/backup");
    ::chmod(QFile::encodeName(dir.file("DOSS1/backup")).constData(), 0755);
    const struct passwd* firebird = ::getpwnam("firebird");
    ASSERT_NE(firebird, nullptr);
    // A group the server would not give it, a mode narrower than the server's.
    ASSERT_EQ(::chown(QFile::encodeName(database).constData(), firebird->pw_uid, 0), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(database).constData(), 0640), 0);
    const ino_t original = Stat(database).st_ino;

    mode_t backup = 0, folder = 0, copy = 0;
    auto t = Make();
    t->restore = [&](CycleThread& self, const QString& db, const QString& file) {
        backup = Mode(file);
        folder = Mode(dir.file("DOSS1/backup"));
        copy = Mode(dir.file("DOSS1/backup/doss1.properties"));
        return self.RealRestore(db, file, 4096);
    };
    const TCycleRun r = Run(std::move(t));
    ASSERT_EQ(r.code, Code(TCycleResult::Ok)) << r.log.join('\n').toStdString();
    EXPECT_EQ(backup, 0600u);
    EXPECT_EQ(folder, 0700u);
    EXPECT_EQ(copy, 0600u);
    const struct stat restored = Stat(database);
    EXPECT_NE(restored.st_ino, original);
    EXPECT_EQ(restored.st_mode & 07777, 0640u);
    EXPECT_EQ(restored.st_uid, firebird->pw_uid);
    EXPECT_EQ(restored.st_gid, 0u);
    ExpectDatabaseBack();
}

using fbtest::PrivateServer;

// The server killed during the backup and started again a few seconds later, as its guardian does: the
// original goes back to its path and is brought online once the server answers; the next night succeeds.
TEST_F(Cycle, ServerRestartDuringTheBackupLeavesTheDatabaseOnline) {
    PrivateServer server;
    ASSERT_TRUE(server.Start()) << "no private Firebird server on port " << server.port;
    connection.Port = server.port;
    std::thread guardian;
    auto t = Make();
    t->backup = [&](CycleThread& self, const QString& db, const QString& file) {
        server.Kill();
        guardian = std::thread([&] {
            QThread::sleep(3);
            server.Start();
        });
        return self.RealBackup(db, file);
    };
    const TCycleRun r = Run(std::move(t));
    if (guardian.joinable())
        guardian.join();
    // A backup cut short by the server is a failed backup, whatever fails after it.
    EXPECT_EQ(r.code, Code(TCycleResult::BackupFailed)) << r.log.join('\n').toStdString();
    EXPECT_FALSE(r.log.filter(QString::fromUtf8("injoignable, nouvel essai")).isEmpty());
    EXPECT_TRUE(r.log.filter(QString::fromUtf8("restée en shutdown")).isEmpty());
    server.Kill(); // the shared server reads the database
    ExpectDatabaseBack();
    EXPECT_FALSE(fbtest::ReadHeader(database).shutdown);

    ASSERT_TRUE(server.Start());
    systemctl.AddUnit("tavo-doss1", "active");
    const TCycleRun next = Run();
    EXPECT_EQ(next.code, Code(TCycleResult::Ok)) << next.log.join('\n').toStdString();
    server.Kill(); // the shared server reads the database below
    ExpectDatabaseBack();
    EXPECT_FALSE(fbtest::ReadHeader(database).shutdown);
}

namespace {

// Calls `before` ahead of the first request to bring a database online.
class OnlineHook : public TForwardingOperations {
public:
    OnlineHook(ICycleOperations& inner, std::function<void()> before)
        : TForwardingOperations(inner), FBefore(std::move(before)) {}
    bool SetDataBaseOnline(const QString& db, bool on) override {
        if (on && FBefore)
            std::exchange(FBefore, {})();
        return FInner.SetDataBaseOnline(db, on);
    }

private:
    std::function<void()> FBefore;
};

} // namespace

// A restore from an archive meets the server killed at the online step and started again a few seconds later:
// the restored database ends online, the one it replaced kept beside it, the service running.
TEST_F(Cycle, RestoreWaitsForTheServerAtTheOnlineStep) {
    PrivateServer server;
    ASSERT_TRUE(server.Start()) << "no private Firebird server on port " << server.port;
    connection.Port = server.port;
    ASSERT_EQ(Run().code, Code(TCycleResult::Ok)) << result.log.join('\n').toStdString();
    ASSERT_EQ(Archives().size(), 1u);
    server.Kill(); // the shared server changes the database
    fbtest::Execute(database, "DELETE FROM T WHERE ID > 100");
    const fbtest::TRows live = fbtest::ReadRows(database);
    ASSERT_TRUE(server.Start());

    TRestoreRequest request;
    request.Settings.Dossier = "DOSS1";
    request.Settings.DataBase = database;
    request.Settings.TavoService = service;
    request.Settings.Connection = connection;
    request.Archive = archives + Archives().first();
    TLinesObserver observer;
    TLiveCycleOperations real(connection, observer);
    std::thread guardian;
    OnlineHook ops(real, [&] {
        server.Kill();
        guardian = std::thread([&] {
            QThread::sleep(3);
            server.Start();
        });
    });
    const TRestoreOutcome o = TArchiveRestore(request, ops, observer).Run();
    if (guardian.joinable())
        guardian.join();
    EXPECT_TRUE(o.Ok) << observer.log.join('\n').toStdString();
    EXPECT_FALSE(observer.log.filter(QString::fromUtf8("injoignable, nouvel essai")).isEmpty());
    EXPECT_EQ(systemctl.State(service), "active");
    server.Kill(); // the shared server reads the databases
    ExpectDatabaseBack();
    EXPECT_FALSE(fbtest::ReadHeader(database).shutdown);
    EXPECT_EQ(fbtest::ReadRows(o.KeptDataBase), live);
}

// IBFILE a symbolic link: the database it leads to is the one renewed and brought online; the link stays.
TEST_F(Cycle, LinkAsIBFILE) {
    ibfile = dir.file("DOSS1/LINK.GDB");
    ASSERT_TRUE(QFile::link(database, ibfile));
    const ino_t original = Stat(database).st_ino;
    const TCycleRun r = Run();
    ASSERT_EQ(r.code, Code(TCycleResult::Ok)) << r.log.join('\n').toStdString();
    EXPECT_EQ(
        r.log.filter(QString::fromUtf8("IBFILE est un lien symbolique, la base traitée est : ") + database)
            .size(),
        1);
    EXPECT_TRUE(S_ISLNK(Stat(ibfile).st_mode));
    EXPECT_EQ(QFileInfo(ibfile).symLinkTarget(), database);
    EXPECT_NE(Stat(database).st_ino, original);
    EXPECT_EQ(fbtest::ReadRows(database), before);
    EXPECT_FALSE(fbtest::ReadHeader(database).shutdown);
    EXPECT_EQ(Archives().size(), 1u);
}

// The archive is written while the restore runs: a 7-Zip on PATH that says when it writes and how it
// ends, so that the restore can fail while it runs or run after it has failed.
class CycleArchiveDuringRestore : public Cycle {
public:
    void SetUp() override {
        Cycle::SetUp();
        if (IsSkipped())
            return;
        path = qgetenv("PATH");
        real7z = QStandardPaths::findExecutable("7zz");
        ASSERT_FALSE(real7z.isEmpty());
        QDir().mkpath(dir.file("bin"));
    }
    void TearDown() override {
        qputenv("PATH", path);
        Cycle::TearDown();
    }
    // `whenWriting`: what the wrapper does for "a" once it has written its pid to `marker`.
    void Use7z(const QString& whenWriting) {
        Use7zScript(QString("if [ \"$1\" = a ]; then echo $$ > '%1'; %2; fi\nexec '%3' \"$@\"\n")
                        .arg(marker, whenWriting, real7z));
    }
    void Use7zScript(const QString& script) {
        QFile wrapper(dir.file("bin/7zz"));
        ASSERT_TRUE(wrapper.open(QIODevice::WriteOnly));
        wrapper.write(("#!/bin/sh\n" + script).toUtf8());
        wrapper.close();
        wrapper.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv("PATH", QFile::encodeName(dir.file("bin")) + ":" + path);
    }
    pid_t WrapperPid() const {
        QFile f(marker);
        return f.open(QIODevice::ReadOnly) ? pid_t(f.readAll().trimmed().toInt()) : 0;
    }
    // On the cycle's thread, which has no events of its own to serve.
    static bool Await(const std::function<bool()>& done) {
        for (int i = 0; i < 6000 && !done(); ++i)
            QThread::msleep(10);
        return done();
    }
    QStringList PartialFiles() const {
        return QDir(dir.file("DOSS1/backup")).entryList({"*.part", "*.7z"}, QDir::Files);
    }

    QByteArray path;
    QString real7z;
    QString marker = dir.file("7z-writing");
};

// The restore fails while 7-Zip writes: 7-Zip is stopped, nothing of the archive is left, and the
// rollback is the one of any failed restore.
TEST_F(CycleArchiveDuringRestore, FailedRestoreStopsTheArchive) {
    // The archive is written, then 7-Zip lingers as if it were still writing.
    Use7z(QString("'%1' \"$@\" && sleep 600").arg(real7z));
    auto t = Make();
    t->restore = [this](CycleThread&, const QString&, const QString&) {
        EXPECT_TRUE(Await([&] { return WrapperPid() > 0 && !PartialFiles().isEmpty(); }));
        return false;
    };
    const TCycleRun r = Run(std::move(t));
    EXPECT_EQ(r.code, Code(TCycleResult::RestoreFailed)) << r.log.join('\n').toStdString();
    ASSERT_GT(WrapperPid(), 0);
    EXPECT_EQ(::kill(WrapperPid(), 0), -1) << "7-Zip still runs";
    ExpectDatabaseBack();
    EXPECT_TRUE(WorkFolder().isEmpty()) << WorkFolder().join(' ').toStdString();
    EXPECT_TRUE(Archives().isEmpty());
    EXPECT_EQ(systemctl.State("tavo-doss1"), "inactive");
}

// 7-Zip fails while the restore runs: the restored database is committed all the same, and the files
// stay unarchived with 17, as when the archive is written after the commit.
TEST_F(CycleArchiveDuringRestore, FailedArchiveDuringAGoodRestore) {
    Use7z("echo 'ERROR: disque plein' >&2; exit 2");
    auto t = Make();
    t->restore = [this](CycleThread& self, const QString& db, const QString& file) {
        // 7-Zip has begun before the restore does.
        EXPECT_TRUE(Await([&] { return WrapperPid() > 0; }));
        return self.RealRestore(db, file, 4096);
    };
    const TCycleRun r = Run(std::move(t));
    EXPECT_EQ(r.code, Code(TCycleResult::ArchiveFailed)) << r.log.join('\n').toStdString();
    EXPECT_EQ(r.log.filter("ERROR: disque plein").size(), 1) << r.log.join('\n').toStdString();
    ExpectDatabaseBack();
    EXPECT_EQ(WorkFolder(), (QStringList{"SAV.GBK", "SAV_CONTROLE.txt", "VELMORA.OLD", "doss1.properties"}));
    EXPECT_TRUE(JournalKept());
    EXPECT_TRUE(Archives().isEmpty());
    EXPECT_EQ(systemctl.State("tavo-doss1"), "inactive");
}

// The archive is read back as soon as 7-Zip has written it, while the restore still runs: here the
// restore only begins once the test has ended, and the commit finds it done.
TEST_F(CycleArchiveDuringRestore, TheArchiveIsTestedBeforeTheCommit) {
    const QString tested = dir.file("7z-tested");
    Use7zScript(QString("if [ \"$1\" = t ]; then '%1' \"$@\"; rc=$?; echo $rc > '%2'; exit $rc; fi\n"
                        "exec '%1' \"$@\"\n")
                    .arg(real7z, tested));
    auto t = Make();
    t->restore = [&](CycleThread& self, const QString& db, const QString& file) {
        EXPECT_TRUE(Await([&] { return QFileInfo::exists(tested); }));
        return self.RealRestore(db, file, 4096);
    };
    const TCycleRun r = Run(std::move(t));
    ASSERT_EQ(r.code, Code(TCycleResult::Ok)) << r.log.join('\n').toStdString();
    QFile f(tested);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll().trimmed(), "0");
    ExpectDatabaseBack();
    ASSERT_EQ(Archives().size(), 1);
    EXPECT_EQ(ArchiveContent(archives + Archives()[0]),
              (QStringList{"SAV.GBK", "SAV_CONTROLE.txt", "VELMORA.OLD", "doss1.properties"}));
    EXPECT_TRUE(WorkFolder().isEmpty());
}

// With the archive after the restart, a failed archive still ends with 17 and keeps the files under the
// journal for the next attempt, but the restored database already serves and its service runs.
TEST_F(CycleArchiveDuringRestore, FailedArchiveAfterTheRestart) {
    archiveAfterRestart = true;
    Use7z("echo 'ERROR: disque plein' >&2; exit 2");
    const TCycleRun r = Run();
    EXPECT_EQ(r.code, Code(TCycleResult::ArchiveFailed)) << r.log.join('\n').toStdString();
    EXPECT_EQ(r.log.filter("ERROR: disque plein").size(), 1);
    ExpectDatabaseBack();
    EXPECT_EQ(WorkFolder(), (QStringList{"SAV.GBK", "SAV_CONTROLE.txt", "VELMORA.OLD", "doss1.properties"}));
    EXPECT_TRUE(JournalKept());
    EXPECT_TRUE(Archives().isEmpty());
    EXPECT_EQ(systemctl.State("tavo-doss1"), "active");
    EXPECT_EQ(ServiceVerbs(), (QStringList{"stop", "start"}));
}

// In the usual order too the service restarts once the archive is written, without waiting for its test:
// a test that fails keeps the files and the journal, leaves the service running, and the next night ends
// 0 with both archives.
TEST_F(CycleArchiveDuringRestore, TheTestFollowsTheRestart) {
    // The test waits for the service to run again, a minute at most, and says what it saw.
    const QString seen = dir.file("service-at-test");
    Use7zScript(
        QString("if [ \"$1\" = t ]; then unit=\"$FAKE_SYSTEMCTL_DIR/units/tavo-doss1.service/active\"; "
                "i=0; while [ \"$(cat \"$unit\")\" != active ] && [ $i -lt 600 ]; do sleep 0.1; "
                "i=$((i + 1)); done; cat \"$unit\" > '%1'; echo 'ERROR: CRC Failed : SAV.GBK'; exit 2; "
                "fi\nexec '%2' \"$@\"\n")
            .arg(seen, real7z));
    TCycleRun r = Run();
    EXPECT_EQ(r.code, Code(TCycleResult::ArchiveFailed)) << r.log.join('\n').toStdString();
    QFile state(seen);
    ASSERT_TRUE(state.open(QIODevice::ReadOnly));
    EXPECT_EQ(state.readAll().trimmed(), "active");
    EXPECT_EQ(systemctl.State("tavo-doss1"), "active");
    EXPECT_EQ(ServiceVerbs(), (QStringList{"stop", "start"}));
    EXPECT_FALSE(r.outcome.Notice.isEmpty());
    ExpectDatabaseBack();
    fbtest::ExpectConfigured(database);
    EXPECT_EQ(WorkFolder(), (QStringList{"SAV.GBK", "SAV_CONTROLE.txt", "VELMORA.OLD", "doss1.properties"}));
    EXPECT_TRUE(JournalKept());
    EXPECT_TRUE(Archives().isEmpty());

    qputenv("PATH", path);
    r = Run();
    ASSERT_EQ(r.code, Code(TCycleResult::Ok)) << r.log.join('\n').toStdString();
    EXPECT_EQ(Archives().size(), 2);
    for (const QString& archive : Archives())
        EXPECT_EQ(ArchiveContent(archives + archive),
                  (QStringList{"SAV.GBK", "SAV_CONTROLE.txt", "VELMORA.OLD", "doss1.properties"}));
    EXPECT_TRUE(WorkFolder().isEmpty());
    ExpectDatabaseBack();
}

// Validated offline after the stop, or online before it: the same two ways out.
class CycleValidation : public Cycle, public ::testing::WithParamInterface<bool> {
public:
    void SetUp() override {
        Cycle::SetUp();
        validateBeforeStop = GetParam();
    }
    // The database's metadata as isql extracts it.
    QString Metadata() const {
        const fbtest::TIsql x =
            fbtest::Isql("SYSDBA", fbtest::Password(), {"-x", "localhost:" + database}, "");
        EXPECT_EQ(x.exitCode, 0) << x.out.toStdString();
        return x.out;
    }
};

INSTANTIATE_TEST_SUITE_P(Modes, CycleValidation, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "BeforeTheStop" : "Offline"; });

// A record overwritten in a data page ends the attempt with 5 and the server's words in either mode.
// Validated while the application runs, its service was never stopped, the database never shut down and
// the file never moved; validated offline, the original is back in place.
TEST_P(CycleValidation, DamagedDatabaseEnds5) {
    fbtest::DamageRecord(database);
    auto t = Make();
    QStringList renamed, shutDown;
    CycleThread* raw = t.get();
    t->rename = [&renamed, raw](const QString& from, const QString& to) {
        renamed << from;
        return raw->FInner->Rename(from, to);
    };
    t->online = [&shutDown](CycleThread& self, const QString& db, bool on) {
        if (!on)
            shutDown << db;
        return self.FInner->SetDataBaseOnline(db, on);
    };
    const TCycleRun r = Run(std::move(t));
    EXPECT_EQ(r.code, Code(TCycleResult::ValidationFailed)) << r.log.join('\n').toStdString();
    EXPECT_EQ(r.message, "Erreur lors de la validation de la base.");
    if (GetParam()) {
        EXPECT_EQ(r.log.filter(QRegularExpression("Error: Record \\d+ is wrong length")).size(), 1)
            << r.log.join('\n').toStdString();
        EXPECT_TRUE(ServiceVerbs().isEmpty());
        EXPECT_TRUE(renamed.isEmpty());
        EXPECT_TRUE(shutDown.isEmpty());
    } else {
        EXPECT_EQ(r.log.filter("Summary of validation errors").size(), 1) << r.log.join('\n').toStdString();
        EXPECT_EQ(ServiceVerbs(), QStringList{"stop"});
        EXPECT_EQ(renamed, (QStringList{database, dir.file("DOSS1/VELMORA.OLD")}));
    }
    EXPECT_EQ(systemctl.State("tavo-doss1"), GetParam() ? "active" : "inactive");
    EXPECT_TRUE(QFileInfo::exists(database));
    EXPECT_FALSE(fbtest::ReadHeader(database).shutdown);
    EXPECT_TRUE(WorkFolder().isEmpty()) << WorkFolder().join(' ').toStdString();
    EXPECT_TRUE(Archives().isEmpty());
}

// A record of a transaction past the next one, as a torn write leaves it: the online validation gives up on
// its table without an error, and a backup would leave the record out without a word. Either mode ends 5
// with the offline validation's verdict, the original file back with every row. Before the stop, the server
// refuses the application's connection from then on, until it closes with the service.
TEST_P(CycleValidation, RecordOfAFutureTransactionEnds5WithNoRowLost) {
    const fbtest::TRecordDamage damage = fbtest::DamageRecordTransaction(database);
    const ino_t original = Stat(database).st_ino;
    // The server that reads the damaged file is the test's own: it refuses every connection to the file
    // once it has given up.
    PrivateServer server;
    ASSERT_TRUE(server.Start()) << "no private Firebird server on port " << server.port;
    connection.Port = server.port;
    auto application = std::make_unique<fbtest::TSession>(database, server.port);
    QString refused = "not stopped";
    auto t = Make();
    t->stopService = [&] {
        try {
            application->Execute("UPDATE T SET AMOUNT = AMOUNT WHERE ID = 1");
            refused.clear();
        } catch (const std::exception& e) {
            refused = e.what();
        }
        application.reset();
    };
    const TCycleRun r = Run(std::move(t));
    EXPECT_EQ(r.code, Code(TCycleResult::ValidationFailed)) << r.log.join('\n').toStdString();
    EXPECT_EQ(
        r.log.filter(QString::fromUtf8("Validation en ligne abandonnée par le serveur dans la table T,"))
            .size(),
        GetParam() ? 1 : 0)
        << r.log.join('\n').toStdString();
    if (GetParam())
        EXPECT_TRUE(refused.contains("can't continue after bugcheck")) << refused.toStdString();
    else
        EXPECT_TRUE(refused.isEmpty()) << refused.toStdString();
    EXPECT_FALSE(r.log.filter(QRegularExpression(" - Validation de la base$")).isEmpty());
    EXPECT_FALSE(r.log.filter("cannot find tip page").isEmpty()) << r.log.join('\n').toStdString();
    EXPECT_EQ(ServiceVerbs(), QStringList{"stop"});
    EXPECT_TRUE(Archives().isEmpty());
    server.Kill(); // the shared server reads the database below
    EXPECT_EQ(Stat(database).st_ino, original) << "the original is back in place, not a restored file";
    damage.Undo();
    EXPECT_EQ(fbtest::ReadRows(database), before);
    EXPECT_FALSE(fbtest::ReadHeader(database).shutdown);
}

// A clean database ends 0 in either mode with the same rows and the same metadata; the log says which
// validation ran.
TEST_P(CycleValidation, CleanDatabaseEnds0WithTheSameData) {
    const QString metadata = Metadata();
    const TCycleRun r = Run();
    ASSERT_EQ(r.code, Code(TCycleResult::Ok)) << r.log.join('\n').toStdString();
    ExpectDatabaseBack();
    EXPECT_EQ(Metadata(), metadata);
    EXPECT_EQ(ServiceVerbs(), (QStringList{"stop", "start"}));
    EXPECT_EQ(Archives().size(), 1);
    const QStringList banners = r.log.filter(QRegularExpression(" - Validation de la base( en ligne)?$"));
    ASSERT_EQ(banners.size(), 1) << r.log.join('\n').toStdString();
    EXPECT_EQ(banners[0].endsWith("en ligne"), GetParam());
    EXPECT_EQ(r.log.filter(QString::fromUtf8("Validation hors ligne sautée")).size(), GetParam() ? 1 : 0);
}

// Pages of 16384 bytes and an index whose key does not fit in pages of 4096.
class CycleLargePages : public Cycle {
public:
    void SetUp() override {
        Cycle::SetUp();
        if (IsSkipped())
            return;
        QFile::remove(database);
        fbtest::CreateDatabase(database, 300, 16384);
        fbtest::Execute(database, "ALTER TABLE T ADD K VARCHAR(2000) CHARACTER SET ISO8859_1");
        fbtest::Execute(database, "UPDATE T SET K = RPAD(ID, 2000, 'k')");
        fbtest::Execute(database, "CREATE INDEX T_K ON T (K)");
        before = fbtest::ReadRows(database);
    }
    qint64 PageSize() { return fbtest::QueryInt(database, "SELECT MON$PAGE_SIZE FROM MON$DATABASE"); }
    qint64 IndexInactive() {
        return fbtest::QueryInt(database,
                                "SELECT RDB$INDEX_INACTIVE FROM RDB$INDICES WHERE RDB$INDEX_NAME = 'T_K'");
    }
};

TEST_F(CycleLargePages, RestoredAsItWas) {
    connection.ForcedWrites = true;
    const TCycleRun r = Run();
    ASSERT_EQ(r.code, Code(TCycleResult::Ok)) << r.log.join('\n').toStdString();
    ExpectDatabaseBack();
    EXPECT_EQ(PageSize(), 16384);
    EXPECT_EQ(IndexInactive(), 0);
    EXPECT_TRUE(fbtest::ReadHeader(database).forcedWrites);
}

TEST_F(CycleLargePages, RestoreIntoSmallerPagesIsRejected) {
    auto t = Make();
    t->restore = [](CycleThread& self, const QString& db, const QString& file) {
        return self.RealRestore(db, file, 4096);
    };
    const TCycleRun r = Run(std::move(t));
    ASSERT_EQ(r.code, Code(TCycleResult::RestoreFailed)) << r.log.join('\n').toStdString();
    EXPECT_EQ(r.log.filter(QRegularExpression("Restauration non conforme : erreur de gbak, .*T_K")).size(), 1)
        << r.log.join('\n').toStdString();
    ExpectDatabaseBack();
    EXPECT_EQ(PageSize(), 16384);
    EXPECT_EQ(IndexInactive(), 0);
}

TEST(CycleMessages, Texts) {
    EXPECT_EQ(CycleResultText(Code(TCycleResult::RenameFailed)), "Erreur lors du renommage du fichier ib");
    EXPECT_EQ(CycleResultText(Code(TCycleResult::ExceptionCaught)),
              CycleResultText(Code(TCycleResult::ExceptionEscaped)));
    EXPECT_EQ(CycleResultText(Code(TCycleResult::GuidNotFound)), QString::fromUtf8("GUID non trouvé."));
    EXPECT_EQ(CycleResultText(Code(TCycleResult::CheckFailed)),
              QString::fromUtf8("Vérification non conforme."));
    EXPECT_EQ(CycleResultText(Code(TCycleResult::WorkFilePresent)),
              QString::fromUtf8("Fichier de Travail (TMP, NEW ou OLD) déjà présent."));
    EXPECT_EQ(CycleResultText(Code(TCycleResult::ArchiveFailed)), "Autre erreur lors du traitement : 17");
    EXPECT_EQ(CycleResultText(Code(TCycleResult::Interrupted)),
              QString::fromUtf8("Traitement interrompu, remise en état effectuée."));
    EXPECT_EQ(CycleResultText(Code(TCycleResult::RecoveryIncomplete)),
              QString::fromUtf8("Traitement interrompu, remise en état incomplète : voir le journal."));
    EXPECT_EQ(CycleResultText(-1), "Autre erreur lors du traitement : -1");
}
