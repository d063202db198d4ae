/*
 * Runs rclone as a child process that serves a temporary folder over SFTP, and writes the client
 * configuration that reaches it. The constructor prepares the folder and calls Start, which waits
 * for the server to announce its port, obscures the password with a second rclone run and writes
 * the configuration last, since it needs both results. A step that fails leaves its text in
 * FError, which the next Start clears.
 */
#include "SftpServer.h"

#include "WaitUntil.h"

#include <QDir>
#include <QRegularExpression>

namespace {

const QString User = QStringLiteral("quillon");
const QString Password = QStringLiteral("sftp-pw-8fK2");

} // namespace

TestSftpServer::TestSftpServer() {
    QDir(FDir.path()).mkpath("served");
    QFile keys(FDir.filePath("authorized_keys")); // none: the password only
    keys.open(QIODevice::WriteOnly);
    keys.close();
    Start();
}

TestSftpServer::~TestSftpServer() {
    Stop();
}

// Does nothing when the process has already ended, so the destructor may follow an explicit Stop.
// Waiting for the end leaves FProcess ready to be started again.
void TestSftpServer::Stop() {
    if (FProcess.state() == QProcess::NotRunning)
        return;
    FProcess.kill();
    FProcess.waitForFinished();
}

bool TestSftpServer::Start() {
    FError.clear();
    // Its host keys are made in its own cache folder; nothing of the machine's rclone or ssh is read.
    FProcess.setProcessChannelMode(QProcess::MergedChannels);
    FProcess.start("rclone",
                   {"serve", "sftp", Root(), "--addr", "127.0.0.1:0", "--dir-cache-time", "0s", "--user",
                    User, "--pass", Password, "--cache-dir", FDir.filePath("cache"), "--config",
                    FDir.filePath("server.conf"), "--authorized-keys", FDir.filePath("authorized_keys")});
    // Output is accumulated because the line naming the port may arrive in pieces. The wait also
    // ends when the process exits, so a failed launch does not use up the whole minute.
    QByteArray output;
    const QRegularExpression listening("SFTP server listening on 127\\.0\\.0\\.1:(\\d+)");
    QString port;
    WaitUntil(
        [&] {
            output += FProcess.readAll();
            port = listening.match(QString::fromUtf8(output)).captured(1);
            return !port.isEmpty() || FProcess.state() == QProcess::NotRunning;
        },
        60000);
    if (port.isEmpty()) {
        FError = "rclone serve sftp: " + FProcess.errorString() + " " + QString::fromUtf8(output);
        return false;
    }
    QProcess obscure; // the password on its standard input, as rclone's documentation advises
    obscure.start("rclone", {"obscure", "-"});
    obscure.write(Password.toUtf8());
    // Closing the channel marks the end of the input that rclone reads the password from.
    obscure.closeWriteChannel();
    if (!obscure.waitForFinished(30000) || obscure.exitCode() != 0) {
        FError = "rclone obscure: " + QString::fromUtf8(obscure.readAllStandardError());
        return false;
    }
    QFile config(ConfigFile());
    if (!config.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        FError = config.errorString();
        return false;
    }
    config.write(QStringLiteral("[dest]\ntype = sftp\nhost = 127.0.0.1\nport = %1\nuser = %2\npass = %3\n")
                     .arg(port, User, QString::fromUtf8(obscure.readAllStandardOutput().trimmed()))
                     .toUtf8());
    return true;
}
