/*
 * Builds a Firebird root in a temporary folder and runs a server process from it. The constructor
 * picks the port and writes the configuration, Start spawns the process and polls the port, and
 * Kill ends it, after which Start can be called again on the same port and files. FPid carries the
 * process from one call to the other and is 0 when none is held.
 */
#include "PrivateFirebirdServer.h"

#include <QDir>
#include <QFile>
#include <QThread>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fbtest {

namespace {

// A port nothing listens on now, as the system hands them out.
int FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

} // namespace

PrivateServer::PrivateServer() : port(FreePort()) {
    const QString system = "/usr/lib/x86_64-linux-gnu/firebird/3.0";
    for (const char* part : {"UDF", "intl", "lib", "plugins", "plugins.conf", "firebird.msg"})
        QFile::link(system + "/" + part, FRoot.file(part));
    QDir(FRoot.path()).mkpath("lock");
    QDir(FRoot.path()).mkpath("tmp");
    // Copied, where the parts above are linked, so that accounts changed through this server stay
    // in its own root.
    QFile::copy("/var/lib/firebird/3.0/system/security3.fdb", FRoot.file("security3.fdb"));
    Write("databases.conf", "security.db = " + FRoot.file("security3.fdb") +
                                "\n{\n\tRemoteAccess = false\n\tDefaultDbCachePages = 50\n}\n");
    // Its own security database: the system's belongs to the shared server.
    Write("firebird.conf", QString("RemoteServicePort = %1\nRemoteBindAddress = localhost\nUdfAccess = "
                                   "None\nSecurityDatabase = %2\n")
                               .arg(port)
                               .arg(FRoot.file("security3.fdb")));
}

bool PrivateServer::Start() {
    const QByteArray root = QFile::encodeName(FRoot.path());
    // The child gets just these four variables and inherits none of the test's own. The arrays
    // must live until posix_spawn returns, since env holds pointers into them.
    const QByteArray vars[] = {"FIREBIRD=" + root, "FIREBIRD_LOCK=" + root + "/lock",
                               "FIREBIRD_TMP=" + root + "/tmp", "PATH=/usr/sbin:/usr/bin:/bin"};
    char* env[] = {const_cast<char*>(vars[0].constData()), const_cast<char*>(vars[1].constData()),
                   const_cast<char*>(vars[2].constData()), const_cast<char*>(vars[3].constData()), nullptr};
    char program[] = "/usr/sbin/firebird";
    char* argv[] = {program, nullptr};
    pid_t pid = 0;
    if (::posix_spawn(&pid, program, nullptr, nullptr, argv, env) != 0)
        return false;
    FPid = pid;
    // Up to 300 sleeps of 100 ms, about 30 seconds. After a timeout FPid stays set, so Kill still
    // ends the process.
    for (int i = 0; i < 300 && !Listening(); ++i)
        QThread::msleep(100);
    return Listening();
}

void PrivateServer::Kill() {
    // The exchange lets one caller alone take the pid, even across threads, and makes a second
    // Kill do nothing. A pid of 0 must not get through, as kill would then signal the whole
    // process group. waitpid reaps the child.
    if (const pid_t pid = FPid.exchange(0); pid > 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
}

bool PrivateServer::Listening() const {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(quint16(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

void PrivateServer::Write(const char* name, const QString& text) {
    QFile f(FRoot.file(name));
    if (f.open(QIODevice::WriteOnly))
        f.write(text.toUtf8());
}

} // namespace fbtest
