#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// The real SFTP server of rclone (`rclone serve sftp`) on 127.0.0.1, on a port of its own choosing, with
// one account, and an rclone configuration file whose remote "dest" reaches it (password obscured).
class TestSftpServer {
public:
    TestSftpServer();
    ~TestSftpServer();
    TestSftpServer(const TestSftpServer&) = delete;
    TestSftpServer& operator=(const TestSftpServer&) = delete;

    // Empty when the server runs, else why it does not.
    QString Error() const { return FError; }
    QString ConfigFile() const { return FDir.filePath("rclone.conf"); }
    // The served folder: "dest:x" is Root() + "/x".
    QString Root() const { return FDir.filePath("served"); }

    // The server gone, as a destination that is down; Start brings it back on a new port, the
    // configuration file following it.
    void Stop();
    bool Start();

private:
    QTemporaryDir FDir;
    QProcess FProcess;
    QString FError;
};
