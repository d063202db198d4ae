#pragma once

#include "TempDir.h"

#include <QString>

#include <atomic>
#include <sys/types.h>

namespace fbtest {

// A Firebird server of the test's own, on its own port with its own lock and temporary folders and a copy of
// the security database, so that killing it touches nobody else's tests. It runs as this process's account.
class PrivateServer {
public:
    PrivateServer();
    ~PrivateServer() { Kill(); }
    PrivateServer(const PrivateServer&) = delete;
    PrivateServer& operator=(const PrivateServer&) = delete;

    // Also from another thread, as a guardian would.
    bool Start();
    // As a crash would: no chance to close anything.
    void Kill();
    bool Listening() const;
    pid_t Pid() const { return FPid; }

    const int port;

private:
    void Write(const char* name, const QString& text);

    TempDir FRoot;
    std::atomic<pid_t> FPid{0};
};

} // namespace fbtest
