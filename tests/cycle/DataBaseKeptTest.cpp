/*
 * Runs the backup cycle against a Firebird server, with a fake systemctl in place of the service
 * manager, and compares text snapshots of the database from before and after. The fixture holds
 * one target database path, a scratch database through which accounts and rights are managed, and
 * the log of the latest cycle. A test builds the target first, then takes its snapshots, then
 * calls Run, since a snapshot is only worth something if it predates the cycle. Successful cycles
 * are judged by equal metadata and contents, refused ones by an unchanged file identity and, where
 * the service must stay out of it, by the list of service calls.
 */
#include "BackupCycle.h"
#include "FakeSystemctl.h"
#include "FirebirdTestServer.h"
#include "ForwardingOperations.h"
#include "LinesObserver.h"
#include "LiveCycleOperations.h"

#include <QDir>

#include <functional>
#include <memory>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

// A database comes back from a cycle as it was: its owner and grants, its database triggers, its access
// mode, its schema and rows. The databases are built from SQL through isql.

namespace {

using fbtest::Admin;
using fbtest::Isql;
using fbtest::TIsql;

// The metadata as isql extracts it, without the line that names the file.
QString Metadata(const QString& database) {
    // The extraction runs over the same localhost path as a client would. The exit code is checked
    // with EXPECT because ASSERT cannot be used in a function that returns a value, so after a
    // failure the text returned is whatever isql printed.
    const TIsql r = Isql("SYSDBA", fbtest::Password(), {"-x", "localhost:" + database}, {});
    EXPECT_EQ(r.exitCode, 0) << r.out.toStdString();
    QStringList lines = r.out.split('\n');
    lines.removeIf([](const QString& l) { return l.contains("CREATE DATABASE"); });
    return lines.join('\n');
}

// Every user table's row count, every generator's value, and the database's owner.
QString Contents(const QString& database) {
    // First of two passes: the names have to be known before the counting script can be written.
    // The 'T ' and 'G ' prefixes let one output carry both kinds. Views have a non-null
    // RDB$VIEW_BLR and are left out.
    const TIsql names = Admin(database, "SET HEADING OFF;\n"
                                        "SELECT 'T ' || TRIM(RDB$RELATION_NAME) FROM RDB$RELATIONS WHERE "
                                        "RDB$SYSTEM_FLAG = 0 AND RDB$VIEW_BLR IS NULL ORDER BY 1;\n"
                                        "SELECT 'G ' || TRIM(RDB$GENERATOR_NAME) FROM RDB$GENERATORS WHERE "
                                        "RDB$SYSTEM_FLAG = 0 ORDER BY 1;\n");
    EXPECT_EQ(names.exitCode, 0) << names.out.toStdString();
    // The owner recorded on the system table RDB$DATABASE is the owner of the database itself.
    QString script = "SET HEADING OFF;\nSELECT 'owner', RDB$OWNER_NAME FROM RDB$RELATIONS WHERE "
                     "RDB$RELATION_NAME = 'RDB$DATABASE';\n";
    for (const QString& line : names.out.split('\n')) {
        // Trimming removes the column padding isql adds. "T CLIENT" becomes SELECT 'CLIENT',
        // COUNT(*) FROM "CLIENT"; the double quotes keep names that are case-sensitive. GEN_ID
        // with a step of 0 reads a generator without advancing it, so taking the snapshot does not
        // alter what it measures.
        const QString l = line.trimmed();
        if (l.startsWith("T "))
            script += QString("SELECT '%1', COUNT(*) FROM \"%1\";\n").arg(l.mid(2));
        else if (l.startsWith("G "))
            script += QString("SELECT '%1', GEN_ID(\"%1\", 0) FROM RDB$DATABASE;\n").arg(l.mid(2));
    }
    const TIsql counts = Admin(database, script);
    EXPECT_EQ(counts.exitCode, 0) << counts.out.toStdString();
    // Collapsing all white space leaves one line, so column widths and blank lines play no part in
    // the comparison.
    return counts.out.simplified();
}

// A backup the server refuses: its target folder does not exist.
class RefusedBackup : public TForwardingOperations {
public:
    using TForwardingOperations::TForwardingOperations;
    // Only the target path is replaced; database, options and line sink pass through. The error is
    // therefore the server's own, raised through the same call path as a normal backup, and not a
    // return value made up by the test.
    bool BackupDataBase(const QString& db, const QString&, const TIBBackupOptions& options,
                        const TLineSink& onLine) override {
        return TForwardingOperations::BackupDataBase(db, "/nonexistent-folder/SAV.TMP", options, onLine);
    }
};

// Which file holds the name: a cycle that moved or replaced the database changes it. (Its bytes change with
// any attachment, reading ones included.)
quint64 FileId(const QString& path) {
    // Returns 0 when stat fails, for instance when the file is missing. Otherwise the inode
    // number, which stays the same while the file is written in place.
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? quint64(st.st_ino) : 0;
}

class DataBaseKept : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_FIREBIRD();
        QDir(dir.path()).mkpath("DOSS");
        // Read, write and execute for everybody, so that a server process running under another
        // account can create files here. Setting it explicitly also gets round the umask that
        // mkpath is subject to.
        QFile::setPermissions(dir.file("DOSS"), QFileDevice::Permissions(0x7777));
        database = dir.file("DOSS/VELMORA.GDB");
        // The unit name must match the TavoService that Run puts in the settings.
        systemctl.AddUnit("tavo-doss", "active");
        // Kept outside DOSS, so that it does not show up in WorkFiles.
        scratch = dir.file("scratch.fdb");
        fbtest::CreateDatabase(scratch, 0);
    }
    const fbtest::TTestUser& MakeUser(const QString& role, const QString& grants, bool lowerCase = false) {
        // Each account is held by pointer, so a reference returned earlier stays valid when the
        // vector grows.
        users.push_back(std::make_unique<fbtest::TTestUser>(scratch, role, grants, lowerCase));
        return *users.back();
    }
    void Build(const QString& user, const QString& password, const QString& sql) {
        // Whoever runs CREATE DATABASE becomes the owner, which OwnerAndGrants depends on. The
        // file must not exist yet, so tests that build in a loop remove the previous one first.
        // Both values go into a single arg call, so a %1 inside the path or the SQL would not be
        // substituted again.
        const TIsql r = Isql(
            user, password, {},
            QString(
                "CREATE DATABASE 'localhost:%1' PAGE_SIZE 8192 DEFAULT CHARACTER SET UTF8;\n%2\nCOMMIT;\n")
                .arg(database, sql));
        ASSERT_EQ(r.exitCode, 0) << r.out.toStdString();
    }

    TCycleOutcome Run(const TIBConnection& connection,
                      const std::function<std::unique_ptr<ICycleOperations>(ICycleOperations&)>& wrap = {}) {
        TCycleSettings s;
        s.Dossier = "DOSS";
        s.DataBase = database;
        s.TavoService = "tavo-doss";
        s.Connection = connection;
        s.BACKUP_DIR = dir.file("archives/<DOSSIER>");
        s.BACKUP_WITH_OLD_IB = 0;
        // Cleared on each run, so that Log() and the filters see the latest cycle only.
        observer.log.clear();
        // Declared before the wrapper, which refers to it, and so destroyed after it. Without a
        // wrap function the pointer is null and the cycle gets the live operations directly.
        TLiveCycleOperations live(connection, observer);
        const std::unique_ptr<ICycleOperations> wrapped = wrap ? wrap(live) : nullptr;
        const TCycleOutcome o = TBackupCycle(s, wrapped ? *wrapped : live, observer).Run();
        // Checked here so that each cycle of each test, refused or successful, is covered without
        // the test asking for it.
        for (const QString& line : observer.log) {
            EXPECT_FALSE(line.contains(fbtest::Password())) << "the password reached the log";
            EXPECT_FALSE(line.contains(UserPassword)) << "the password reached the log";
        }
        return o;
    }
    QString Log() const { return observer.log.join('\n'); }
    QStringList ServiceVerbs() const {
        // The "show" calls only query the unit and are dropped. The fixture does not reset the
        // calls between cycles, so a test that runs several takes this list beforehand and
        // compares, instead of expecting it to be empty.
        QStringList verbs;
        for (const QStringList& call : systemctl.Calls())
            if (call.first() != "show")
                verbs << call.first();
        return verbs;
    }
    QStringList WorkFiles() const {
        // Names from DOSS, then from DOSS/backup, each part sorted. A backup folder that does not
        // exist adds nothing.
        QStringList files = QDir(dir.file("DOSS")).entryList(QDir::Files, QDir::Name);
        files += QDir(dir.file("DOSS/backup")).entryList(QDir::Files, QDir::Name);
        return files;
    }
    // The database, the service and the folder as they were: nothing was touched.
    void ExpectUntouched(quint64 file, const QStringList& verbs) {
        // The file id and verbs must have been taken before the cycle under test. In a loop, the
        // check on WorkFiles also shows that the successful cycle of the previous case left no
        // file behind.
        EXPECT_EQ(FileId(database), file);
        EXPECT_FALSE(fbtest::ReadHeader(database).shutdown);
        EXPECT_EQ(WorkFiles(), QStringList{"VELMORA.GDB"});
        EXPECT_EQ(ServiceVerbs(), verbs);
        EXPECT_EQ(systemctl.State("tavo-doss"), "active");
    }

    const QString UserPassword = fbtest::TTestUser::Password();
    fbtest::DatabaseDir dir;
    FakeSystemctl systemctl;
    QString database, scratch;
    // Members are destroyed in reverse order, so this must stay below dir: the accounts are made
    // through the scratch database, which lives in that folder.
    std::vector<std::unique_ptr<fbtest::TTestUser>> users; // dropped before the folder goes
    TLinesObserver observer;
};

TIBConnection As(const QString& user, const QString& password) {
    // Only the credentials change; the other settings stay those of the test server.
    TIBConnection c = fbtest::Connection();
    c.User = user;
    c.Password = password;
    return c;
}

} // namespace

// A database owned by an application account, with grants to a role and to another user. With the
// account's own credentials the cycle keeps owner and grants, whichever way the account may create the
// restored file; with the administrator's, or with another user's, it is refused before anything is touched.
TEST_F(DataBaseKept, OwnerAndGrants) {
    struct Case {
        const char* name;
        // %1 stands for the owner's login. An empty string leaves just the COMMIT to run.
        const char* rights; // given to the owner once the database exists
        bool lowerCase;     // a name the server keeps in lower case, quoted in the settings
    } cases[] = {
        {"may create databases", "", false},
        {"administrator role", "REVOKE CREATE DATABASE FROM USER %1;\nALTER USER %1 GRANT ADMIN ROLE;",
         false},
        {"lower-case name", "", true},
    };
    const QString reader = MakeUser("READER", "").Name();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(database);
        // The reader already occupies the first slot, so the three cases use OWN1, OWN2 and OWN3
        // and do not collide.
        const fbtest::TTestUser& account =
            MakeUser(QString("OWN%1").arg(users.size()), "GRANT CREATE DATABASE TO USER %1;", c.lowerCase);
        // Name is the form looked for in the owner column and in the refusal text. Login is the
        // form used in SQL, in connections and in the IB_USER setting.
        const QString owner = account.Name(), login = account.Login();
        Build(login, UserPassword,
              QString("CREATE TABLE CLIENT (ID INTEGER PRIMARY KEY, NOM VARCHAR(40));\n"
                      "INSERT INTO CLIENT VALUES (1, 'Émile');\nINSERT INTO CLIENT VALUES (2, 'Zoé');\n"
                      "CREATE VIEW CLIENT_NOMS AS SELECT NOM FROM CLIENT;\n"
                      "CREATE ROLE LECTURE;\nGRANT SELECT ON CLIENT TO ROLE LECTURE;\n"
                      "GRANT SELECT, UPDATE (NOM) ON CLIENT TO USER %1 WITH GRANT OPTION;\n"
                      "GRANT LECTURE TO USER %1;\nGRANT SELECT ON CLIENT_NOMS TO PUBLIC;\n")
                  .arg(reader));
        // Has to follow Build: the second case takes away the very right the account needed to
        // create the database, leaving it the administrator role alone.
        Admin(scratch, QString(c.rights).replace("%1", login) + "\nCOMMIT;\n");
        const QString metadata = Metadata(database), contents = Contents(database);
        // Makes sure the snapshot really shows the owner; otherwise the equality check after the
        // cycle would say nothing about ownership.
        ASSERT_TRUE(contents.contains(owner)) << contents.toStdString();
        const quint64 file = FileId(database);
        const QStringList verbs = ServiceVerbs();

        // Both refusals come before the successful cycle because they share one file id and one
        // list of verbs, which hold only as long as nothing has been touched.
        const TCycleOutcome refused = Run(fbtest::Connection());
        EXPECT_EQ(refused.Code, 20) << Log().toStdString();
        EXPECT_TRUE(refused.Text.contains(owner)) << refused.Text.toStdString();
        EXPECT_TRUE(Log().contains("IB_USER=" + login)) << Log().toStdString();
        ExpectUntouched(file, verbs);
        // An account that may not skip the owner's triggers still learns whose the database is.
        const TCycleOutcome notOwner = Run(As(reader, UserPassword));
        EXPECT_EQ(notOwner.Code, 20) << Log().toStdString();
        EXPECT_TRUE(Log().contains("IB_USER=" + login)) << Log().toStdString();
        ExpectUntouched(file, verbs);

        // The extracted metadata carries the grants and the contents carry the owner, so the two
        // comparisons together cover both.
        const TCycleOutcome o = Run(As(login, UserPassword));
        ASSERT_EQ(o.Code, 0) << Log().toStdString();
        EXPECT_EQ(Metadata(database), metadata);
        EXPECT_EQ(Contents(database), contents);
        EXPECT_EQ(systemctl.State("tavo-doss"), "active");
    }
}

// An ON CONNECT trigger that refuses everyone: the cycle goes through and the trigger is still there,
// still active. A backup the server refuses ends the cycle with 6 and the server's reason.
TEST_F(DataBaseKept, RefusingConnectTrigger) {
    // The trigger comes last in the script: it fires on later connections, not on the one that
    // creates it. SET TERM is needed because its body contains semicolons.
    Build("SYSDBA", fbtest::Password(),
          "CREATE TABLE T (ID INTEGER);\nINSERT INTO T VALUES (1);\nCOMMIT;\n"
          "CREATE EXCEPTION FERME 'Base fermée';\nSET TERM ^;\n"
          "CREATE TRIGGER REFUSE ON CONNECT AS BEGIN EXCEPTION FERME; END^\nSET TERM ;^\n");
    const QString metadata = Metadata(database), contents = Contents(database);
    const TCycleOutcome o = Run(fbtest::Connection());
    ASSERT_EQ(o.Code, 0) << Log().toStdString();
    EXPECT_EQ(Metadata(database), metadata);
    EXPECT_EQ(Contents(database), contents);
    // Checks the stored flag, where 0 means active; the connection attempt that follows checks the
    // effect.
    const TIsql state =
        Admin(database, "SET HEADING OFF;\nSELECT RDB$TRIGGER_INACTIVE FROM RDB$TRIGGERS WHERE "
                        "RDB$TRIGGER_NAME = 'REFUSE';\n");
    EXPECT_EQ(state.out.simplified(), "0");
    // The extra true argument marks the difference from Metadata and Contents, which must get in
    // while REFUSE is active. This connection has to run into the trigger and print the
    // exception's name.
    const TIsql refused =
        Isql("SYSDBA", fbtest::Password(), {}, "CONNECT 'localhost:" + database + "';\n", true);
    EXPECT_TRUE(refused.out.contains("FERME")) << refused.out.toStdString();

    // Taken again, since the successful cycle above may have put another file under this name.
    const quint64 file = FileId(database);
    const TCycleOutcome failed = Run(
        fbtest::Connection(), [](ICycleOperations& inner) { return std::make_unique<RefusedBackup>(inner); });
    EXPECT_EQ(failed.Code, 6) << Log().toStdString();
    // Exactly one such line is expected; the ASSERT on the size also makes reason[0] valid below.
    const QStringList reason = observer.log.filter("!! Exception : EIBNativeException");
    ASSERT_EQ(reason.size(), 1) << Log().toStdString();
    EXPECT_TRUE(reason[0].contains("nonexistent-folder")) << reason[0].toStdString();
    EXPECT_FALSE(Log().contains(QString::fromUtf8("Exception lors du traitement")));
    EXPECT_EQ(FileId(database), file);
    EXPECT_EQ(Contents(database), contents);
}

// A read-only database comes back read-only, configured; the log says what the configuration changed.
TEST_F(DataBaseKept, ReadOnlyStaysReadOnly) {
    Build("SYSDBA", fbtest::Password(), "CREATE TABLE T (ID INTEGER);\nINSERT INTO T VALUES (7);\n");
    {
        // Done after Build, because the row has to be inserted while the database is still
        // writable. The service is detached before the cycle starts.
        TIBService service("localhost", 3050, "SYSDBA", fbtest::Password());
        service.Run(IBRequest::AccessModeReadOnly(database), [](const QString&) {});
        service.Detach();
    }
    // Confirms the starting point, without which finding the database read-only afterwards would
    // prove nothing about the cycle.
    ASSERT_TRUE(fbtest::ReadHeader(database).readOnly);
    const QString metadata = Metadata(database), contents = Contents(database);
    const TCycleOutcome o = Run(fbtest::Connection());
    ASSERT_EQ(o.Code, 0) << Log().toStdString();
    const fbtest::THeader h = fbtest::ReadHeader(database);
    EXPECT_TRUE(h.readOnly);
    EXPECT_EQ(h.pageBuffers, 4096);
    EXPECT_EQ(h.sweepInterval, 0);
    EXPECT_EQ(Metadata(database), metadata);
    EXPECT_EQ(Contents(database), contents);
    // Build sets none of these values, so the left-hand sides are the server's defaults: 0
    // buffers, a sweep interval of 20000, synchronous writes. The right-hand sides agree with the
    // 4096 and 0 read from the header above. Joining the matches means a second matching line
    // would fail the test too.
    EXPECT_EQ(observer.log.filter(QString::fromUtf8("En-tête de la base")).join('\n').toStdString(),
              "En-tête de la base modifié : page buffers 0 -> 4096, intervalle de sweep 20000 -> 0, écriture "
              "synchrone -> asynchrone");
}

// A file the server cannot open as a database: the attempt ends before the service is stopped, with the
// server's reason.
TEST_F(DataBaseKept, NotADataBase) {
    QFile f(database);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(20000, 'x'));
    f.close();
    // Readable and writable by everybody, so that the refusal comes from the content and not from
    // file permissions.
    QFile::setPermissions(database, QFileDevice::Permissions(0x6666));
    const quint64 file = FileId(database);
    const TCycleOutcome o = Run(fbtest::Connection());
    EXPECT_EQ(o.Code, 3);
    EXPECT_EQ(observer.log.filter("!! Exception : EIBNativeException").size(), 1) << Log().toStdString();
    // Comparing bytes works here, unlike for a real database, because the server never gets as far
    // as attaching to the file.
    QFile read(database);
    ASSERT_TRUE(read.open(QIODevice::ReadOnly));
    EXPECT_EQ(read.readAll(), QByteArray(20000, 'x'));
    EXPECT_EQ(FileId(database), file);
    EXPECT_EQ(WorkFiles(), QStringList{"VELMORA.GDB"});
    // Each test has its own fixture, so with a single cycle the list can be compared with empty
    // directly.
    EXPECT_TRUE(ServiceVerbs().isEmpty());
    EXPECT_EQ(systemctl.State("tavo-doss"), "active");
}

// Real schemas come back with the same metadata, the same rows and the same generators.
TEST_F(DataBaseKept, SchemasComeBackIdentical) {
    struct Case {
        const char* name;
        // Build appends the final COMMIT. In the last script the tables need a COMMIT of their own
        // before rows can go in. There TAB_n receives n rows, J running from 0 to n - 1: one in
        // TAB_1, 40 in TAB_40, 820 in all, so rows restored into the wrong table would change the
        // counts. In the second, the text built in the loop is 5000 times 16 characters, 80,000 in
        // all, far more than one 8192-byte page holds.
        const char* sql;
    } cases[] = {
        {"accents, collations, constraints and computed columns",
         "CREATE DOMAIN D_NOM AS VARCHAR(50) CHARACTER SET UTF8 NOT NULL COLLATE UNICODE_CI_AI;\n"
         "CREATE TABLE PAYS (CODE CHAR(2) PRIMARY KEY, NOM D_NOM);\n"
         "CREATE TABLE VILLE (ID INTEGER PRIMARY KEY, PAYS CHAR(2) REFERENCES PAYS ON DELETE CASCADE, "
         "NOM D_NOM, HABITANTS INTEGER CHECK (HABITANTS >= 0), LIBELLE COMPUTED BY (NOM || ' (' || PAYS || "
         "')'));\n"
         "CREATE UNIQUE INDEX VILLE_NOM ON VILLE (PAYS, NOM);\n"
         "CREATE DESCENDING INDEX VILLE_HAB ON VILLE (HABITANTS);\n"
         "INSERT INTO PAYS VALUES ('FR', 'France');\nINSERT INTO PAYS VALUES ('CI', 'Côte d''Ivoire');\n"
         "INSERT INTO VILLE VALUES (1, 'FR', 'Besançon', 116000);\nINSERT INTO VILLE VALUES (2, 'CI', "
         "'Abidjan', "
         "4700000);\nCOMMIT;\nALTER INDEX VILLE_HAB INACTIVE;\n"},
        {"generators, procedures and views over them, blobs",
         "CREATE SEQUENCE NUMERO;\nALTER SEQUENCE NUMERO RESTART WITH 41;\n"
         "CREATE TABLE PIECE (ID BIGINT PRIMARY KEY, TEXTE BLOB SUB_TYPE TEXT, DONNEE BLOB);\n"
         "SET TERM ^;\nCREATE PROCEDURE CARRES (N INTEGER) RETURNS (I INTEGER, C INTEGER) AS BEGIN I = 1; "
         "WHILE (I <= N) DO BEGIN C = I * I; SUSPEND; I = I + 1; END END^\n"
         "CREATE TRIGGER PIECE_ID FOR PIECE BEFORE INSERT AS BEGIN NEW.ID = NEXT VALUE FOR NUMERO; END^\n"
         "SET TERM ;^\n"
         "CREATE VIEW DIX_CARRES AS SELECT I, C FROM CARRES(10);\n"
         "SET TERM ^;\nEXECUTE BLOCK AS DECLARE B BLOB SUB_TYPE TEXT = ''; DECLARE I INTEGER = 0; BEGIN "
         "WHILE (I < 5000) DO BEGIN B = B || 'Quarante-deux é '; I = I + 1; END "
         "INSERT INTO PIECE (TEXTE, DONNEE) VALUES (:B, :B); END^\nSET TERM ;^\n"
         "INSERT INTO PIECE (TEXTE) VALUES ('court');\n"},
        {"many small tables",
         "SET TERM ^;\nEXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN WHILE (I <= 40) DO BEGIN "
         "EXECUTE STATEMENT 'CREATE TABLE TAB_' || I || ' (ID INTEGER NOT NULL PRIMARY KEY, V VARCHAR(10))'; "
         "I = I + 1; END END^\nSET TERM ;^\nCOMMIT;\n"
         "SET TERM ^;\nEXECUTE BLOCK AS DECLARE I INTEGER = 1; DECLARE J INTEGER; BEGIN WHILE (I <= 40) DO "
         "BEGIN "
         "J = 0; WHILE (J < I) DO BEGIN EXECUTE STATEMENT 'INSERT INTO TAB_' || I || ' VALUES (' || J || ', "
         "''x'')'; "
         "J = J + 1; END I = I + 1; END END^\nSET TERM ;^\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // CREATE DATABASE would fail on the file left by the previous case.
        QFile::remove(database);
        Build("SYSDBA", fbtest::Password(), c.sql);
        // Taken for each schema after its own Build, so generators already moved by the inserts
        // are compared at the value they had reached.
        const QString metadata = Metadata(database), contents = Contents(database);
        const TCycleOutcome o = Run(fbtest::Connection());
        ASSERT_EQ(o.Code, 0) << Log().toStdString();
        EXPECT_EQ(Metadata(database), metadata);
        EXPECT_EQ(Contents(database), contents);
    }
}
