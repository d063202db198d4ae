/*
 * Runs external programs synchronously through QProcess and builds on that to manage and fill
 * Firebird databases. Service calls and database generation both go through one runner, which
 * hands the child the credentials in its environment and turns its exit into a bool. The fake
 * systemctl works by changing this process's own environment, so it must be set up before the
 * programs that should find it are started.
 */
#include "BareTools.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <algorithm>
#include <cstdio>

namespace bench {

QString Password() {
    return qEnvironmentVariable("QUILLON_TEST_IB_PASSWORD");
}

QProcessEnvironment ToolEnvironment() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ISC_USER", "SYSDBA");
    env.insert("ISC_PASSWORD", Password());
    return env;
}

bool Tool(const QString& program, const QStringList& args, const QByteArray& input, bool mayFail) {
    QProcess p;
    p.setProcessEnvironment(ToolEnvironment());
    p.start(program, args);
    if (!input.isEmpty())
        p.write(input);
    // isql-fb reads its script until end of input; with the channel left open, the unlimited wait
    // below could last forever.
    p.closeWriteChannel();
    p.waitForFinished(-1);
    // Drains standard output only, so standard error is still there for the failure message.
    p.readAll();
    if ((p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) && !mayFail) {
        std::fprintf(stderr, "%s %s failed: %s\n", qPrintable(program), qPrintable(args.value(0)),
                     p.readAllStandardError().constData());
        return false;
    }
    return true;
}

bool Svc(const QStringList& args, bool mayFail) {
    return Tool("fbsvcmgr", QStringList{"localhost:service_mgr"} + args, {}, mayFail);
}

bool Generate(const QString& path, qint64 rows) {
    // SET TERM lets the block keep its inner semicolons. PAYLOAD is a 36-character UUID padded to
    // 80 with a second UUID and the row number, so rows differ.
    const QByteArray sql =
        "CREATE DATABASE 'localhost:" + path.toUtf8() +
        "' PAGE_SIZE 4096 DEFAULT CHARACTER SET UTF8;\n"
        "CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(100), PAYLOAD VARCHAR(100));\n"
        "COMMIT;\n"
        "SET TERM ^;\n"
        "EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN WHILE (I <= " +
        QByteArray::number(rows) +
        ") DO BEGIN "
        "INSERT INTO T VALUES (:I, 'ligne ' || :I, RPAD(UUID_TO_CHAR(GEN_UUID()), 80, "
        "UUID_TO_CHAR(GEN_UUID()) || :I)); I = I + 1; END END^\n"
        "SET TERM ;^\n"
        "COMMIT;\nCREATE INDEX T_NAME ON T (NAME);\nCOMMIT;\n";
    return Tool("isql-fb", {"-q"}, sql);
}

void UseFakeSystemctl(const QString& folder) {
    QDir().mkpath(folder + "/units");
    qputenv("FAKE_SYSTEMCTL_DIR", QFile::encodeName(folder));
    qputenv("PATH", QByteArray(FAKE_SYSTEMCTL_BIN_DIR) + ':' + qgetenv("PATH"));
}

void AddUnit(const QString& folder, const QString& name) {
    const QString unit = folder + "/units/" + name + ".service";
    QDir().mkpath(unit);
    QFile active(unit + "/active");
    if (active.open(QIODevice::WriteOnly | QIODevice::Truncate))
        active.write("active");
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    // {4, 1, 3, 2} sorts to 1, 2, 3, 4 and gives (2 + 3) / 2 = 2.5; an empty list gives 0.
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

const char* Verdict(bool met) {
    return met ? "met" : "MISSED";
}

} // namespace bench
