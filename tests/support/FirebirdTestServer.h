#pragma once

#include "IBOperations.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

#include <gtest/gtest.h>

namespace fbtest {

// Why the local test server cannot be used, or empty when it can.
QString Unavailable();
bool InCI();

// The SYSDBA password handed over by scripts/firebird.
QString Password();
// The local server as the tests' administrator.
TIBConnection Connection();

// A temporary folder that the server's user can write.
class DatabaseDir {
public:
    DatabaseDir();
    QString path() const { return FDir.path(); }
    QString file(const QString& name) const;

private:
    QTemporaryDir FDir;
};

// Writes a settings file with the administrator account into `dir` and points QUILLON_INI at it.
QString UseSettings(const QString& dir, const QString& extraGeneral = {});

// A database with table T of `rows` rows; raises std::runtime_error on failure.
void CreateDatabase(const QString& path, int rows, int pageSize = 4096);
// Runs one statement in its own transaction, or raises std::runtime_error.
void Execute(const QString& path, const QString& sql);
// The first column of the first row of a query, or raises std::runtime_error.
qint64 QueryInt(const QString& path, const QString& sql, int port = 3050);
// A connection with an open transaction on the database, held until destroyed. With `statement`, that
// statement runs in it uncommitted: an INSERT holds its table against every other lock.
class THeldConnection {
public:
    explicit THeldConnection(const QString& path, const QString& statement = {});
    ~THeldConnection();
    THeldConnection(const THeldConnection&) = delete;
    THeldConnection& operator=(const THeldConnection&) = delete;

private:
    struct Impl;
    std::unique_ptr<Impl> FImpl;
};

// One connection for many statements, each in a transaction of its own, as an application keeps one; on
// the server listening on `port`.
class TSession {
public:
    explicit TSession(const QString& path, int port = 3050);
    ~TSession();
    TSession(const TSession&) = delete;
    TSession& operator=(const TSession&) = delete;
    // Runs `sql` and commits it, or raises std::runtime_error with the server's words. A `noWait`
    // transaction fails at once on a lock another holds instead of waiting for it.
    void Execute(const QString& sql, bool noWait = false);

private:
    struct Impl;
    std::unique_ptr<Impl> FImpl;
};

// Overwrites the body of a record in a data page of `table`, as a disk or a crash damages a database;
// the database must not be in use.
void DamageRecord(const QString& path, const QString& table = QStringLiteral("T"));

// A record of `table` made to name a transaction far past the next one, as a torn write can leave it: a
// backup leaves the record out without a word, and the server's validation gives up on the table. The
// database must not be in use.
struct TRecordDamage {
    QString path;
    qint64 offset = -1;
    QByteArray original;
    void Undo() const; // puts the record's header back
};
TRecordDamage DamageRecordTransaction(const QString& path, const QString& table = QStringLiteral("T"));

// Number of rows of T and a checksum over their content.
struct TRows {
    qint64 count = -1;
    qint64 checksum = -1;
    bool operator==(const TRows&) const = default;
};
TRows ReadRows(const QString& path);

// isql-fb as `user` (through its environment, the only way isql takes a password without a command line),
// the script on its standard input; database triggers are skipped unless `triggers`.
struct TIsql {
    int exitCode = -1;
    QString out; // standard output and error
};
TIsql Isql(const QString& user, const QString& password, const QStringList& args, const QString& script,
           bool triggers = false);
// As SYSDBA on `database`.
TIsql Admin(const QString& database, const QString& script);

// A server account for one test, its name unique to this run (the server is shared), dropped at the end.
// `grants` are statements run as SYSDBA once it exists, "%1" standing for its name. A `lowerCase` name
// is created quoted and must be quoted to log in.
class TTestUser {
public:
    TTestUser(const QString& adminDatabase, const QString& role, const QString& grants = {},
              bool lowerCase = false);
    ~TTestUser();
    TTestUser(const TTestUser&) = delete;
    TTestUser& operator=(const TTestUser&) = delete;
    const QString& Name() const { return FName; } // as the server stores it
    QString Login() const;                        // as SQL and a login take it
    static QString Password() { return QStringLiteral("Pw23-kept"); }

private:
    QString FAdminDatabase, FName;
};

// A database made at `path` by `owner`, who then owns it, holding what `sql` makes; the isql run's result.
TIsql CreateDatabaseAs(const TTestUser& owner, const QString& path, const QString& sql);

// What the database header says, read with fbstat -h.
struct THeader {
    int pageBuffers = -1;
    int sweepInterval = -1;
    bool forcedWrites = false;
    bool readOnly = false;
    bool shutdown = false;
};
THeader ReadHeader(const QString& path);
// The header of a database that went through the configuration step: 4096 page buffers, no automatic
// sweep, asynchronous writes, read-write, online.
void ExpectConfigured(const QString& path);

} // namespace fbtest

// Skips the test without a server, except under CI where a missing server is a failure.
#define REQUIRE_FIREBIRD()                                                                                   \
    do {                                                                                                     \
        const QString why_ = fbtest::Unavailable();                                                          \
        if (!why_.isEmpty()) {                                                                               \
            if (fbtest::InCI())                                                                              \
                FAIL() << why_.toStdString();                                                                \
            GTEST_SKIP() << why_.toStdString();                                                              \
        }                                                                                                    \
    } while (0)
